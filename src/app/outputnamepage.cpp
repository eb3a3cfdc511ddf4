#include "app/outputnamepage.h"

#include "i18n/language.h"

wxString OutputNamePage::GetTitle() const { return Translate("Choose name"); }
wxString OutputNamePage::GetHeading() const { return Translate("Choose a name for the resized image."); }

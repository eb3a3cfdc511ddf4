#include "app/sizepages.h"

#include "i18n/language.h"

wxString PixelPrintCommonPage::GetTitle() const { return Translate("Select new size"); }
wxString PixelSizePage::GetHeading() const { return Translate("Select the new pixel size."); }
wxString PrintSizePage::GetHeading() const { return Translate("Select the new printing size."); }

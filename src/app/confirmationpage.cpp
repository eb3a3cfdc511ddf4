#include "app/confirmationpage.h"

#include "i18n/language.h"

wxString ConfirmationPage::GetTitle() const { return Translate("Confirmation"); }
wxString ConfirmationPage::GetHeading() const { return Translate("Please confirm the resize settings."); }
wxString ConfirmationPage::GetFooter() const {
  return Translate("Click 'Back' if you would like to change a setting.\nClick 'Start' to start resizing.");
}
void ConfirmationPage::SetNextLabel() { SetButtonLabel(wxID_FORWARD, Translate("Start >")); }

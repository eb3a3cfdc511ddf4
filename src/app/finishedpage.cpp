#include "app/finishedpage.h"

#include "app/wizard.h"
#include "i18n/language.h"

wxString FinishedPage::GetTitle() const { return Translate("Finished Resizing"); }
wxString FinishedPage::GetHeading() const { return Translate("The image has been resized successfully."); }
wxString FinishedPage::GetFooter() const {
  return Translate(
      "Click 'Continue' if you want to resize another image.\nClick 'Finish' if you want to close the wizard.");
}
void FinishedPage::OnPageShown() { GetWizard()->StoreResizeSettings(); }
void FinishedPage::SetBackLabel() { SetButtonLabel(wxID_BACKWARD, Translate("Continue")); }
void FinishedPage::SetNextLabel() { SetButtonLabel(wxID_FORWARD, Translate("Finish")); }

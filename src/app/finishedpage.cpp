/*
 * The wizard's last page relabels Back as Continue and Next as Finish. While the page is shown,
 * Cancel is hidden and the resize settings are stored. Leaving backward clears the output file
 * name but keeps its folder, and shows Cancel again, so the wizard can run for another image.
 */
#include "app/finishedpage.h"

#include "app/wizard.h"
#include "i18n/language.h"
#include "resize/filterdoc.h"

wxString FinishedPage::GetTitle() const {
  return Translate("Finished Resizing");
}
wxString FinishedPage::GetHeading() const {
  return Translate("The image has been resized successfully.");
}
wxString FinishedPage::GetFooter() const {
  return Translate(
      "Click 'Continue' if you want to resize another image.\nClick 'Finish' if you want to close the wizard.");
}
void FinishedPage::SetBackLabel() {
  SetButtonLabel(wxID_BACKWARD, Translate("Continue"));
}
void FinishedPage::SetNextLabel() {
  SetButtonLabel(wxID_FORWARD, Translate("Finish"));
}

void FinishedPage::OnPageShown() {
  if (wxWindow* cancel = FindWizardButton(wxID_CANCEL)) cancel->Hide();
  // This runs on every showing, so each finished resize stores the settings it used.
  GetWizard()->StoreResizeSettings();
}

bool FinishedPage::CanLeave(LeaveDirection direction) {
  if (direction == LeaveBackward) {
    // The next image gets a new proposed name in the same folder.
    ResampleJobMain* document = GetWizard()->GetDocument();
    wxFileName output = document->GetOutputPath();
    output.SetFullName(wxString());
    document->SetOutputPath(output);
    if (wxWindow* cancel = FindWizardButton(wxID_CANCEL)) cancel->Show();
  }
  // Both directions are always allowed; only going backward has side effects.
  return true;
}

#include "app/progressdialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "i18n/language.h"

namespace {

// Replaces the toolkit's label texts by ours, wherever they are in the dialog.
void RelabelTexts(wxWindow* window) {
  for (wxWindow* child : window->GetChildren()) {
    if (wxStaticText* text = dynamic_cast<wxStaticText*>(child)) {
      const wxString label = text->GetLabel();
      wxString ours;
      if (label == "Elapsed time:")
        ours = Translate("Elapsed Time:");
      else if (label == "Remaining time:")
        ours = Translate("Estimated Time Left:");
      if (!ours.empty()) {
        text->SetLabel(ours);
        // The toolkit fixed the label's size for its own, shorter text.
        text->SetMinSize(wxDefaultSize);
        text->SetInitialSize();
      }
    }
    RelabelTexts(child);
  }
}

}  // namespace

kdProgressDialog::kdProgressDialog(const wxString& title, const wxString& message, int maximum, wxWindow* parent,
                                   int style)
    : wxProgressDialog(title, message, maximum, parent, style) {
  RelabelTexts(this);
  if (wxWindow* cancel = FindWindow(wxID_CANCEL)) cancel->SetLabel(Translate("Cancel"));
  if (GetSizer()) GetSizer()->Layout();
  Fit();
}

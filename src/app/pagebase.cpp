// The page frame shared by the wizard's pages.
#include "app/pagebase.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/mnemonics.h"
#include "app/wizard.h"
#include "i18n/language.h"

// The control is created at the full width, and its height is then estimated from the single-line
// text extent rather than measured.
wxStaticText* AddWrappedText(wxWindow* page, const wxString& text, int width) {
  const int w = page->FromDIP(width);
  wxStaticText* control = new wxStaticText(page, wxID_ANY, text, wxDefaultPosition, wxSize(w, -1));
  // Estimate the wrapped height: the text's length in lines of that width (with four letters
  // of margin for the words pushed to the next line), plus the explicit line breaks.
  const wxSize extent = control->GetTextExtent(text + "ABCD");
  int lineHeight = control->GetCharHeight();
  const int breaks = int(text.Freq('\n'));
  // For example, an extent of 1000 pixels at a width of 450 with one line break gives int(2.22 +
  // 1) = 3 lines. The height then adds one more line and half the single-line best height.
  const int lines = int(double(extent.x) / w + breaks);
  const wxSize best = control->GetBestSize();
  const int height = std::max(best.y, lineHeight + lines * lineHeight + best.y / 2);
  control->SetSize(wxSize(w, height));
  // The minimum size is what keeps this estimated height once a sizer lays the control out.
  control->SetMinSize(control->GetClientSize());
  return control;
}

void MagnoraPageBase::InitPage(mgWizard* wizard) {
  m_wizard = wizard;
  // m_wizard is set before anything else. Create must come before the sizer and the controls,
  // because they need the page as their parent window.
  Create(wizard);
  m_sizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(m_sizer);

  m_heading = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  m_heading->SetFont(m_heading->GetFont().Bold());
  m_sizer->Add(m_heading, wxSizerFlags().Expand());
  m_sizer->Add(new wxStaticLine(this, wxID_ANY), wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(10)));

  CreateControls();

  const wxSizerItemList& items = m_sizer->GetChildren();
  // A stretch spacer is added only when the page's last item does not already stretch. This keeps
  // the footer at the bottom without a second spacer sharing the space.
  if (items.empty() || items.back()->GetProportion() == 0) m_sizer->AddStretchSpacer(1);
  m_sizer->Add(AddWrappedText(this, GetFooter()), wxSizerFlags().Expand().Border(wxTOP, FromDIP(4)));
  Layout();

  Bind(wxEVT_WIZARD_PAGE_CHANGED, &MagnoraPageBase::OnPageChanged, this);
  Bind(wxEVT_WIZARD_PAGE_CHANGING, &MagnoraPageBase::OnPageChanging, this);
}

wxString MagnoraPageBase::GetFooter() const {
  return Translate("Click 'Next' to proceed.");
}

bool MagnoraPageBase::CanLeave(LeaveDirection) {
  return true;
}

wxWindow* MagnoraPageBase::FindWizardButton(wxWindowID id) const {
  return m_wizard ? m_wizard->FindWindow(id) : nullptr;
}

void MagnoraPageBase::SetButtonLabel(wxWindowID id, const wxString& label) {
  wxWindow* button = FindWizardButton(id);
  // An unchanged label is left alone, so the button is not resized on every page change.
  if (!button || button->GetLabel() == label) return;
  button->SetLabel(label);
  // A longer label ("Fertig stellen" in bold) needs a wider button.
  button->SetInitialSize();
}

void MagnoraPageBase::SetBackLabel() {
  SetButtonLabel(wxID_BACKWARD, Translate("< Back"));
}
void MagnoraPageBase::SetNextLabel() {
  SetButtonLabel(wxID_FORWARD, Translate("Next >"));
}
void MagnoraPageBase::SetCancelLabel() {
  SetButtonLabel(wxID_CANCEL, Translate("Cancel"));
}

void MagnoraPageBase::UpdateHeading() {
  m_heading->SetLabel(GetHeading());
  // One 16-pixel line per heading width the text needs, and one more. Before the page was
  // first laid out the heading has no real width yet: the wizard's page width stands in.
  int clientWidth = m_heading->GetClientSize().x;
  if (clientWidth < FromDIP(100) && m_wizard) clientWidth = m_wizard->GetPageSize().x;
  if (clientWidth <= 0) clientWidth = 1;
  const int textWidth = m_heading->GetTextExtent(m_heading->GetLabel()).x;
  // Integer division counts whole widths. Text 700 pixels wide in a 300-pixel heading gives
  // 700/300 = 2, so 2*16+16 = 48 pixels at 100% scale, unless the best size is taller.
  const int height = std::max(textWidth / clientWidth * FromDIP(16) + FromDIP(16), m_heading->GetBestSize().y);
  m_heading->SetMinSize(wxSize(-1, height));
  m_sizer->Detach(m_heading);
  m_sizer->Insert(0, m_heading, wxSizerFlags().Expand());
}

void MagnoraPageBase::OnPageChanged(wxWizardEvent& event) {
  // Only the page the event names is updated. The event is skipped in both cases, so other
  // handlers still see it.
  if (event.GetPage() == this && m_wizard) {
    if (wxWindow* back = FindWizardButton(wxID_BACKWARD)) back->Enable(GetPrev() != nullptr);
    wxWindow* next = FindWizardButton(wxID_FORWARD);
    // Next is re-enabled before OnPageShown, so a page that disables it there (the name page with
    // an empty name does) has the last word. Only an enabled Next becomes the default button.
    if (next) next->Enable();
    UpdateHeading();
    OnPageShown();
    if (next && next->IsEnabled())
      if (wxButton* button = dynamic_cast<wxButton*>(next)) button->SetDefault();
    SetBackLabel();
    SetNextLabel();
    SetCancelLabel();
    AssignPageMnemonics();
    Layout();
    m_wizard->Layout();
  }
  event.Skip();
}

void MagnoraPageBase::OnPageChanging(wxWizardEvent& event) {
  // The event's direction is true for forward and maps onto LeaveForward. A false answer from
  // CanLeave vetoes the change and keeps the page.
  if (event.GetPage() == this && !CanLeave(event.GetDirection() ? LeaveForward : LeaveBackward)) {
    event.Veto();
    return;
  }
  event.Skip();
}

void MagnoraPageBase::AssignPageMnemonics() {
  if (LanguageHasNoMnemonics()) return;
  // The wizard's controls other than Cancel and this page get letters first. The letters that pass
  // answers are then handed to the pass over the page's own controls, so the two sets do not
  // clash.
  std::vector<wxWindow*> excluded{FindWizardButton(wxID_CANCEL), this};
  const wxString wizardLetters = ApplyMnemonics(CollectMnemonicControls(m_wizard, excluded, false), wxString());
  ApplyMnemonics(CollectMnemonicControls(this, {}, true), wizardLetters);
}

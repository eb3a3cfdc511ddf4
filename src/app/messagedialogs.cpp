// Question boxes and remembered messages.
#include "app/messagedialogs.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/confbase.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "i18n/language.h"

namespace {

// An empty caption becomes the application's display name; without an application object the empty
// caption is kept.
wxString CaptionOrAppName(const wxString& caption) {
  if (!caption.empty() || !wxTheApp) return caption;
  return wxTheApp->GetAppDisplayName();
}

// The toolkit's plain message box, its answer as one of our codes.
int ShowPlainMessage(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
  wxMessageDialog dialog(parent, message, CaptionOrAppName(caption), style);
  // ShowModal answers a button identifier such as wxID_YES, which AnswerForButton maps; any
  // unknown identifier counts as Cancel.
  return wxPMessageDialog::AnswerForButton(dialog.ShowModal());
}

// Picks the art for the first icon flag present, checking error, question, then warning; no flag
// gives information.
const wxString& IconArtId(long style) {
  static const wxString error(wxART_ERROR), question(wxART_QUESTION), warning(wxART_WARNING),
      information(wxART_INFORMATION);
  if (style & wxICON_ERROR) return error;
  if (style & wxICON_QUESTION) return question;
  if (style & wxICON_WARNING) return warning;
  return information;
}

// Switches the store to the key's group below "HiddenDialogs" and back again.
class HiddenDialogsPath {
public:
  // The key is split at its last slash. For example, key "Export/Overwrite" selects group
  // "/HiddenDialogs/Export" with entry "Overwrite", while key "Overwrite" stays in
  // "/HiddenDialogs". Leading slashes of the group part are stripped.
  HiddenDialogsPath(wxConfigBase& store, const wxString& key) : m_store(store), m_old(store.GetPath()) {
    wxString folder = "/HiddenDialogs";
    const int slash = key.Find('/', true);
    m_entry = key;
    if (slash != wxNOT_FOUND) {
      wxString sub = key.Left(size_t(slash));
      while (sub.StartsWith("/")) sub.Remove(0, 1);
      if (!sub.empty()) folder += "/" + sub;
      m_entry = key.Mid(size_t(slash) + 1);
    }
    store.SetPath(folder);
  }
  // The previous path is restored when the object leaves scope, so every return in ShowMessageOnce
  // leaves the store where it was. An empty old path becomes the root.
  ~HiddenDialogsPath() { m_store.SetPath(m_old.empty() ? wxString("/") : m_old); }
  const wxString& Entry() const { return m_entry; }

private:
  wxConfigBase& m_store;
  wxString m_old;
  wxString m_entry;
};

}  // namespace

wxIMPLEMENT_CLASS(wxPMessageDialog, wxDialog);

bool AskYesNo(const wxString& message, wxWindow* parent, const wxString& caption) {
  wxMessageDialog dialog(parent, message, CaptionOrAppName(caption), wxYES_NO | wxICON_QUESTION | wxCENTRE);
  return dialog.ShowModal() == wxID_YES;
}

int ShowMessageOnce(const wxString& key, const wxString& message, const wxString& caption, long style, wxWindow* parent,
                    wxConfigBase* store, ShowOnceOptions* options) {
  if (key.empty() || !store) return ShowPlainMessage(message, caption, style, parent);

  ShowOnceOptions defaults;
  if (!options) {
    defaults.label = Translate("Don't show this message again ");
    options = &defaults;
  }
  // This object lives to the end of the function, so every read and write below stays in the
  // hidden-dialog group.
  HiddenDialogsPath path(*store, key);
  const long stored = store->ReadLong(path.Entry(), 0);
  if (stored == 2 || stored == 32) return AnswerYes;
  if (stored == 8 || stored == 64) return AnswerNo;
  // A stored -1 means the message was seen with the box unticked, so the dialog opens unticked.
  // Any other non-zero value is returned as the answer without showing anything.
  if (stored == -1)
    options->selection = -1;
  else if (stored != 0)
    return int(stored);

  wxPMessageDialog dialog(parent, message, CaptionOrAppName(caption), style, *options);
  const int answer = dialog.ShowModal();
  // Cancel writes nothing, so the message comes back next time.
  if (answer == AnswerCancel) return AnswerCancel;
  const int state = dialog.GetCheckState();
  options->selection = state;
  // An unticked box stores -1. A ticked box stores the answer, e.g. 2 for Yes, which the next call
  // returns without showing. With keepNoUnremembered set, a No is never stored.
  if (state == -1)
    store->Write(path.Entry(), -1L);
  else if (!(answer == AnswerNo && options->keepNoUnremembered))
    store->Write(path.Entry(), long(answer));
  return answer;
}

wxPMessageDialog::wxPMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                                   const ShowOnceOptions& options)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog"),
      m_keepNoUnremembered(options.keepNoUnremembered) {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);

  wxBoxSizer* messageRow = new wxBoxSizer(wxHORIZONTAL);
  const wxBitmap icon = wxArtProvider::GetBitmap(IconArtId(style), wxART_OTHER);
  messageRow->Add(new wxStaticBitmap(this, wxID_ANY, icon), wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
  messageRow->Add(new wxStaticText(this, wxID_ANY, message), wxSizerFlags(1).Border(wxALL, FromDIP(5)));
  top->Add(messageRow, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));

  // Only the OK, Yes/No and Cancel bits reach the button sizer; icon and centring flags are
  // dropped.
  if (wxSizer* buttons = CreateButtonSizer(style & (wxOK | wxYES_NO | wxCANCEL)))
    top->Add(buttons, wxSizerFlags().Centre().Border(wxLEFT | wxRIGHT | wxTOP, FromDIP(5)));

  if (!options.label.empty()) {
    wxBoxSizer* checkRow = new wxBoxSizer(wxHORIZONTAL);
    m_check = new wxCheckBox(this, wxID_ANY, options.label);
    // Any selection other than -1 starts the box ticked.
    m_check->SetValue(options.selection != -1);
    checkRow->Add(m_check, wxSizerFlags().Top());
    if (options.choices.size() >= 2) {
      wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
      // The count is capped at the six slots of m_radios; extra choices are ignored.
      m_radioCount = int(std::min<size_t>(options.choices.size(), 6));
      for (int i = 0; i < m_radioCount; ++i) {
        m_radios[i] = new wxRadioButton(this, wxID_ANY, options.choices[size_t(i)], wxDefaultPosition, wxDefaultSize,
                                        i == 0 ? wxRB_GROUP : 0);
        column->Add(m_radios[i], wxSizerFlags().Border(wxBOTTOM, i + 1 < m_radioCount ? FromDIP(5) : 0));
      }
      if (options.selection >= 0 && options.selection < m_radioCount) m_radios[options.selection]->SetValue(true);
      checkRow->Add(column, wxSizerFlags().Border(wxLEFT, FromDIP(5)));
    }
    top->Add(checkRow, wxSizerFlags().Border(wxALL, FromDIP(5)));
    m_check->Bind(wxEVT_CHECKBOX, &wxPMessageDialog::OnCheck, this);
  }
  // Every button ends the dialog through OnButton, so ShowModal answers one of the answer codes
  // rather than a raw identifier.
  Bind(wxEVT_BUTTON, &wxPMessageDialog::OnButton, this);
  SetSizerAndFit(top);
  // Called once after layout, so the radios and the No button start out matching the box's initial
  // state.
  UpdateStates();
  Centre();
}

wxRadioButton* wxPMessageDialog::GetRadioButton(int index) const {
  return index >= 0 && index < m_radioCount ? m_radios[index] : nullptr;
}

int wxPMessageDialog::GetCheckState() const {
  if (!m_check || !m_check->GetValue()) return -1;
  if (m_radioCount == 0) return 0;
  // The first checked radio wins; with none checked the state is -1, as if unticked.
  for (int i = 0; i < m_radioCount; ++i)
    if (m_radios[i]->GetValue()) return i;
  return -1;
}

void wxPMessageDialog::OnCheck(wxCommandEvent&) {
  UpdateStates();
}

void wxPMessageDialog::UpdateStates() {
  const bool ticked = m_check && m_check->GetValue();
  for (int i = 0; i < m_radioCount; ++i) m_radios[i]->Enable(ticked);
  // No is disabled while the box is ticked, so a No can never be remembered.
  if (m_keepNoUnremembered)
    if (wxWindow* no = FindWindow(wxID_NO)) no->Enable(!ticked);
}

int wxPMessageDialog::AnswerForButton(int id) {
  switch (id) {
    case wxID_YES:
      return AnswerYes;
    case wxID_NO:
      return AnswerNo;
    case wxID_OK:
      return AnswerOk;
    default:
      return AnswerCancel;
  }
}

void wxPMessageDialog::OnButton(wxCommandEvent& event) {
  EndModal(AnswerForButton(event.GetId()));
}

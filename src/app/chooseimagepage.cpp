#include "app/chooseimagepage.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

#include "app/folders.h"
#include "app/wizard.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "resize/filterdoc.h"

wxString ChooseImagePage::GetTitle() const {
  return Translate("Choose Image");
}
wxString ChooseImagePage::GetHeading() const {
  return Translate("Choose the image you want to resize.");
}

void ChooseImagePage::CreateControls() {
  wxBoxSizer* sizer = GetPageSizer();
  sizer->Add(AddWrappedText(this, Translate("Click 'Browse...' to browse the computer for the image you would like "
                                            "to resize. You can also type in the location and filename of the "
                                            "image.")),
             wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(4)));
  wxButton* browse = new wxButton(this, IdBrowse, Translate("Browse..."));
  sizer->Add(browse, wxSizerFlags().Border(wxALL, FromDIP(4)).Right());
  sizer->AddSpacer(FromDIP(4));
  sizer->Add(AddWrappedText(this, Translate("File name:")),
             wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(4)));
  m_fileName = new wxTextCtrl(this, wxID_ANY);
  sizer->Add(m_fileName, wxSizerFlags().Expand());
  Bind(wxEVT_TEXT, &ChooseImagePage::OnText, this);
  browse->Bind(wxEVT_BUTTON, &ChooseImagePage::OnBrowse, this);
}

bool ChooseImagePage::UpdateNextButton() {
  const bool exists = wxFileName::FileExists(m_fileName->GetValue());
  if (wxWindow* next = FindWizardButton(wxID_FORWARD))
    if (next->IsEnabled() != exists) next->Enable(exists);
  return exists;
}

void ChooseImagePage::OnText(wxCommandEvent&) {
  UpdateNextButton();
}

void ChooseImagePage::OnPageShown() {
  const wxString& name = GetWizard()->GetDocument()->GetFilename();
  if (!name.empty()) m_fileName->ChangeValue(name);
  UpdateNextButton();
  // The user can type the path at once; Return then goes on.
  m_fileName->SetFocus();
  m_fileName->SetInsertionPointEnd();
}

void ChooseImagePage::OnBrowse(wxCommandEvent&) {
  wxString folder = wxFileName(m_fileName->GetValue()).GetPath();
  if (folder.empty()) folder = GetDocumentsFolder();
  wxFileDialog dialog(this, Translate("Open Image"), folder, wxString(), wxString::FromUTF8(GetOpenFilter("").c_str()),
                      wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return;
  m_fileName->ChangeValue(dialog.GetPath());
  UpdateNextButton();
}

namespace {

// "/KeepOrientation" in the application store: true ("1") opens pictures with their pixels as
// stored, and the output carries the source's orientation; missing or false turns them upright
// by their EXIF orientation. The key lies outside "/Resize Settings/", which the wizard
// rewrites as a whole when it closes.
bool KeepStoredOrientation() {
  wxString value;
  if (!ReadSetting(StoreApplication, "/KeepOrientation", value)) return false;
  value.MakeLower();
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

}  // namespace

bool ChooseImagePage::CanLeave(LeaveDirection direction) {
  if (direction == LeaveBackward) return true;
  const wxString path = m_fileName->GetValue();
  if (m_loaded.IsOk() && wxFileName(path).SameAs(m_loaded)) return true;

  ResampleJobMain* document = GetWizard()->GetDocument();
  const wxFileName output = document->GetOutputPath();
  document->SetUprightOnOpen(!KeepStoredOrientation());
  const bool opened = document->SetSourceFile(path);
  document->ClearSizeRequests();
  document->SetOutputPath(output);
  // The opener's message is shown now, while the page stays.
  wxLog::FlushActive();
  if (!opened) return false;
  m_loaded = wxFileName(path);
  return true;
}

/*
 * Builds the wizard page where the output file's name and folder are chosen, together with the
 * save dialog it uses. The name field and the bold folder label together make the output path.
 * OnPageShown fills them from the document, or proposes a '-Resized' name in the documents folder.
 * Browse replaces both through SaveAsDialog, and CanLeave writes the path and format back to the
 * document. m_typed records whether the name came from typing rather than from the dialog, and
 * only a typed name triggers the overwrite question when leaving forward.
 */
#include "app/outputnamepage.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

#include "app/messagedialogs.h"
#include "app/folders.h"
#include "app/wizard.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "resize/filterdoc.h"

namespace {

// The folder the save dialog opened last in this process.
wxString g_lastSaveFolder;

// True when an encoder can be made for the extension. The encoder is created only for this test
// and deleted at once. An empty extension is rejected before any lookup.
bool IsWritableExtension(const wxString& extension) {
  if (extension.empty()) return false;
  FormatEncoder* encoder = NewEncoderForExtension(extension.utf8_str());
  if (!encoder) return false;
  DeleteEncoder(encoder);
  return true;
}

}  // namespace

wxString OutputNamePage::GetTitle() const {
  return Translate("Choose name");
}
wxString OutputNamePage::GetHeading() const {
  return Translate("Choose a name for the resized image.");
}

void OutputNamePage::CreateControls() {
  wxBoxSizer* sizer = GetPageSizer();
  const wxSizerFlags text = wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(4));
  sizer->Add(AddWrappedText(this, Translate("Type the name you want to use for the new resized image, or click "
                                            "'Browse...' to browse the computer.")),
             text);
  sizer->Add(AddWrappedText(this, Translate("The current default folder is:")), text);
  m_folder = AddWrappedText(this, wxString());
  m_folder->SetFont(m_folder->GetFont().Bold());
  sizer->Add(m_folder, text);
  sizer->AddSpacer(FromDIP(16));
  wxButton* browse = new wxButton(this, IdBrowse, Translate("Browse..."));
  sizer->Add(browse, wxSizerFlags().Right());
  sizer->AddSpacer(FromDIP(8));
  m_name = new wxTextCtrl(this, wxID_ANY);
  sizer->Add(m_name, wxSizerFlags().Expand());
  m_name->Bind(wxEVT_TEXT, &OutputNamePage::OnText, this);
  browse->Bind(wxEVT_BUTTON, &OutputNamePage::OnBrowse, this);
}

wxFileName OutputNamePage::GetOutputFileName() const {
  wxFileName name(m_name->GetValue());
  // A relative name such as 'photo.png' is joined to the folder label's text, while an absolute
  // path typed in the field overrides the folder.
  if (!name.IsAbsolute()) name.MakeAbsolute(m_folder->GetLabel());
  return name;
}

bool OutputNamePage::IsOutputNameValid() const {
  const wxFileName name(m_name->GetValue());
  return name.HasName() || name.HasExt();
}

void OutputNamePage::UpdateNextButton() {
  const bool valid = IsOutputNameValid();
  if (wxWindow* next = FindWizardButton(wxID_FORWARD))
    if (next->IsEnabled() != valid) next->Enable(valid);
}

void OutputNamePage::OnText(wxCommandEvent&) {
  m_typed = true;
  UpdateNextButton();
}

void OutputNamePage::OnPageShown() {
  ResampleJobMain* document = GetWizard()->GetDocument();
  const wxFileName& output = document->GetOutputPath();
  wxString folder = output.GetPathWithSep();
  wxString name = output.GetFullName();
  // A path of ':' is treated like an empty one. Both fall back to the documents folder with a
  // trailing separator, matching the form GetPathWithSep gives.
  if (folder.empty() || folder == ":") folder = GetDocumentsFolder() + wxFileName::GetPathSeparator();
  if (name.empty()) {
    wxFileName proposal(document->GetFilename());
    // For example, a source 'photo.jpg' gives 'photo-Resized.jpg', keeping the source's extension.
    proposal.SetName(proposal.GetName() + "-Resized");
    name = proposal.GetFullName();
  }
  m_folder->SetLabel(folder);
  m_name->SetValue(name);  // a change like any other: the name counts as typed
  UpdateNextButton();
  m_name->SetFocus();
}

void OutputNamePage::OnBrowse(wxCommandEvent&) {
  wxFileName file = GetOutputFileName();
  wxString extension;
  if (!SaveAsDialog(this, file, extension)) return;
  m_folder->SetLabel(file.GetPath());
  // ChangeValue sends no text event, unlike SetValue, so OnText does not run and set m_typed back
  // to true. That is why UpdateNextButton is called by hand here.
  m_name->ChangeValue(file.GetFullName());
  UpdateNextButton();
  m_typed = false;  // the dialog asked about replacing an existing file already
  GetWizard()->GetDocument()->SetOutputFormat(extension);
}

bool OutputNamePage::CanLeave(LeaveDirection direction) {
  ResampleJobMain* document = GetWizard()->GetDocument();
  const wxFileName output = GetOutputFileName();
  document->SetOutputPath(output);
  // A writable extension in the name sets the format. Otherwise a format chosen earlier stays, and
  // 'bmp' is used only when none was set.
  if (IsWritableExtension(output.GetExt()))
    document->SetOutputFormat(output.GetExt());
  else if (document->GetOutputFormat().empty())
    document->SetOutputFormat("bmp");
  // Only forward moves ask, and only for a name that did not come from the save dialog, since the
  // dialog already asked through wxFD_OVERWRITE_PROMPT.
  if (direction == LeaveForward && m_typed && output.FileExists()) {
    const wxString question =
        wxString::Format(Translate("'%s' already exists.\nDo you want to overwrite it?"), output.GetFullPath());
    if (!AskYesNo(question, GetWizard(), wxTheApp->GetAppDisplayName())) return false;
  }
  return true;
}

bool SaveAsDialog(wxWindow* parent, wxFileName& fileName, wxString& extension) {
  if (extension.empty()) extension = wxString::FromUTF8(GetSaveExtension(0).c_str());
  wxFileName proposal = fileName;
  proposal.SetExt(extension);
  wxString folder = g_lastSaveFolder;
  if (folder.empty()) folder = GetDocumentsFolder();
  wxFileDialog dialog(parent, Translate("Save As"), folder, proposal.GetFullName(),
                      wxString::FromUTF8(GetSaveFilter().c_str()), wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition,
                      wxDefaultSize, "filedlg");
  const int index = GetSaveIndex(extension.utf8_str());
  // A negative index means the extension has no filter entry, so the dialog's default filter stays
  // selected.
  if (index >= 0) dialog.SetFilterIndex(index);
  if (dialog.ShowModal() != wxID_OK) return false;
  // GTK answers the path only for a file picked in the window itself; the folder and the name
  // are there also for a path set by the program.
  wxFileName chosen(dialog.GetPath().empty() ? dialog.GetDirectory() + "/" + dialog.GetFilename() : dialog.GetPath());
  if (!chosen.IsOk() || !chosen.HasName()) return false;
  g_lastSaveFolder = chosen.GetPath();
  // The answered extension follows the filter left selected, not the typed name. It is added only
  // to a name without one, so 'pic' with a filter whose extension is 'png' becomes 'pic.png'.
  extension = wxString::FromUTF8(GetSaveExtension(dialog.GetFilterIndex()).c_str());
  if (!chosen.HasExt()) chosen.SetExt(extension);
  fileName = chosen;
  return true;
}

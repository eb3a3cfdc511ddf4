/*
 * Runs the update check as a sequence: build the request from product, version, platform, language
 * and distributor, send it on a worker thread while the GUI keeps yielding, then report the
 * outcome by its status. A newer version with info text opens kdUpdateDialog, whose details text
 * starts hidden and is toggled by its button, refitting the dialog and keeping it on screen.
 * Without info a plain yes/no question is asked, and a yes opens the download page in the browser.
 */
#include "app/updatedialog.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/busyinfo.h>
#include <wx/display.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/browser.h"
#include "app/messagedialogs.h"
#include "app/wizardapp.h"
#include "i18n/language.h"
#include "util/settings.h"

namespace {

// The arrows point toward what a click does: "<<" hides the shown details, ">>" shows them.
wxString DetailsLabel(bool shown) {
  return shown ? "<< " + Translate("Details") : Translate("Details") + " >>";
}

// Prefers the app's own main window when the app is a kdApp, otherwise the toolkit's top window;
// null when there is no app object.
wxWindow* MainWindow() {
  if (kdApp* app = dynamic_cast<kdApp*>(wxTheApp)) return app->GetMainWindow();
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

// Runs the request on a worker thread. Meanwhile the GUI thread keeps processing events, so
// the windows (disabled by the caller) and the busy notice stay drawn; the request's own time
// limit bounds the wait.
UpdateResult RunRequest(const UpdateRequest& request, const wxString& address, const UpdateFetchOptions& options) {
  // The state lives behind a shared_ptr that the worker also holds; done is set under the lock, so
  // the waiting loop cannot miss it.
  struct Shared {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    UpdateResult result;
  };
  auto shared = std::make_shared<Shared>();
  // The lambda copies the request, address and options, so the worker does not read the caller's
  // objects.
  std::thread worker([shared, request, address, options] {
    UpdateResult result = CheckForUpdate(request, address, options);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->result = std::move(result);
    shared->done = true;
    shared->finished.notify_one();
  });
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(shared->lock);
      // Waits at most 10 ms per round; the predicate also returns true when done was set before
      // the wait began, so a quick reply ends the loop at once.
      if (shared->finished.wait_for(hold, std::chrono::milliseconds(10), [&] { return shared->done; })) break;
    }
    // The lock is released before yielding, so the worker can store its result while events are
    // handled.
    wxTheApp->Yield(true);
  }
  // Done is already true here, so join only waits for the worker to leave its last statement.
  worker.join();
  return shared->result;
}

}  // namespace

// Lays out the icon and message row, a line, a row with Details on the left and Yes/No on the
// right, and below them the hidden read-only details text, 82 characters wide and 8 lines tall.
kdUpdateDialog::kdUpdateDialog(wxWindow* parent, const wxString& message, const wxString& info)
    : wxDialog(parent, wxID_ANY, wxTheApp->GetAppDisplayName(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog") {
  const int gap = FromDIP(10);
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);

  wxBoxSizer* messageRow = new wxBoxSizer(wxHORIZONTAL);
  messageRow->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX),
                                     wxDefaultPosition, wxDefaultSize, 0, "staticBitmap"),
                  wxSizerFlags().Border(wxRIGHT, gap));
  messageRow->Add(new wxStaticText(this, wxID_ANY, message), wxSizerFlags(1).Expand());
  top->Add(messageRow, wxSizerFlags().Expand().Border(wxALL, gap));

  top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"),
           wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, gap));

  wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
  m_details = new wxButton(this, wxID_ANY, DetailsLabel(false), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                           "button");
  buttonRow->Add(m_details, wxSizerFlags().Centre());
  buttonRow->AddStretchSpacer(1);
  wxStdDialogButtonSizer* answers = new wxStdDialogButtonSizer;
  wxButton* yes = new wxButton(this, wxID_YES, Translate("Yes"));
  answers->AddButton(yes);
  answers->AddButton(new wxButton(this, wxID_NO, Translate("No")));
  answers->Realize();
  buttonRow->Add(answers, wxSizerFlags().Centre());
  top->Add(buttonRow, wxSizerFlags().Expand().Border(wxALL, gap));

  wxString details = info;
  // The text control breaks lines at "\n", not at the reply's "<br>".
  details.Replace("<br>", "\n");
  m_text = new wxTextCtrl(this, wxID_ANY, details, wxDefaultPosition, wxSize(82 * GetCharWidth(), 8 * GetCharHeight()),
                          wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
  m_text->Hide();
  top->Add(m_text, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, gap));

  // Fitted while the details are hidden, so the first size covers only the message and the
  // buttons.
  SetSizerAndFit(top);
  yes->SetDefault();
  yes->SetFocus();
  SetAffirmativeId(wxID_YES);
  // Escape, like the No button, ends the dialog with wxID_NO.
  SetEscapeId(wxID_NO);
  m_details->Bind(wxEVT_BUTTON, &kdUpdateDialog::OnDetails, this);
  Bind(wxEVT_BUTTON, &kdUpdateDialog::OnAnswer, this, wxID_YES);
  Bind(wxEVT_BUTTON, &kdUpdateDialog::OnAnswer, this, wxID_NO);
  Centre();
}

void kdUpdateDialog::ToggleDetails() {
  const bool show = !m_text->IsShown();
  m_text->Show(show);
  m_details->SetLabel(DetailsLabel(show));
  // The dialog grows with the details and shrinks back without them.
  SetMinSize(wxDefaultSize);
  Layout();
  GetSizer()->SetSizeHints(this);
  // Growing to the right and downwards must not push the dialog off the screen.
  const wxRect area = wxDisplay(this).GetClientArea();
  wxRect rect = GetScreenRect();
  if (rect.GetRight() > area.GetRight()) rect.x = std::max(area.x, area.GetRight() + 1 - rect.width);
  if (rect.GetBottom() > area.GetBottom()) rect.y = std::max(area.y, area.GetBottom() + 1 - rect.height);
  // Moves only when a correction was made.
  if (rect.GetPosition() != GetScreenPosition()) Move(rect.GetPosition());
}

void kdUpdateDialog::OnDetails(wxCommandEvent&) {
  ToggleDetails();
}

// Shown modally, the clicked button's id becomes the return value of ShowModal; shown modelessly,
// the dialog is only hidden.
void kdUpdateDialog::OnAnswer(wxCommandEvent& event) {
  if (IsModal())
    EndModal(event.GetId());
  else
    Hide();
}

// Uses default-constructed request limits.
void DoCheckForUpdatesDialog(const wxString& product, const wxString& version, const wxString& distributor) {
  DoCheckForUpdatesDialog(product, version, distributor, UpdateFetchOptions());
}

void DoCheckForUpdatesDialog(const wxString& product, const wxString& version, const wxString& distributor,
                             const UpdateFetchOptions& options) {
  // May be null; the busy notice and the message boxes then have no parent.
  wxWindow* parent = MainWindow();
  UpdateRequest request;
  request.product = product;
  request.version = version;
  request.platform = UpdatePlatformText();
  request.language = GetLanguageCode();
  request.distributor = distributor;
  wxString address;
  const bool usable = GetUpdateServiceAddress(address);

  UpdateResult result;
  {
    // No second check, no closing the wizard while the request runs.
    wxWindowDisabler disabled;
    wxBusyInfo busy(wxBusyInfoFlags().Parent(parent).Label(Translate("Checking for updates...")));
    // An override that names no acceptable service is not asked at all.
    result = usable ? RunRequest(request, address, options) : ParseUpdateReply(std::string(), request);
  }
  // Every outcome except a too-short answer is stamped as a check, including no answer at all.
  if (result.status != UpdateAnswerTooShort) StampUpdateCheck();

  const wxString caption = wxTheApp->GetAppDisplayName();
  switch (result.status) {
    case UpdateNoAnswer:
    case UpdateAnswerTooShort:
      wxLogError("%s", Translate("Unable to connect to the server."));
      // Shows the logged error now rather than when the log would next be flushed.
      wxLog::FlushActive();
      break;
    case UpdateNoNewerVersion:
      wxMessageBox(Translate("There are no updates."), caption, wxOK | wxICON_INFORMATION | wxCENTRE, parent);
      break;
    case UpdateNewerVersion: {
      const wxString question = Translate("An update has been found.\n\nDo you want to go to the download page?");
      bool yes;
      // The details dialog is used only when the reply carries info text; otherwise the plain
      // yes/no question is asked.
      if (!result.info.empty()) {
        kdUpdateDialog dialog(parent, question, result.info);
        yes = dialog.ShowModal() == wxID_YES;
      } else {
        yes = AskYesNo(question, parent, caption);
      }
      if (yes) LaunchBrowser(ChooseDownloadPage(result.page));
      break;
    }
  }
}

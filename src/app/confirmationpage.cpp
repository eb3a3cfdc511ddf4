/*
 * Shows the loaded image's name and size next to the output's name and size, in pixels when a
 * pixel width or height was requested and otherwise in inches with DPI. Going forward runs the
 * resize: a WizardResizer job works on the wizard's document while RunResize polls it under a
 * progress dialog and offers to abort on Cancel. Going back is always allowed. CreateControls must
 * build the four rows before OnPageShown fills them. ShortenPath fits a path into a control's
 * width and is also used outside this page.
 */
#include "app/confirmationpage.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>

#include "app/messagedialogs.h"
#include "app/progressdialog.h"
#include "app/wizard.h"
#include "i18n/language.h"
#include "resize/filterdoc.h"
#include "resize/jobsignals.h"
#include "resize/resizers.h"

namespace {

// The job is asked for its progress this often; in between the dialog stays responsive.
const long kPollMs = 900;

// Handles pending input and drawing for the progress dialog without running timers or idle
// work of other windows (the dialog keeps the rest of the program disabled).
void YieldForDialog() {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  // With no active loop there is nothing to yield on, so a temporary loop is made active for this
  // single call.
  if (loop) {
    loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
  } else {
    wxEventLoop temporary;
    wxEventLoopActivator activate(&temporary);
    temporary.YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
  }
}

wxString PixelText(double width, double height) {
  return wxString::Format("%s x %s %s", FormatNumber(0, 0, 4, width), FormatNumber(0, 0, 4, height),
                          Translate("pixels"));
}

wxString PrintText(double width, double height, double dpi) {
  return wxString::Format("%s x %s %s, %s %s.", FormatNumber(0, 0, 4, width), FormatNumber(0, 0, 4, height),
                          Translate("inches"), FormatNumber(0, 0, 4, dpi), "DPI");
}

}  // namespace

wxString ShortenPath(const wxFileName& file, wxControl* control, const wxString& format, int width) {
  // With a format such as "Saved to %s", the width of "Saved to " is taken off the room left for
  // the path.
  if (width <= 0) width = control->GetClientSize().x;
  if (!format.empty()) width -= control->GetTextExtent(wxString::Format(format, "")).x;
  wxFileName shortened = file;
  if (shortened.GetDirCount() > 0) {
    bool inserted = false;
    // Example: /a/b/c/f.png first becomes /.../a/b/c/f.png, then /.../b/c/f.png, then
    // /.../c/f.png. After that the loop stops even if the path is still too wide.
    while (control->GetTextExtent(shortened.GetFullPath()).x > width) {
      if (!inserted) {
        shortened.InsertDir(0, "...");
        inserted = true;
      }
      // The count is checked before a folder is removed, so with "...", b and c the folder b still
      // goes. With only "..." and c left, the loop ends.
      if (shortened.GetDirCount() < 2 + 1) break;  // "..." and the last folder stay
      shortened.RemoveDir(1);
    }
  }
  const wxString path = shortened.GetFullPath();
  return format.empty() ? path : wxString::Format(format, path);
}

wxString ConfirmationPage::GetTitle() const {
  return Translate("Confirmation");
}
wxString ConfirmationPage::GetHeading() const {
  return Translate("Please confirm the resize settings.");
}
wxString ConfirmationPage::GetFooter() const {
  return Translate("Click 'Back' if you would like to change a setting.\nClick 'Start' to start resizing.");
}
void ConfirmationPage::SetNextLabel() {
  SetButtonLabel(wxID_FORWARD, Translate("Start >"));
}

// Rows are kept by index: 0 and 1 describe the source, 2 and 3 the output, and the getters in the
// header depend on this. Values get four times the label's share of the width. wxST_NO_AUTORESIZE
// keeps a long text from resizing the label.
void ConfirmationPage::AddRow(int index) {
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddSpacer(FromDIP(32));
  m_labels[index] = new wxStaticText(this, wxID_ANY, wxString());
  m_values[index] = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  row->Add(m_labels[index], wxSizerFlags(1).Expand());
  row->Add(m_values[index], wxSizerFlags(4).Expand());
  GetPageSizer()->Add(row, wxSizerFlags().Expand());
}

void ConfirmationPage::CreateControls() {
  wxBoxSizer* sizer = GetPageSizer();
  const wxSizerFlags text = wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(4));
  sizer->Add(AddWrappedText(this, Translate("Original Information")), text);
  AddRow(0);
  AddRow(1);
  sizer->AddStretchSpacer(1);
  sizer->Add(AddWrappedText(this, Translate("New Information")), text);
  AddRow(2);
  AddRow(3);
  sizer->AddStretchSpacer(1);
  // The Alt accelerator set in OnPageShown arrives as a menu event with the id wxID_FORWARD.
  Bind(wxEVT_MENU, &ConfirmationPage::OnStartShortcut, this, wxID_FORWARD);
}

void ConfirmationPage::OnStartShortcut(wxCommandEvent&) {
  if (wxWindow* next = FindWizardButton(wxID_FORWARD)) {
    // A synthetic click on Next lets the wizard's own forward handling run, including CanLeave and
    // with it the resize.
    wxCommandEvent click(wxEVT_BUTTON, wxID_FORWARD);
    click.SetEventObject(next);
    next->ProcessWindowEvent(click);
  }
}

void ConfirmationPage::OnPageShown() {
  // Alt and the Start button's letter start the resize from anywhere on the page.
  if (wxWindow* next = FindWizardButton(wxID_FORWARD)) {
    const wxString label = next->GetLabel();
    const int amp = label.Find('&');
    // The guard skips a label that ends in '&', which has no letter after it. A label "&Start"
    // gives Alt+S.
    if (amp != wxNOT_FOUND && size_t(amp) + 1 < label.length()) {
      wxAcceleratorEntry entry(wxACCEL_ALT, int(wxToupper(label[size_t(amp) + 1])), wxID_FORWARD);
      SetAcceleratorTable(wxAcceleratorTable(1, &entry));
    }
  }
  ResampleJobMain* document = GetWizard()->GetDocument();
  const SizeRequests& sizes = document->GetSizeRequests();
  const bool pixelMode =
      sizes.GetRequest(QuantityPixelWidth).IsRequested() || sizes.GetRequest(QuantityPixelHeight).IsRequested();
  const SourceSize source = document->GetSourceSize();
  // The layout has to be current before ShortenPath reads the value labels' client widths.
  Layout();

  m_labels[0]->SetLabel(Translate("Name:"));
  m_values[0]->SetLabel(ShortenPath(wxFileName(document->GetFilename()), m_values[0]));
  m_labels[1]->SetLabel(Translate("Size:"));
  m_labels[2]->SetLabel(Translate("Name:"));
  m_values[2]->SetLabel(ShortenPath(document->GetOutputPath(), m_values[2]));
  m_labels[3]->SetLabel(Translate("Size:"));
  if (pixelMode) {
    m_values[1]->SetLabel(PixelText(source.width, source.height));
    unsigned w = 0, h = 0;
    document->GetOutputPixelSize(w, h);
    m_values[3]->SetLabel(PixelText(w, h));
  } else {
    m_values[1]->SetLabel(PrintText(PixelsToLength(UnitInch, source.width, source.dpi),
                                    PixelsToLength(UnitInch, source.height, source.dpi), source.dpi));
    double w = 0, h = 0;
    document->GetOutputPrintSize(UnitInch, UnitInch, w, h);
    m_values[3]->SetLabel(PrintText(w, h, document->GetOutputResolution(UnitDpi)));
  }
}

bool ConfirmationPage::CanLeave(LeaveDirection direction) {
  if (direction == LeaveBackward) return true;
  // The page is left only after a successful resize, so a failed or aborted run keeps the user
  // here.
  return RunResize();
}

bool ConfirmationPage::RunResize() {
  const wxString caption = wxTheApp->GetAppDisplayName();
  // The dialog's range of 1000 matches the scaling below, where the overall fraction is multiplied
  // by 1000.
  kdProgressDialog dialog(caption, Translate("Saving File..."), 1000, this,
                          wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME);
  // The end of the session (SIGTERM, SIGHUP) or Ctrl+C stops the job and removes its temporary
  // file before the program ends; made before the job, so that it ends after it.
  JobSignalScope signals;
  // The job is declared after the signal scope, so it is destroyed first.
  WizardResizer job;
  job.StartJob(GetWizard()->GetDocument(), nullptr);
  wxStopWatch sincePoll;
  while (job.IsJobRunning()) {
    // Short naps: Cancel and redraws are answered at once, the job is asked every 900 ms.
    wxMilliSleep(10);
    YieldForDialog();
    // goOn becomes false when Cancel was pressed or when Update reports an abort.
    bool goOn = !dialog.WasCancelled();
    if (goOn && sincePoll.Time() >= kPollMs) {
      sincePoll.Start();
      float overall = 0, pass = 0;
      if (job.GetProgress(overall, pass)) goOn = dialog.Update(int(overall * 1000), wxString());
    }
    if (!goOn) {
      // The job waits while the question is open. Answering no resumes both the job and the
      // dialog, and the loop goes on.
      job.PauseJob();
      if (AskYesNo(Translate("Are you sure you want to abort?"), &dialog, caption)) {
        job.StopJob();
        break;
      }
      job.ResumeJob();
      dialog.Resume();
    }
  }
  // The job's own message (a failed write, say) is shown now, over the page that stays.
  wxLog::FlushActive();
  // The answer comes from the job itself, not from how the loop ended.
  return job.Succeeded();
}

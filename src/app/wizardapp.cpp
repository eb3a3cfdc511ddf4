// Start-up and shut-down of the wizard program.
#include "app/wizardapp.h"

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sysopt.h>

#include "app/guilog.h"
#include "app/openprogress.h"
#include "app/startfile.h"
#include "app/wizard.h"
#include "formats/metadata.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "resize/sourcecaches.h"
#include "methods/registry.h"
#include "resize/progressphase.h"
#include "util/duzthread.h"
#include "util/version.h"

bool kdApp::OnInit() {
  wxSystemOptions::SetOption("msw.remap", 0);
  // Arguments have no effect on the program, but for the wizard's one optional file.
  return InitApplication();
}

wxWindow* kdApp::GetMainWindow() {
  return GetTopWindow();
}

wxString mgWizardApp::GetVersionString() const {
  return MAGNORA_VERSION;
}

void mgWizardApp::SetUpProgram() {
  SetVendorName(MAGNORA_VENDOR_NAME);
  SetAppName(MAGNORA_APP_NAME);
  wxInitAllImageHandlers();
  // The metadata library keeps global state that must be set up before any thread starts.
  InitMetadataLibrary();
  RegisterAllCodecs();
  RegisterMethod(&m_tessel);    // method 0
  RegisterMethod(&m_tesselXl);  // method 1
  // Errors of the opener and the jobs appear in a message box captioned with the program's name.
  delete wxLog::SetActiveTarget(new kdLogGui);
  SetProgressDisplay(GetOpenProgressDisplay());
  InitLanguage();
  SetLanguageMessageHook(
      [](const wxString& message) { wxMessageBox(message, wxTheApp->GetAppDisplayName(), wxOK | wxICON_INFORMATION); });
}

void mgWizardApp::ReleaseProgram() {
  SetLanguageMessageHook(nullptr);
  SetProgressDisplay(nullptr);
  UnregisterAll();
  ClearCodecs();
}

bool mgWizardApp::InitApplication() {
  SetUpProgram();
  // "Open with": the wizard starts with the file named by the first argument.
  BuildAndRunWizard(StartFileFromArguments(argv.GetArguments()));
  ReleaseProgram();
  return true;
}

int mgWizardApp::OnExit() {
  DisableThreading();
  ReleaseSourceCaches();
  ReleaseLanguage();
  return scImageApp::OnExit();
}

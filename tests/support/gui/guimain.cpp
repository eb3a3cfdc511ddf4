// Entry point of the GUI test programs: starts the toolkit once with the wizard program's own
// start-up (names, codecs, methods, error log, language), turns toolkit assertions and
// unanswered modal dialogs into test failures, and runs the tests without a main loop.
#include <gtest/gtest.h>

#include <cstring>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "app/wizardapp.h"
#include "support/testenv.h"

namespace {

class TestApp : public mgWizardApp {
public:
  bool InitApplication() override {
    SetUpProgram();
    return true;
  }
};

// Registered before any test's own expectations, so it is asked last: a dialog nobody expected
// fails the test and is answered with Cancel instead of waiting for a person.
class UnexpectedDialogHook : public wxModalDialogHook {
protected:
  int Enter(wxDialog* dialog) override {
    wxString text = dialog->GetTitle();
    if (wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog)) text += ": " + box->GetMessage();
    ADD_FAILURE() << "unexpected modal dialog \"" << text.utf8_str() << "\"";
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

void AssertToFailure(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
                                        << msg.utf8_str();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) {
      ::testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
  if (!PrepareTestEnvironment()) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) return 2;
  wxSetAssertHandler(AssertToFailure);
  if (!wxTheApp->CallOnInit()) return 2;
  UnexpectedDialogHook unexpected;
  unexpected.Register();
  const int rc = RUN_ALL_TESTS();
  // Messages still waiting are shown (and answered by the hook) before the log goes to stderr.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  unexpected.Unregister();
  static_cast<mgWizardApp*>(wxTheApp)->ReleaseProgram();
  wxTheApp->OnExit();
  wxEntryCleanup();
  CleanUpTestEnvironment();
  return rc;
}

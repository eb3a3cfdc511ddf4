// Entry point of the GUI test programs: starts the toolkit once with the wizard program's own
// start-up (names, codecs, methods, error log, language), turns toolkit assertions and
// unanswered modal dialogs into test failures, and runs the tests without a main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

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

// Shutting the toolkit down has hung, rarely, after every test had passed. If the program has not
// ended a minute after the tests, this prints every thread's stack (where a debugger is at hand)
// and ends the program as failed, so that the hang says where it happened instead of waiting for
// the test runner's timeout.
void StartExitWatchdog(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::fprintf(stderr, "the test program did not end within %d s of its last test; its threads:\n", seconds);
    std::fflush(stderr);
    const std::string command =
        "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) + " -batch -ex 'thread apply all bt' 1>&2";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(no stacks: gdb is not available)\n");
    _exit(3);
  }).detach();
}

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
  StartExitWatchdog(60);
  // Messages still waiting are shown (and answered by the hook) before the log goes to stderr.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  unexpected.Unregister();
  static_cast<mgWizardApp*>(wxTheApp)->ReleaseProgram();
  wxTheApp->OnExit();
  wxEntryCleanup();
  CleanUpTestEnvironment();
  return rc;
}

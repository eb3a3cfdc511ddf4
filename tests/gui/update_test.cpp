// The update check from the welcome page's "Check for Update" button against a server on
// 127.0.0.1 that the test starts: what the user is told, the remembered time of the last check,
// the update dialog with its details, and the page handed to the browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/browser.h"
#include "app/updatedialog.h"
#include "app/welcomepage.h"
#include "app/wizard.h"
#include "i18n/language.h"
#include "support/gui/guiharness.h"
#include "support/localserver.h"
#include "update/updatecheck.h"
#include "util/settings.h"

using testserver::LocalServer;
using testserver::Response;

namespace {

class UpdateCheck : public ::testing::Test {
protected:
  UpdateCheck()
      : m_server([this](const std::string&) {
          std::lock_guard<std::mutex> hold(m_lock);
          return Response::Text(m_reply);
        }) {}

  void SetUp() override {
    ASSERT_TRUE(m_server.IsListening());
    gui::ClearSettings();
    wxSetEnv(kUpdateServiceEnvironment, wxString::FromUTF8(m_server.Address("/magnora")));
    SetBrowserLauncher([this](const wxString& address) {
      m_opened.push_back(address);
      return true;
    });
  }
  void TearDown() override {
    wxUnsetEnv(kUpdateServiceEnvironment);
    SetBrowserLauncher(nullptr);
    gui::UseLanguage("en_GB");
  }

  void Reply(const std::string& reply) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_reply = reply;
  }
  // Presses "Check for Update" on the wizard's welcome page.
  static void PressCheck(gui::WizardUnderTest& wizard) {
    ASSERT_TRUE(wizard.IsButtonEnabled(WelcomePage::IdCheckForUpdate));
    gui::Click(wizard.get(), WelcomePage::IdCheckForUpdate);
  }
  static bool Stamped() {
    wxString stamp;
    long seconds = 0;
    return ReadSetting(StoreApplication, "LastCheckForUpdate", stamp) && stamp.ToLong(&seconds) && seconds > 0;
  }

  std::mutex m_lock;
  std::string m_reply;
  LocalServer m_server;
  std::vector<wxString> m_opened;
};

TEST_F(UpdateCheck, NoNewerVersion) {
  gui::WizardUnderTest wizard;
  Reply("latestversion=4.0.2\r\ninfo=Nothing new\r\n");
  wxString message, caption;
  wxTEST_DIALOG(PressCheck(wizard), gui::ExpectMessageBox(wxID_OK, &message, &caption));
  EXPECT_EQ(message, "There are no updates.");
  EXPECT_EQ(caption, "Magnora 4");
  EXPECT_TRUE(Stamped());
  EXPECT_TRUE(m_opened.empty());
  // What was asked: the application name without its blank, the version, this platform.
  const std::vector<std::string> targets = m_server.Targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], ("/magnora/check.php?product=Magnora4&version=4.0.2&build=&platform=" + UpdatePlatformText() +
                         "&lang=en_GB")
                            .utf8_string());
  EXPECT_TRUE(wizard->IsEnabled());
}

// Whether a shown window says "Checking for updates...".
bool BusyNoticeShown() {
  const std::function<bool(wxWindow*)> says = [&says](wxWindow* window) {
    if (window->GetLabel() == Translate("Checking for updates...")) return true;
    for (wxWindow* child : window->GetChildren())
      if (says(child)) return true;
    return false;
  };
  for (wxWindow* top : wxTopLevelWindows)
    if (top->IsShown() && says(top)) return true;
  return false;
}

TEST_F(UpdateCheck, BusyNoticeWhileTheServerThinks) {
  gui::WizardUnderTest wizard;
  // While the request is open, the server asks the GUI thread what the user sees; the answer
  // can only come while the GUI keeps processing events.
  struct Seen {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false, busyNotice = false, wizardEnabled = true;
  };
  auto seen = std::make_shared<Seen>();
  mgWizard* window = wizard.get();
  LocalServer server([seen, window](const std::string&) {
    wxTheApp->CallAfter([seen, window] {
      std::lock_guard<std::mutex> hold(seen->lock);
      seen->busyNotice = BusyNoticeShown();
      seen->wizardEnabled = window->IsEnabled();
      seen->done = true;
      seen->answered.notify_one();
    });
    std::unique_lock<std::mutex> hold(seen->lock);
    seen->answered.wait_for(hold, std::chrono::seconds(5), [&] { return seen->done; });
    return Response::Text("latestversion=4.0.2\r\n");
  });
  wxSetEnv(kUpdateServiceEnvironment, wxString::FromUTF8(server.Address("/magnora")));
  wxTEST_DIALOG(PressCheck(wizard), gui::ExpectMessageBox(wxID_OK));
  std::lock_guard<std::mutex> hold(seen->lock);
  EXPECT_TRUE(seen->done);
  EXPECT_TRUE(seen->busyNotice);
  EXPECT_FALSE(seen->wizardEnabled);
  // The notice's window goes at the next idle time.
  EXPECT_TRUE(gui::WaitFor([] { return !BusyNoticeShown(); }));
  EXPECT_TRUE(wizard->IsEnabled());
}

// Looks at the update dialog: details hidden, then shown by the details button, hidden again;
// saves a screenshot with the details shown and answers `answer`.
class ExpectUpdateDialog : public wxExpectModalBase<kdUpdateDialog, ExpectUpdateDialog> {
public:
  ExpectUpdateDialog(int answer, const std::string& screenshot, wxString* details)
      : m_answer(answer), m_screenshot(screenshot), m_details(details) {}

protected:
  int OnInvoked(kdUpdateDialog* dialog) const override {
    wxButton* button = dialog->GetDetailsButton();
    wxTextCtrl* text = dialog->GetDetailsText();
    EXPECT_EQ(dialog->GetTitle(), "Magnora 4");
    EXPECT_FALSE(text->IsShown());
    EXPECT_EQ(button->GetLabel(), Translate("Details") + " >>");
    EXPECT_TRUE(dialog->FindWindow("staticBitmap") && dialog->FindWindow("staticLine") && dialog->FindWindow("text"));
    dialog->Show();
    const wxSize small = dialog->GetSize();
    EXPECT_TRUE(gui::SaveScreenshot(dialog, m_screenshot + "_collapsed"));
    gui::Click(dialog, button->GetId());
    EXPECT_TRUE(text->IsShown());
    EXPECT_EQ(button->GetLabel(), "<< " + Translate("Details"));
    EXPECT_GT(dialog->GetSize().y, small.y);
    EXPECT_GE(text->GetSize().x, 80 * dialog->GetCharWidth());
    // Grown with its details, the dialog stays on the screen.
    EXPECT_TRUE(wxDisplay(dialog).GetClientArea().Contains(dialog->GetScreenRect()));
    *m_details = text->GetValue();
    EXPECT_TRUE(gui::SaveScreenshot(dialog, m_screenshot));
    gui::Click(dialog, button->GetId());
    EXPECT_FALSE(text->IsShown());
    EXPECT_EQ(button->GetLabel(), Translate("Details") + " >>");
    EXPECT_EQ(dialog->GetSize(), small);
    dialog->Hide();
    return m_answer;
  }

private:
  int m_answer;
  std::string m_screenshot;
  wxString* m_details;
};

TEST_F(UpdateCheck, NewerVersionWithDetails) {
  gui::WizardUnderTest wizard;
  Reply(
      "latestversion=4.1.0\r\npage=https://www.korda-software.example/magnora/4.1\r\n"
      "info=Tessel is faster\r\ninfo=New presets<br>Fewer clicks\r\n");
  for (const char* language : {"en_GB", "de_DE", "ja_JP"}) {
    gui::UseLanguage(language);
    wxString details;
    wxTEST_DIALOG(PressCheck(wizard), ExpectUpdateDialog(wxID_YES, std::string("update_dialog_") + language, &details));
    EXPECT_EQ(details, "Tessel is faster\nNew presets\nFewer clicks\n") << language;
  }
  EXPECT_EQ(m_opened, std::vector<wxString>(3, "https://www.korda-software.example/magnora/4.1"));
  EXPECT_THAT(m_server.Targets().back(), ::testing::EndsWith("&lang=ja_JP"));

  wxString details;
  wxTEST_DIALOG(PressCheck(wizard), ExpectUpdateDialog(wxID_NO, "update_dialog_no", &details));
  EXPECT_EQ(m_opened.size(), 3u);  // No opens nothing
}

TEST_F(UpdateCheck, OnlyWebPagesAreOpened) {
  gui::WizardUnderTest wizard;
  const struct {
    const char* pageLine;  // without a page line the reply names no page
    const char* opened;
  } cases[] = {
      {"page=https://www.korda-software.example/magnora/4.1\r\n", "https://www.korda-software.example/magnora/4.1"},
      {"page=file:///etc/passwd\r\n", kDownloadsPage},
      {"page=javascript:alert(document.cookie)\r\n", kDownloadsPage},
      {"page=\r\n", kDownloadsPage},
      {"", kDownloadsPage},
  };
  for (const auto& c : cases) {
    Reply(std::string("latestversion=5.0\r\n") + c.pageLine);
    m_opened.clear();
    wxString message;
    // Without info lines the question comes as a plain Yes/No box.
    wxTEST_DIALOG(PressCheck(wizard), gui::ExpectMessageBox(wxID_YES, &message));
    EXPECT_EQ(message, "An update has been found.\n\nDo you want to go to the download page?");
    ASSERT_EQ(m_opened.size(), 1u) << c.pageLine;
    EXPECT_EQ(m_opened[0], c.opened) << c.pageLine;
  }
  m_opened.clear();
  wxTEST_DIALOG(PressCheck(wizard), gui::ExpectMessageBox(wxID_NO));
  EXPECT_TRUE(m_opened.empty());
}

TEST_F(UpdateCheck, FailuresSayUnableToConnect) {
  gui::WizardUnderTest wizard;
  const std::string closedPort = [] {
    LocalServer gone(nullptr);
    return gone.Address("/magnora");
  }();
  const struct {
    std::string address;  // empty: the test's server
    const char* reply;
    bool stamped;
  } cases[] = {
      {"", "ok", false},                            // too short: the time is not remembered
      {"", "", true},                               // an empty reply
      {closedPort, "", true},                       // nobody listening
      {"http://mirror.example/magnora", "", true},  // refused address: nothing is asked
  };
  for (const auto& c : cases) {
    gui::ClearSettings();
    if (!c.address.empty()) wxSetEnv(kUpdateServiceEnvironment, wxString::FromUTF8(c.address));
    Reply(c.reply);
    wxString message;
    wxTEST_DIALOG(PressCheck(wizard), gui::ExpectMessageBox(wxID_OK, &message));
    EXPECT_EQ(message, "Unable to connect to the server.") << c.address << c.reply;
    EXPECT_EQ(Stamped(), c.stamped) << c.address << c.reply;
    wxSetEnv(kUpdateServiceEnvironment, wxString::FromUTF8(m_server.Address("/magnora")));
  }
  EXPECT_EQ(m_server.Targets().size(), 2u);
}

}  // namespace

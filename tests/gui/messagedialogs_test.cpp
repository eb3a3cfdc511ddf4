// Question boxes and remembered messages: what is stored for each answer, what a stored value
// answers without showing anything, and the dialog's check box, radio choices and No button.
#include <gtest/gtest.h>

#include <wx/confbase.h>
#include <wx/msgdlg.h>

#include "app/messagedialogs.h"
#include "support/gui/guiharness.h"
#include "util/settings.h"

namespace {

class MessageDialogs : public ::testing::Test {
protected:
  void SetUp() override { gui::ClearSettings(); }
  void TearDown() override { CloseSettingsStore(StoreCommon); }

  wxConfigBase* Store() { return OpenSettingsStore(StoreCommon); }
  long Stored(const wxString& key) { return Store()->ReadLong("/HiddenDialogs/" + key, 0); }
};

TEST_F(MessageDialogs, AskYesNoAnswersAndCaption) {
  bool yes = false;
  wxString caption;
  wxTEST_DIALOG(yes = AskYesNo("Sure?"), gui::ExpectMessageBox(wxID_YES, nullptr, &caption));
  EXPECT_TRUE(yes);
  EXPECT_EQ(caption, "Magnora 4");
  wxTEST_DIALOG(yes = AskYesNo("Sure?", nullptr, "Own caption"), gui::ExpectMessageBox(wxID_NO, nullptr, &caption));
  EXPECT_FALSE(yes);
  EXPECT_EQ(caption, "Own caption");
}

TEST_F(MessageDialogs, UntickedStoresMinusOneAndShowsAgain) {
  int answer = 0;
  bool shownTicked = true;
  wxTEST_DIALOG(answer = ShowMessageOnce("PreviewZoomWarning", "Note", "", wxOK | wxICON_WARNING, nullptr, Store()),
                gui::ExpectShowOnce(wxID_OK, false, -1, nullptr, &shownTicked));
  EXPECT_EQ(answer, AnswerOk);
  EXPECT_FALSE(shownTicked);
  EXPECT_EQ(Stored("PreviewZoomWarning"), -1);
  // Shown again; ticking the box now remembers OK for good.
  wxTEST_DIALOG(answer = ShowMessageOnce("PreviewZoomWarning", "Note", "", wxOK | wxICON_WARNING, nullptr, Store()),
                gui::ExpectShowOnce(wxID_OK, true));
  EXPECT_EQ(Stored("PreviewZoomWarning"), AnswerOk);
  // From now on nothing is shown (an unexpected dialog would fail the test).
  EXPECT_EQ(ShowMessageOnce("PreviewZoomWarning", "Note", "", wxOK, nullptr, Store()), AnswerOk);
}

TEST_F(MessageDialogs, StoredValuesAnswerWithoutShowing) {
  const struct {
    long stored;
    int answer;
  } cases[] = {{2, AnswerYes}, {32, AnswerYes}, {8, AnswerNo}, {64, AnswerNo}, {4, AnswerOk}, {77, 77}};
  const wxString path = Store()->GetPath();
  for (const auto& c : cases) {
    Store()->Write("/HiddenDialogs/Sub/Key", c.stored);
    EXPECT_EQ(ShowMessageOnce("Sub/Key", "Question", "", wxYES_NO, nullptr, Store()), c.answer) << c.stored;
  }
  // The store's path is restored afterwards.
  EXPECT_EQ(Store()->GetPath(), path);
}

TEST_F(MessageDialogs, EmptyKeyShowsPlainBoxAndRemembersNothing) {
  int answer = 0;
  wxTEST_DIALOG(answer = ShowMessageOnce("", "Plain", "", wxYES_NO, nullptr, Store()), gui::ExpectMessageBox(wxID_NO));
  EXPECT_EQ(answer, AnswerNo);
  EXPECT_FALSE(Store()->HasGroup("/HiddenDialogs"));
}

TEST_F(MessageDialogs, KeepNoUnrememberedAndRadioChoices) {
  ShowOnceOptions options;
  options.label = "Remember";
  for (const char* choice : {"First", "Second", "Third"}) options.choices.push_back(choice);
  options.keepNoUnremembered = true;
  bool noEnabled = true;
  int answer = 0;
  // Ticked, No is disabled: pressing it is impossible; Yes with the second choice is stored.
  wxTEST_DIALOG(answer = ShowMessageOnce("Choice", "Which?", "", wxYES_NO, nullptr, Store(), &options),
                gui::ExpectShowOnce(wxID_YES, true, 1, &noEnabled));
  EXPECT_FALSE(noEnabled);
  EXPECT_EQ(answer, AnswerYes);
  EXPECT_EQ(options.selection, 1);
  EXPECT_EQ(Stored("Choice"), AnswerYes);

  // No with the box unticked is allowed and stores -1.
  Store()->Write("/HiddenDialogs/Choice", 0L);
  wxTEST_DIALOG(answer = ShowMessageOnce("Choice", "Which?", "", wxYES_NO, nullptr, Store(), &options),
                gui::ExpectShowOnce(wxID_NO, false, -1, &noEnabled));
  EXPECT_TRUE(noEnabled);
  EXPECT_EQ(answer, AnswerNo);
  EXPECT_EQ(Stored("Choice"), -1);
}

TEST_F(MessageDialogs, CancelStoresNothing) {
  ShowOnceOptions options;
  options.label = "Remember";
  int answer = 0;
  wxTEST_DIALOG(answer = ShowMessageOnce("Cancelled", "Go?", "", wxYES_NO | wxCANCEL, nullptr, Store(), &options),
                gui::ExpectShowOnce(wxID_CANCEL, true));
  EXPECT_EQ(answer, AnswerCancel);
  EXPECT_EQ(Stored("Cancelled"), 0);
}

}  // namespace

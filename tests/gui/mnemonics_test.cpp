// Automatic mnemonics: the letter chosen for each label, and the letters of the wizard's
// buttons against those of the current page.
#include <gtest/gtest.h>

#include <wx/button.h>

#include "app/mnemonics.h"
#include "app/wizard.h"
#include "support/gui/guiharness.h"

namespace {

TEST(Mnemonics, LettersForLabels) {
  const struct {
    std::vector<const char*> labels, expected;
    const char* usedBefore;
    const char* assigned;
  } cases[] = {
      // First letters of the words first, then second letters; a non-letter is skipped.
      {{"< Back", "Next >", "Browse..."}, {"< &Back", "&Next >", "B&rowse..."}, "", "BNR"},
      // A label that holds "&" keeps it, its letter is taken, and it is not reported as new.
      {{"Save As", "&Settings"}, {"Save &As", "&Settings"}, "", "A"},
      // Letters in use before are avoided; the word's first occurrence gets the mark.
      {{"Print Print"}, {"P&rint Print"}, "p", "R"},
      // No free letter: unchanged. Empty labels are skipped.
      {{"ab", "", "ba"}, {"ab", "", "ba"}, "AB", ""},
      // A tab part is kept and never looked at.
      {{"Open\tCtrl+O", "Open"}, {"&Open\tCtrl+O", "O&pen"}, "", "OP"},
      // Letters are ASCII only.
      {{"\xc3\x9c"
        "ber"},
       {"\xc3\x9c"
        "&ber"},
       "",
       "B"},
  };
  for (const auto& c : cases) {
    wxArrayString labels;
    for (const char* l : c.labels) labels.push_back(wxString::FromUTF8(l));
    wxString used = c.usedBefore;
    const wxString assigned = AssignMnemonics(labels, used);
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], wxString::FromUTF8(c.expected[i])) << c.labels[0];
    EXPECT_EQ(assigned, c.assigned) << c.labels[0];
  }
}

TEST(Mnemonics, PageLettersAvoidTheWizardButtons) {
  gui::WizardUnderTest wizard;
  EXPECT_EQ(wizard.ButtonLabel(wxID_ABOUT), "&About");
  wizard.Next();  // the image page: Back, Next and the page's Browse button
  EXPECT_EQ(wizard.ButtonLabel(wxID_BACKWARD), "< &Back");
  EXPECT_EQ(wizard.ButtonLabel(wxID_FORWARD), "&Next >");
  EXPECT_EQ(wizard.ButtonLabel(wxID_CANCEL), "Cancel");
  EXPECT_EQ(wizard->FindWindow(6099)->GetLabel(), "B&rowse...");
  EXPECT_EQ(wizard.ButtonLabel(wxID_ABOUT), "&About");  // keeps the letter of the first page
}

TEST(Mnemonics, NoneInJapanese) {
  gui::UseLanguage("ja_JP");
  {
    gui::WizardUnderTest wizard;
    wizard.Next();
    for (int id : {int(wxID_ABOUT), int(wxID_BACKWARD), int(wxID_FORWARD), 6099})
      EXPECT_EQ(wizard->FindWindow(id)->GetLabel().Find('&'), wxNOT_FOUND) << id;
  }
  gui::UseLanguage("en_US");
}

}  // namespace

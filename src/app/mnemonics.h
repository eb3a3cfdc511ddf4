// Keyboard mnemonics added automatically: every button-like control of the wizard and its
// current page gets an "&" before one letter of its label, no letter used twice.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>
#include <vector>

class wxWindow;

// Gives every label that has none a mnemonic: for each label in order, the first free ASCII
// letter found by walking the words' characters column by column (first letters of all words,
// then second letters, ...). `used` holds the letters already taken (upper case) and receives
// the new ones; the letters of labels that already hold "&" count as taken. A tab and what
// follows it (an accelerator) is kept but never looked at. Answers the letters newly assigned.
wxString AssignMnemonics(wxArrayString& labels, wxString& used);

// The button-like controls among `parent`'s children, in the order mnemonics are given: every
// button, check box and static box except those with the OK or Cancel identifier and those in
// `excluded`; of several static boxes that follow each other only the last. With `descend`,
// a window's children come before the window itself.
std::vector<wxWindow*> CollectMnemonicControls(wxWindow* parent, const std::vector<wxWindow*>& excluded, bool descend);

// Assigns mnemonics over the labels of `controls` (starting with the letters in `used`), sets
// every control's label, and answers the letters newly assigned.
wxString ApplyMnemonics(const std::vector<wxWindow*>& controls, wxString used);

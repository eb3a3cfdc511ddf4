// Automatic keyboard mnemonics.
#include "app/mnemonics.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/control.h>
#include <wx/statbox.h>
#include <wx/tglbtn.h>

namespace {

// Only space, tab, CR and LF separate words; any other character stays inside a word.
bool IsBlank(wxUniChar c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words of `text` with their start positions.
void SplitWords(const wxString& text, std::vector<std::pair<size_t, wxString>>& words) {
  // For example, "  Save as" gives (2, "Save") and (7, "as"); leading, trailing and repeated
  // blanks yield no empty words.
  words.clear();
  size_t i = 0;
  while (i < text.length()) {
    while (i < text.length() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.length() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(start, text.Mid(start, i - start));
  }
}

bool IsAsciiUpper(wxUniChar c) {
  return c >= 'A' && c <= 'Z';
}

// The checks use dynamic_cast: wxDynamicCast static_casts the pointer to the asked type before it
// tests the class, which is undefined behaviour for a window of another type.
bool IsMnemonicControl(wxWindow* w) {
  return dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxStaticBox*>(w) ||
         dynamic_cast<wxToggleButton*>(w);
}

// With `descend`, a child's subtree is collected before the child itself. An excluded window is
// skipped together with its whole subtree.
void Collect(wxWindow* parent, const std::vector<wxWindow*>& excluded, bool descend, std::vector<wxWindow*>& out) {
  for (wxWindow* child : parent->GetChildren()) {
    if (std::find(excluded.begin(), excluded.end(), child) != excluded.end()) continue;
    if (descend) Collect(child, excluded, descend, out);
    // Top-level windows are not collected themselves, but with `descend` their children already
    // were.
    if (child->IsTopLevel() || !IsMnemonicControl(child)) continue;
    if (child->GetId() == wxID_OK || child->GetId() == wxID_CANCEL) continue;
    // A run of static boxes gives only its last one.
    if (dynamic_cast<wxStaticBox*>(child) && !out.empty() && dynamic_cast<wxStaticBox*>(out.back()))
      out.back() = child;
    else
      out.push_back(child);
  }
}

}  // namespace

wxString AssignMnemonics(wxArrayString& labels, wxString& used) {
  // Letters already marked in a label are taken.
  for (const wxString& label : labels) {
    // Only the first "&" before the tab counts, and the character after it is taken whatever it
    // is; a "&" in the last position adds nothing.
    const wxString text = label.BeforeFirst('\t');
    for (size_t i = 0; i + 1 < text.length(); ++i) {
      if (text[i] != '&') continue;
      used += text[i + 1];
      break;
    }
  }
  used.MakeUpper();

  wxString assigned;
  std::vector<std::pair<size_t, wxString>> words;
  for (wxString& label : labels) {
    const int tab = label.Find('\t');
    wxString text = tab == wxNOT_FOUND ? label : label.Left(size_t(tab));
    const wxString rest = tab == wxNOT_FOUND ? wxString() : label.Mid(size_t(tab));
    // A label that already holds any "&" keeps it and gets no new mark; empty labels are skipped.
    if (text.empty() || text.Find('&') != wxNOT_FOUND) continue;
    SplitWords(text, words);
    size_t longest = 0;
    for (const auto& word : words) longest = std::max(longest, word.second.length());
    bool done = false;
    for (size_t j = 0; j < longest && !done; ++j) {
      for (const auto& word : words) {
        if (j >= word.second.length()) continue;
        // Characters are compared in upper case and only A to Z qualify. For example, with "S"
        // taken, "Save as" first tries S (taken), then the a of "as", giving "Save &as".
        const wxUniChar c = wxString(word.second[j]).Upper()[0];
        if (!IsAsciiUpper(c) || used.Find(c) != wxNOT_FOUND) continue;
        // The first occurrence of that word in the label gets the mark.
        const size_t at = size_t(text.Find(word.second)) + j;
        text.insert(at, "&");
        used += c;
        assigned += c;
        done = true;
        break;
      }
    }
    label = text + rest;
  }
  return assigned;
}

std::vector<wxWindow*> CollectMnemonicControls(wxWindow* parent, const std::vector<wxWindow*>& excluded, bool descend) {
  std::vector<wxWindow*> out;
  if (parent) Collect(parent, excluded, descend, out);
  return out;
}

wxString ApplyMnemonics(const std::vector<wxWindow*>& controls, wxString used) {
  wxArrayString labels;
  for (wxWindow* control : controls) labels.push_back(control->GetLabel());
  const wxString assigned = AssignMnemonics(labels, used);
  for (size_t i = 0; i < controls.size(); ++i)
    if (controls[i]->GetLabel() != labels[i]) controls[i]->SetLabel(labels[i]);
  return assigned;
}

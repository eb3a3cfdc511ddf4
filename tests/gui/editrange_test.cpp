// The numeric field with arrows: layout, value and notification rules, parsing, the keys
// (steps with Shift/Control/Alt, Escape, Tab, space), typing and reformatting on focus loss, the
// arrows, and the unit choices of the print page.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/editrange.h"
#include "resize/sizeunits.h"
#include "support/gui/guiharness.h"

// Readable texts in failure messages.
void PrintTo(const wxString& text, std::ostream* out) {
  *out << '"' << text.utf8_str() << '"';
}

namespace {

// Takes every change itself, so that no event is sent.
class QuietRange : public kdEditRange {
public:
  using kdEditRange::kdEditRange;
  int handled = 0;
  bool HandleValueChanged() override {
    ++handled;
    return true;
  }
};

struct Change {
  wxObject* source;
  int id;
  double value;
};

// A modeless dialog: a plain text field, a pixel field, a print field, a button, and Cancel.
// The dialog records every value-changed event that reaches it and every press of Cancel.
class EditRangeTest : public ::testing::Test {
protected:
  void SetUp() override {
    dialog = new wxDialog(nullptr, wxID_ANY, "EditRange");
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    before = new wxTextCtrl(dialog, wxID_ANY, "before");
    pixels = new SizeCtrl(dialog, false, SizeCtrl::Width);
    print = new SizeCtrl(dialog, true, SizeCtrl::Height);
    after = new wxButton(dialog, wxID_ANY, "After");
    wxButton* cancel = new wxButton(dialog, wxID_CANCEL, "Cancel");
    for (wxWindow* window :
         {static_cast<wxWindow*>(before), static_cast<wxWindow*>(pixels), static_cast<wxWindow*>(print),
          static_cast<wxWindow*>(after), static_cast<wxWindow*>(cancel)})
      sizer->Add(window, wxSizerFlags().Expand().Border(wxALL, 4));
    dialog->SetSizerAndFit(sizer);
    dialog->Bind(kdEVT_EDITRANGE_CHANGED, [this](wxCommandEvent& event) {
      auto* control = dynamic_cast<kdEditRange*>(event.GetEventObject());
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(event.GetString(), wxString::FromCDouble(control->GetValue()));
      changes.push_back({event.GetEventObject(), event.GetId(), control->GetValue()});
    });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++cancels; });
    dialog->Show();
    gui::Settle();
  }
  void TearDown() override {
    dialog->Destroy();
    gui::Settle();
  }

  static bool Focus(wxWindow* window) {
    window->SetFocus();
    return gui::WaitFor([&] { return wxWindow::FindFocus() == window; });
  }
  // Values reported by `control`, in order.
  std::vector<double> ChangesOf(kdEditRange* control) const {
    std::vector<double> values;
    for (const Change& change : changes) {
      if (change.source != control) continue;
      EXPECT_EQ(change.id, control->GetId());
      values.push_back(change.value);
    }
    return values;
  }

  wxDialog* dialog = nullptr;
  wxTextCtrl* before = nullptr;
  SizeCtrl* pixels = nullptr;
  SizeCtrl* print = nullptr;
  wxButton* after = nullptr;
  std::vector<Change> changes;
  int cancels = 0;
  wxUIActionSimulator sim;
};

TEST_F(EditRangeTest, BuiltWithTheFieldAndTheArrowsSideBySide) {
  EXPECT_EQ(pixels->GetName(), "panel");
  EXPECT_EQ(pixels->GetEdit()->GetName(), "text");
  EXPECT_EQ(pixels->GetEdit()->GetParent(), pixels);
  EXPECT_EQ(pixels->GetSpin()->GetParent(), pixels);
  EXPECT_TRUE(pixels->GetSpin()->HasFlag(wxSP_VERTICAL));

  // The initial 0 is clamped into each range, without an event.
  EXPECT_EQ(pixels->GetMinimum(), 1);
  EXPECT_EQ(pixels->GetMaximum(), 30000);
  EXPECT_EQ(pixels->GetValue(), 1);
  EXPECT_EQ(pixels->GetEdit()->GetValue(), "1");
  EXPECT_EQ(print->GetMinimum(), 0.01);
  EXPECT_EQ(print->GetMaximum(), 30000);
  EXPECT_EQ(print->GetValue(), 0.01);
  EXPECT_EQ(print->GetEdit()->GetValue(), "0.01");
  EXPECT_TRUE(print->ShowsPrintUnits());
  EXPECT_EQ(print->GetDimension(), SizeCtrl::Height);
  EXPECT_TRUE(changes.empty());

  // The field is at least as wide as "####.####", the arrows sit to its right, at least as tall
  // as the field (the theme may need more) and centred on it, and both lie inside the panel.
  pixels->SetValueAndShow(false, 29999);
  print->SetValueAndShow(false, 1234.5678);
  for (kdEditRange* control : {static_cast<kdEditRange*>(pixels), static_cast<kdEditRange*>(print)}) {
    const wxRect edit = control->GetEdit()->GetRect(), spin = control->GetSpin()->GetRect();
    const wxRect inside(control->GetClientSize());
    EXPECT_GE(edit.width, control->GetTextExtent("####.####").x);
    EXPECT_GE(spin.x, edit.GetRight());
    EXPECT_GE(spin.height, edit.height);
    EXPECT_NEAR(spin.y + spin.height / 2.0, edit.y + edit.height / 2.0, 1);
    EXPECT_TRUE(inside.Contains(edit)) << edit.x << "," << edit.y << " " << edit.width << "x" << edit.height;
    EXPECT_TRUE(inside.Contains(spin)) << spin.x << "," << spin.y << " " << spin.width << "x" << spin.height;
  }
  EXPECT_TRUE(gui::SaveScreenshot(dialog, "editrange"));
}

TEST_F(EditRangeTest, SetValueClampsAndNotifiesOnlyChanges) {
  pixels->SetValue(true, 500);
  pixels->SetValue(true, 500);      // unchanged: nothing
  pixels->SetValue(false, 600);     // no notification asked
  pixels->SetValue(true, 99999);    // held at the maximum
  pixels->SetValue(true, 30000.5);  // still the maximum: nothing
  pixels->SetValue(true, -3);       // held at the minimum
  EXPECT_EQ(ChangesOf(pixels), (std::vector<double>{500, 30000, 1}));
  EXPECT_EQ(pixels->GetValue(), 1);
  // SetValue alone leaves the text as it was.
  EXPECT_EQ(pixels->GetEdit()->GetValue(), "1");
  pixels->SetValue(false, 77);
  EXPECT_EQ(pixels->GetEdit()->GetValue(), "1");

  // A narrower range pulls the value in and shows it, silently.
  changes.clear();
  pixels->SetValueAndShow(false, 900);
  pixels->SetRange(10, 100);
  EXPECT_EQ(pixels->GetValue(), 100);
  EXPECT_EQ(pixels->GetEdit()->GetValue(), "100");
  EXPECT_TRUE(changes.empty());

  // HandleValueChanged taking the change suppresses the event; the value is still stored.
  QuietRange quiet(dialog, 4711, 0, 0, 2, 5, 0, 10, 1);
  EXPECT_EQ(quiet.GetEdit()->GetValue(), "5");
  EXPECT_EQ(quiet.handled, 0);  // the initial value is no user change
  quiet.SetValue(true, 7);
  quiet.SetValue(true, 7);
  EXPECT_EQ(quiet.GetValue(), 7);
  EXPECT_EQ(quiet.handled, 1);
  EXPECT_TRUE(changes.empty());
}

// What is shown follows the format, and showing it is never read back as typing: the print
// field keeps 12.34567 though it shows four decimals.
TEST_F(EditRangeTest, ShownInTheFieldsFormat) {
  const struct {
    bool printUnits;
    double value;
    const char* shown;
  } cases[] = {
      {false, 12.6, "13"},         {false, 30000, "30000"}, {true, 12.5, "12.50"},
      {true, 12.34567, "12.3457"}, {true, 3, "3.00"},       {true, 0.001, "0.01"},
  };
  for (const auto& c : cases) {
    SizeCtrl* control = c.printUnits ? print : pixels;
    control->SetValueAndShow(false, c.value);
    gui::Settle();
    EXPECT_EQ(control->GetEdit()->GetValue(), c.shown) << c.value;
    EXPECT_EQ(control->GetValue(), std::max(c.value, control->GetMinimum())) << c.value;
  }
  EXPECT_TRUE(changes.empty());

  // A changed format takes effect when the value is shown next.
  print->SetFormat(3, 0, 2);
  print->ShowValue();
  EXPECT_EQ(print->GetEdit()->GetValue(), "000.01");
}

TEST(EditRangeParse, NumberForms) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},
      {"1,5", true, 1.5},
      {"1\xd9\xab"
       "5",
       true, 1.5},  // U+066B
      {" 7 ", true, 7},
      {"-2", true, -2},
      {"1e3", true, 1000},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"12abc", false, 0},
      {"1.2.3", false, 0},
      {"1,234.5", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
  };
  for (const auto& c : cases) {
    double value = -99;
    EXPECT_EQ(kdEditRange::ParseNumber(wxString::FromUTF8(c.text), value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;  // untouched on failure
  }
}

// Each key, from 1000 with a step of 1; consumed keys step, shown at once, and notify.
TEST_F(EditRangeTest, ArrowAndPageKeysStepWithModifiers) {
  const struct {
    int key;
    int modifiers;
    double start, expected;
  } cases[] = {
      {WXK_UP, wxMOD_NONE, 1000, 1001},
      {WXK_DOWN, wxMOD_NONE, 1000, 999},
      {WXK_UP, wxMOD_SHIFT, 1000, 1002},
      {WXK_UP, wxMOD_CONTROL, 1000, 1010},
      {WXK_UP, wxMOD_SHIFT | wxMOD_CONTROL, 1000, 1020},
      {WXK_DOWN, wxMOD_ALT, 1000, 900},
      {WXK_PAGEUP, wxMOD_NONE, 1000, 1010},
      {WXK_PAGEDOWN, wxMOD_NONE, 1000, 990},
      {WXK_PAGEDOWN, wxMOD_CONTROL, 1000, 900},
      {WXK_PAGEUP, wxMOD_ALT, 1000, 2000},
      {WXK_PAGEUP, wxMOD_SHIFT | wxMOD_CONTROL | wxMOD_ALT, 1000, 21000},
      {WXK_PAGEUP, wxMOD_SHIFT | wxMOD_CONTROL | wxMOD_ALT, 20000, 30000},  // held at the maximum
      {WXK_PAGEDOWN, wxMOD_SHIFT | wxMOD_ALT, 1000, 1},                     // held at the minimum
  };
  Edit* edit = pixels->GetEdit();
  ASSERT_TRUE(Focus(edit));
  for (const auto& c : cases) {
    pixels->SetValueAndShow(false, c.start);
    changes.clear();
    sim.Char(c.key, c.modifiers);
    EXPECT_TRUE(gui::WaitFor([&] { return pixels->GetValue() == c.expected; }))
        << c.key << "/" << c.modifiers << " gave " << pixels->GetValue();
    EXPECT_EQ(edit->GetValue(), FormatNumber(0, 0, 0, c.expected));
    EXPECT_EQ(ChangesOf(pixels), std::vector<double>{c.expected}) << c.key << "/" << c.modifiers;
  }
  // The steps follow the control's step and the print field's decimals.
  print->SetStep(0.25);
  print->SetValueAndShow(false, 2);
  ASSERT_TRUE(Focus(print->GetEdit()));
  sim.Char(WXK_UP, wxMOD_SHIFT);
  EXPECT_TRUE(gui::WaitFor([&] { return print->GetEdit()->GetValue() == "2.50"; }));
  EXPECT_EQ(print->GetValue(), 2.5);
}

// Typing is parsed at every character and the text is left as typed; leaving the field
// reformats it.
TEST_F(EditRangeTest, TypingNotifiesAtEachCharacterAndFocusLossReformats) {
  const struct {
    bool printUnits;
    const char* typed;
    std::vector<double> reported;
    const char* reformatted;
  } cases[] = {
      {false, "6000", {6, 60, 600, 6000}, "6000"},
      {false, "40000", {4, 40, 400, 4000, 30000}, "30000"},  // held at the maximum
      {false, "0042", {4, 42}, "42"},                        // "0" and "00" are held at the minimum, 1 already
      {true, "2,5", {2, 2.5}, "2.50"},
      {true, "12.600", {12, 12.6}, "12.60"},  // "1" is the value already
  };
  for (const auto& c : cases) {
    SizeCtrl* control = c.printUnits ? print : pixels;
    control->SetValueAndShow(false, 1);
    changes.clear();
    ASSERT_TRUE(Focus(control->GetEdit()));
    control->GetEdit()->SelectAll();
    sim.Text(c.typed);
    ASSERT_TRUE(gui::WaitFor([&] { return control->GetEdit()->GetValue() == c.typed; }))
        << c.typed << " shows " << control->GetEdit()->GetValue();
    gui::Settle();
    EXPECT_EQ(control->GetEdit()->GetValue(), c.typed);
    EXPECT_EQ(ChangesOf(control), c.reported) << c.typed;
    ASSERT_TRUE(Focus(after));
    EXPECT_TRUE(gui::WaitFor([&] { return control->GetEdit()->GetValue() == c.reformatted; }))
        << c.typed << " shows " << control->GetEdit()->GetValue();
    EXPECT_EQ(control->GetValue(), c.reported.back());
  }
}

// Escape throws away what was typed, stays in the field and does not cancel the dialog.
TEST_F(EditRangeTest, EscapeRestoresTheValue) {
  pixels->SetValueAndShow(false, 250);
  Edit* edit = pixels->GetEdit();
  ASSERT_TRUE(Focus(edit));
  edit->SetInsertionPointEnd();
  sim.Text("x9");
  ASSERT_TRUE(gui::WaitFor([&] { return edit->GetValue() == "250x9"; }));
  EXPECT_EQ(pixels->GetValue(), 250);  // not a number: ignored
  sim.Char(WXK_ESCAPE);
  EXPECT_TRUE(gui::WaitFor([&] { return edit->GetValue() == "250"; }));
  gui::Settle();
  EXPECT_EQ(cancels, 0);
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(wxWindow::FindFocus(), edit);
  EXPECT_TRUE(changes.empty());
}

TEST_F(EditRangeTest, SpaceNeverReachesTheField) {
  pixels->SetValueAndShow(false, 12);
  Edit* edit = pixels->GetEdit();
  ASSERT_TRUE(Focus(edit));
  edit->SetInsertionPointEnd();
  sim.Char(' ');
  sim.Char(WXK_SPACE, wxMOD_SHIFT);
  sim.Text("3");
  EXPECT_TRUE(gui::WaitFor([&] { return edit->GetValue() == "123"; })) << edit->GetValue();
  EXPECT_EQ(pixels->GetValue(), 123);
}

// Tab leaves the whole control (the arrows take no keyboard focus), Shift+Tab goes back.
TEST_F(EditRangeTest, TabMovesPastTheArrows) {
  ASSERT_TRUE(Focus(pixels->GetEdit()));
  sim.Char(WXK_TAB);
  EXPECT_TRUE(gui::WaitFor([&] { return wxWindow::FindFocus() == print->GetEdit(); }));
  sim.Char(WXK_TAB);
  EXPECT_TRUE(gui::WaitFor([&] { return wxWindow::FindFocus() == after; }));
  sim.Char(WXK_TAB, wxMOD_SHIFT);
  EXPECT_TRUE(gui::WaitFor([&] { return wxWindow::FindFocus() == print->GetEdit(); }));
  sim.Char(WXK_TAB, wxMOD_SHIFT);
  EXPECT_TRUE(gui::WaitFor([&] { return wxWindow::FindFocus() == pixels->GetEdit(); }));
  sim.Char(WXK_TAB, wxMOD_SHIFT);
  EXPECT_TRUE(gui::WaitFor([&] { return wxWindow::FindFocus() == before; }));
  // The keys moved the focus without changing any text.
  EXPECT_EQ(pixels->GetEdit()->GetValue(), "1");
  EXPECT_EQ(print->GetEdit()->GetValue(), "0.01");
}

// The arrows step by the control's step and keep their own position.
TEST_F(EditRangeTest, ArrowsStepTheValue) {
  Spin* spin = print->GetSpin();
  print->SetStep(0.25);
  print->SetValueAndShow(false, 0.5);
  const auto press = [&](wxEventType type) {
    wxSpinEvent event(type, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(spin->GetValue() + (type == wxEVT_SPIN_UP ? 1 : -1));
    spin->ProcessWindowEvent(event);
    EXPECT_FALSE(event.IsAllowed());  // the arrows' position is not to move
  };
  press(wxEVT_SPIN_UP);
  press(wxEVT_SPIN_UP);
  EXPECT_EQ(print->GetValue(), 1);
  EXPECT_EQ(print->GetEdit()->GetValue(), "1.00");
  for (int i = 0; i < 4; ++i) press(wxEVT_SPIN_DOWN);
  press(wxEVT_SPIN_DOWN);  // held at the minimum: no event
  EXPECT_EQ(print->GetValue(), 0.01);
  EXPECT_EQ(print->GetEdit()->GetValue(), "0.01");
  EXPECT_EQ(ChangesOf(print), (std::vector<double>{0.75, 1, 0.75, 0.5, 0.25, 0.01}));
  EXPECT_EQ(spin->GetValue(), 0);

  // Real clicks: the theme lays the two arrows out side by side ("-" "+") or one above the
  // other ("+" over "-"); the arrows' own position stays put, so they never wrap.
  const wxRect r = spin->GetScreenRect();
  const bool sideBySide = r.width > r.height;
  const wxPoint plus =
      sideBySide ? wxPoint(r.x + r.width * 3 / 4, r.y + r.height / 2) : wxPoint(r.x + r.width / 2, r.y + r.height / 4);
  const wxPoint minus =
      sideBySide ? wxPoint(r.x + r.width / 4, r.y + r.height / 2) : wxPoint(r.x + r.width / 2, r.y + r.height * 3 / 4);
  print->SetValueAndShow(false, 10);
  changes.clear();
  for (const wxPoint& at : {plus, plus, plus, minus}) {
    const size_t before = changes.size();
    sim.MouseMove(at);
    sim.MouseClick();
    EXPECT_TRUE(gui::WaitFor([&] { return changes.size() > before; }));
    gui::Settle();
  }
  EXPECT_EQ(ChangesOf(print), (std::vector<double>{10.25, 10.5, 10.75, 10.5}));
  EXPECT_EQ(print->GetEdit()->GetValue(), "10.50");
  EXPECT_EQ(spin->GetValue(), 0);
}

TEST_F(EditRangeTest, UnitChoiceListsTheCategory) {
  const struct {
    int category;
    bool withPercent;
    std::vector<const char*> names;
    int selection;
  } cases[] = {
      {CategoryPixel, false, {"pixels"}, 0},
      {CategoryPixel, true, {"pixels", "percent"}, 0},
      {CategoryLength, false, {"mm", "cm", "inch", "pica", "point"}, 2},
      {CategoryLength, true, {"mm", "cm", "inch", "pica", "point", "percent"}, 2},
      {CategoryResolution, false, {"dots per inch", "dots per cm"}, 0},
      {CategoryResolution, true, {"dots per inch", "dots per cm", "percent"}, 0},
  };
  for (const auto& c : cases) {
    wxChoice* choice = MakeUnitChoice(dialog, c.category, c.withPercent);
    wxArrayString expected;
    for (const char* name : c.names) expected.push_back(name);
    EXPECT_EQ(choice->GetStrings(), expected) << c.category << c.withPercent;
    EXPECT_EQ(choice->GetSelection(), c.selection) << c.category << c.withPercent;
    EXPECT_EQ(GetChoiceUnit(choice, c.category), DefaultUnit(c.category));
    choice->Destroy();
  }
}

TEST_F(EditRangeTest, UnitChoiceReadAndSet) {
  wxChoice* length = MakeUnitChoice(dialog, CategoryLength, false);
  wxChoice* lengthPercent = MakeUnitChoice(dialog, CategoryLength, true);
  wxChoice* resolution = MakeUnitChoice(dialog, CategoryResolution, true);

  // Set, then read back: units of another category become the default, UnitNone clears.
  const struct {
    wxChoice* choice;
    int category;
    int unit;
    int selection;
    int read;
  } cases[] = {
      {length, CategoryLength, UnitCentimetre, 1, UnitCentimetre},
      {length, CategoryLength, UnitPoint, 4, UnitPoint},
      {length, CategoryLength, UnitNone, wxNOT_FOUND, UnitNone},
      {length, CategoryLength, UnitDpi, 2, UnitInch},
      {length, CategoryLength, UnitPixels, 2, UnitInch},
      {length, CategoryLength, UnitPrintPercent, 2, UnitInch},  // not listed here
      {lengthPercent, CategoryLength, UnitPrintPercent, 5, UnitPrintPercent},
      {lengthPercent, CategoryLength, UnitMillimetre, 0, UnitMillimetre},
      {resolution, CategoryResolution, UnitDpcm, 1, UnitDpcm},
      {resolution, CategoryResolution, UnitResolutionPercent, 2, UnitResolutionPercent},
      {resolution, CategoryResolution, UnitPercent, 0, UnitDpi},
      {resolution, CategoryResolution, UnitNone, wxNOT_FOUND, UnitNone},
  };
  for (const auto& c : cases) {
    SetChoiceUnit(c.choice, c.unit, c.category);
    EXPECT_EQ(c.choice->GetSelection(), c.selection) << c.category << " " << c.unit;
    EXPECT_EQ(GetChoiceUnit(c.choice, c.category), c.read) << c.category << " " << c.unit;
  }

  // An entry past the last unit reads as the category's default.
  resolution->Append("extra");
  resolution->SetSelection(3);
  EXPECT_EQ(GetChoiceUnit(resolution, CategoryResolution), UnitDpi);
}

}  // namespace

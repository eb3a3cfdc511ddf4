#include "app/editrange.h"

#include <cmath>

#include <wx/choice.h>
#include <wx/sizer.h>

#include "resize/sizeunits.h"

wxDEFINE_EVENT(kdEVT_EDITRANGE_CHANGED, wxCommandEvent);

namespace {

// The arrows never reach their limits: every step is vetoed, so the position stays here.
const int kSpinRange = 1000;

// The first unit of a category in unit order, or UnitNone for a category without units.
SizeUnit FirstUnit(int category) {
  for (SizeUnit unit = 0; unit < UnitNone; ++unit)
    if (UnitCategory(unit) == category) return unit;
  return UnitNone;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Edit

Edit::Edit(kdEditRange* owner, wxWindowID id)
    : wxTextCtrl(owner, id, wxEmptyString, wxDefaultPosition, wxSize(owner->GetTextExtent("####.####").x, -1), 0,
                 wxDefaultValidator, "text"),
      m_owner(owner) {
  Bind(wxEVT_CHAR_HOOK, &Edit::OnCharHook, this);
  Bind(wxEVT_KEY_DOWN, &Edit::OnKeyDown, this);
  Bind(wxEVT_CHAR, &Edit::OnChar, this);
}

// A dialog takes Escape at this stage, before any key-down, to close itself; in the field Escape
// belongs to the field, so it is handled here and goes no further.
void Edit::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE && m_owner->HandleKey(event)) return;
  event.Skip();
}

void Edit::OnKeyDown(wxKeyEvent& event) {
  if (!m_owner->HandleKey(event)) event.Skip();
}

// A space is never part of a number; it is dropped here as well, in case it arrives as a
// character without its key-down.
void Edit::OnChar(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_SPACE || event.GetUnicodeKey() == ' ') return;
  event.Skip();
}

// ---------------------------------------------------------------------------------------------
// Spin

Spin::Spin(kdEditRange* owner, wxWindowID id, const wxSize& size)
    : wxSpinButton(owner, id, wxDefaultPosition, size, wxSP_VERTICAL | wxSP_ARROW_KEYS | wxSP_WRAP) {
  SetRange(-kSpinRange, kSpinRange);
  SetValue(0);
  // The keyboard steps the value in the text field; Tab passes the arrows by.
  DisableFocusFromKeyboard();
}

// ---------------------------------------------------------------------------------------------
// kdEditRange

kdEditRange::kdEditRange(wxWindow* parent, wxWindowID id, int integerDigits, int minDecimals, int maxDecimals,
                         double value, double minimum, double maximum, double step)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_minimum(minimum),
      m_maximum(maximum),
      m_step(step),
      m_integerDigits(integerDigits),
      m_minDecimals(minDecimals),
      m_maxDecimals(maxDecimals) {
  m_edit = new Edit(this, wxID_ANY);
  // The arrows are as tall as the text field, unless the theme cannot draw them that small
  // (GTK's spin buttons need more height than its text fields).
  m_spin = new Spin(this, wxID_ANY, wxDefaultSize);
  if (m_spin->GetBestSize().y < m_edit->GetSize().y) m_spin->SetMinSize(wxSize(-1, m_edit->GetSize().y));

  wxBoxSizer* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(m_edit, wxSizerFlags(1).CentreVertical().Border(wxALL, FromDIP(4)));
  sizer->Add(m_spin, wxSizerFlags().CentreVertical().Border(wxRIGHT, FromDIP(2)));
  SetSizerAndFit(sizer);

  m_edit->Bind(wxEVT_TEXT, &kdEditRange::OnText, this);
  m_edit->Bind(wxEVT_KILL_FOCUS, &kdEditRange::OnKillFocus, this);
  m_spin->Bind(wxEVT_SPIN_UP, &kdEditRange::OnSpinUp, this);
  m_spin->Bind(wxEVT_SPIN_DOWN, &kdEditRange::OnSpinDown, this);

  SetValueAndShow(false, value);
}

void kdEditRange::SetRange(double minimum, double maximum) {
  m_minimum = minimum;
  m_maximum = maximum;
  if (m_value < m_minimum || m_value > m_maximum) SetValueAndShow(false, m_value);
}

void kdEditRange::SetFormat(int integerDigits, int minDecimals, int maxDecimals) {
  m_integerDigits = integerDigits;
  m_minDecimals = minDecimals;
  m_maxDecimals = maxDecimals;
}

void kdEditRange::SetValue(bool notify, double x) {
  // Written so that a value that is not a number ends at the minimum.
  if (!(x >= m_minimum))
    x = m_minimum;
  else if (x > m_maximum)
    x = m_maximum;
  if (x == m_value) return;
  m_value = x;
  if (!notify || HandleValueChanged()) return;
  wxCommandEvent event(kdEVT_EDITRANGE_CHANGED, GetId());
  event.SetEventObject(this);
  event.SetString(wxString::FromCDouble(m_value));
  ProcessWindowEvent(event);
}

void kdEditRange::SetValueAndShow(bool notify, double x) {
  SetValue(notify, x);
  ShowValue();
}

void kdEditRange::ShowValue() {
  const wxString text = FormatNumber(m_integerDigits, m_minDecimals, m_maxDecimals, m_value);
  if (m_edit->GetValue() == text) return;
  m_writing = true;
  m_edit->ChangeValue(text);
  m_writing = false;
}

bool kdEditRange::ParseNumber(const wxString& text, double& value) {
  wxString number = text;
  number.Trim(true).Trim(false);
  if (number.empty()) return false;
  double parsed = 0;
  if (!number.ToDouble(&parsed)) {
    number.Replace(",", ".");
    number.Replace(wxString(wxUniChar(0x066B)), ".");
    if (!number.ToCDouble(&parsed)) return false;
  }
  // "inf" and "nan" convert, but are no size.
  if (!std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool kdEditRange::HandleKey(const wxKeyEvent& event) {
  double factor = 1;
  if (event.ShiftDown()) factor *= 2;
  if (event.ControlDown()) factor *= 10;
  if (event.AltDown()) factor *= 100;
  const double step = factor * m_step;

  switch (event.GetKeyCode()) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
      SetValueAndShow(true, m_value + step);
      return true;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      SetValueAndShow(true, m_value - step);
      return true;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
      SetValueAndShow(true, m_value + 10 * step);
      return true;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
      SetValueAndShow(true, m_value - 10 * step);
      return true;
    case WXK_ESCAPE:
      ShowValue();
      return true;
    case WXK_TAB:
    case WXK_NUMPAD_TAB: {
      if (event.AltDown()) return false;
      // Onwards from the whole control, so that the arrows are passed by.
      int flags = wxNavigationKeyEvent::FromTab;
      flags |= event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward;
      if (event.ControlDown()) flags |= wxNavigationKeyEvent::WinChange;
      return Navigate(flags);
    }
    case WXK_SPACE:
    case WXK_NUMPAD_SPACE:
      return true;
    default:
      return false;
  }
}

void kdEditRange::OnText(wxCommandEvent&) {
  // The field's own text events end here: the control reports kdEVT_EDITRANGE_CHANGED instead.
  if (m_writing) return;
  double value = 0;
  if (ParseNumber(m_edit->GetValue(), value)) SetValue(true, value);
}

void kdEditRange::OnKillFocus(wxFocusEvent& event) {
  ShowValue();
  event.Skip();
}

// The value steps, and the veto keeps the arrows' own position where it was.
void kdEditRange::OnSpinUp(wxSpinEvent& event) {
  SetValueAndShow(true, m_value + m_step);
  event.Veto();
}

void kdEditRange::OnSpinDown(wxSpinEvent& event) {
  SetValueAndShow(true, m_value - m_step);
  event.Veto();
}

// ---------------------------------------------------------------------------------------------
// SizeCtrl

SizeCtrl::SizeCtrl(wxWindow* page, bool printUnits, Dimension dimension)
    : kdEditRange(page, wxID_ANY, 0, printUnits ? 2 : 0, printUnits ? 4 : 0, 0, printUnits ? 0.01 : kMinOutputSide,
                  kMaxOutputSide, 1),
      m_dimension(dimension),
      m_printUnits(printUnits) {}

// ---------------------------------------------------------------------------------------------
// Unit choices

wxChoice* MakeUnitChoice(wxWindow* parent, int category, bool withPercent) {
  wxChoice* choice = new wxChoice(parent, wxID_ANY);
  const SizeUnit selected = DefaultUnit(category);
  for (SizeUnit unit = 0; unit < UnitNone; ++unit) {
    if (UnitCategory(unit) != category || (IsPercentUnit(unit) && !withPercent)) continue;
    const int index = choice->Append(UnitName(unit, false));
    if (unit == selected) choice->SetSelection(index);
  }
  return choice;
}

int GetChoiceUnit(wxChoice* choice, int category) {
  const int selection = choice->GetSelection();
  if (selection == wxNOT_FOUND) return UnitNone;
  const SizeUnit unit = FirstUnit(category) + selection;
  return UnitCategory(unit) == category ? unit : DefaultUnit(category);
}

void SetChoiceUnit(wxChoice* choice, int unit, int category) {
  int selection = wxNOT_FOUND;
  if (unit != UnitNone) {
    if (UnitCategory(unit) != category) unit = DefaultUnit(category);
    selection = unit - FirstUnit(category);
    const int count = static_cast<int>(choice->GetCount());
    // A percent unit the choice does not list.
    if (selection < 0 || selection >= count) selection = DefaultUnit(category) - FirstUnit(category);
    if (selection < 0 || selection >= count) selection = wxNOT_FOUND;
  }
  if (choice->GetSelection() != selection) choice->SetSelection(selection);
}

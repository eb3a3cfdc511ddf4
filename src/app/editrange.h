// The numeric field with spin arrows used for the output size: typing is parsed as it happens
// (with the locale's decimal separator, or "," / the Arabic decimal separator), the text is
// reformatted when the field loses the focus or on Escape, and the arrow and page keys step the
// value (Shift x2, Control x10, Alt x100).
#pragma once

#include <wx/panel.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

// Sent by kdEditRange when the user changed its value (event object: the control; the event's
// string holds the new value in C-locale notation).
wxDECLARE_EVENT(kdEVT_EDITRANGE_CHANGED, wxCommandEvent);

class kdEditRange;

// The text part: hands its keys to the owning kdEditRange first.
class Edit : public wxTextCtrl {
public:
  Edit(kdEditRange* owner, wxWindowID id);

private:
  void OnCharHook(wxKeyEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnChar(wxKeyEvent& event);
  kdEditRange* m_owner;
};

// The arrows.
class Spin : public wxSpinButton {
public:
  Spin(kdEditRange* owner, wxWindowID id, const wxSize& size);
};

class kdEditRange : public wxPanel {
public:
  kdEditRange(wxWindow* parent, wxWindowID id, int integerDigits, int minDecimals, int maxDecimals, double value,
              double minimum, double maximum, double step);

  // A value outside the new range is clamped into it (without notification) and shown.
  void SetRange(double minimum, double maximum);
  void SetStep(double step) { m_step = step; }
  // Takes effect at the next ShowValue.
  void SetFormat(int integerDigits, int minDecimals, int maxDecimals);
  double GetValue() const { return m_value; }
  double GetMinimum() const { return m_minimum; }
  double GetMaximum() const { return m_maximum; }

  // Clamps x to the range and stores it when it differs from the value; with notify the
  // value-changed event is sent (unless HandleValueChanged takes it).
  void SetValue(bool notify, double x);
  // SetValue, then shows the value in the text field.
  void SetValueAndShow(bool notify, double x);
  // Writes the value into the text field, formatted (FormatNumber).
  void ShowValue();

  Edit* GetEdit() const { return m_edit; }
  Spin* GetSpin() const { return m_spin; }

  // Called when the user changed the value; true suppresses the value-changed event.
  virtual bool HandleValueChanged() { return false; }

  // Parses typed text: the locale's conversion of the whole text, else with every "," and
  // "\u066B" read as "."; false when neither works.
  static bool ParseNumber(const wxString& text, double& value);

  // Key handling of the text field; answers whether the key was consumed.
  bool HandleKey(const wxKeyEvent& event);

private:
  void OnText(wxCommandEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnSpinUp(wxSpinEvent& event);
  void OnSpinDown(wxSpinEvent& event);

  Edit* m_edit = nullptr;
  Spin* m_spin = nullptr;
  double m_value = -1;
  double m_minimum = 0;
  double m_maximum = 0;
  double m_step = 1;
  int m_integerDigits = 0;
  int m_minDecimals = 0;
  int m_maxDecimals = 0;
  bool m_writing = false;
};

// A width or height field of the size pages: whole pixels 1 ... 30000, or a print length
// 0.01 ... 30000 shown with two to four decimals.
class SizeCtrl : public kdEditRange {
public:
  enum Dimension { Width = 0, Height = 1 };
  SizeCtrl(wxWindow* page, bool printUnits, Dimension dimension);
  Dimension GetDimension() const { return m_dimension; }
  bool ShowsPrintUnits() const { return m_printUnits; }

private:
  Dimension m_dimension;
  bool m_printUnits;
};

class wxChoice;

// The unit choice of the print page: the long names of the units of `category` in unit order
// (percent units only when asked), the category's default unit selected.
wxChoice* MakeUnitChoice(wxWindow* parent, int category, bool withPercent);
// The unit selected: none selected gives UnitNone; index + the category's first unit, where
// anything at or beyond UnitNone gives the category's default.
int GetChoiceUnit(wxChoice* choice, int category);
// UnitNone clears the selection; a unit of another category selects the category's default;
// the selection changes only when it differs.
void SetChoiceUnit(wxChoice* choice, int unit, int category);

// The GUI test harness: the toolkit is started once per test program with the wizard program's
// own start-up (without the wizard's modal run); tests build the wizard, step it with the real
// button events, answer modal dialogs through the toolkit's testing hooks and save screenshots.
#pragma once

#include <functional>
#include <string>

#include <wx/string.h>
#include <wx/testing.h>
#include <wx/weakref.h>

class mgWizard;
class wxWindow;
class wxWizardPage;

namespace gui {

// Processes pending events until `condition` holds; false after five seconds.
bool WaitFor(const std::function<bool()>& condition);
// Processes pending events for a short while (a few event-loop passes).
void Settle();

// Sends a real click to the button with that identifier inside `top` (null: not found, false).
bool Click(wxWindow* top, int id);

// A wizard built as the program builds it, shown without the modal run and started at its
// first page; a start file is the program's argument. The wizard destroys itself on Finish or
// Cancel, so it is held weakly.
class WizardUnderTest {
public:
  explicit WizardUnderTest(const wxString& startFile = wxString());
  ~WizardUnderTest();
  mgWizard* operator->() const { return m_wizard.get(); }
  mgWizard* get() const { return m_wizard.get(); }
  bool IsAlive() const { return m_wizard.get() != nullptr; }

  // Next, Back and Cancel through the real buttons.
  void Next();
  void Back();
  void Cancel();
  wxWizardPage* CurrentPage() const;
  wxString Title() const;
  bool IsButtonEnabled(int id) const;
  wxString ButtonLabel(int id) const;

private:
  wxWeakRef<mgWizard> m_wizard;
};

// Saves a picture of the top-level window as build/screenshots/<name>.png once the window is
// drawn. False when the window could not be captured.
bool SaveScreenshot(wxWindow* top, const std::string& name);

// Activates the interface language with that code ("de_DE"); English for an unknown code.
void UseLanguage(const char* code);

}  // namespace gui

#include <wx/msgdlg.h>

#include "app/messagedialogs.h"

namespace gui {

// Answers a message box with `answer` and keeps what it showed.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
  explicit ExpectMessageBox(int answer, wxString* message = nullptr, wxString* caption = nullptr)
      : m_answer(answer), m_message(message), m_caption(caption) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override;

private:
  int m_answer;
  wxString* m_message;
  wxString* m_caption;
};

// Answers the remembered-message dialog: ticks the box (or not), picks a radio choice and
// presses the button with identifier `button`; keeps whether No was enabled with the box ticked.
class ExpectShowOnce : public wxExpectModalBase<wxPMessageDialog, ExpectShowOnce> {
public:
  ExpectShowOnce(int button, bool tick, int radio = -1, bool* noEnabled = nullptr, bool* shownTicked = nullptr)
      : m_button(button), m_tick(tick), m_radio(radio), m_noEnabled(noEnabled), m_shownTicked(shownTicked) {}

protected:
  int OnInvoked(wxPMessageDialog* dialog) const override;

private:
  int m_button;
  bool m_tick;
  int m_radio;
  bool* m_noEnabled;
  bool* m_shownTicked;
};

// Changes a control as the user would, with the event the control itself sends: the text of a
// text field, the selection of a choice or radio box, the state of a check box.
void TypeText(wxWindow* textControl, const wxString& text);
void Choose(wxWindow* choiceOrRadioBox, int selection);
void Tick(wxWindow* checkBox, bool checked);

// Removes both settings files, so that a test starts as a first run.
void ClearSettings();
// Writes a small picture file (by its extension: png, jpg, bmp ...) below the test folder and
// answers its full path.
wxString MakePicture(const wxString& name, int width = 64, int height = 48);

}  // namespace gui

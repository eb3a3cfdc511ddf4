/*
 * Test helpers that drive the real wizard as a user would. Settle and WaitFor pump pending events
 * and yield, and every action helper (Click, Next, TypeText, Choose, Tick) sends the command event
 * the control itself would send, then settles so its handlers have run before the test checks
 * anything. WizardUnderTest builds the wizard through BuildWizard, shows it without a modal run
 * and holds it weakly, so each accessor answers null, empty or false once the wizard has destroyed
 * itself. SaveScreenshot polls window captures until the picture is steady, and the Expect classes
 * answer modal dialogs while recording what those dialogs showed.
 */
#include "support/gui/guiharness.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wizard.h>

#include "app/pagebase.h"
#include "app/wizard.h"
#include "i18n/language.h"

namespace gui {

// Five fixed passes of event processing, yielding and a 2 ms sleep; no condition is checked, so
// work that needs longer than these passes must be awaited with WaitFor.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(2);
  }
}

// Only the 2 ms sleeps count toward the limit (2500 passes), so time spent in the condition or in
// event handlers makes the real wait longer than five seconds.
bool WaitFor(const std::function<bool()>& condition) {
  for (int waited = 0; waited < 5000; waited += 2) {
    if (condition()) return true;
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(2);
  }
  // One last check after the loop, so a condition that becomes true during the final pass still
  // counts.
  return condition();
}

bool Click(wxWindow* top, int id) {
  // FindWindow searches the children of `top` by identifier, so ids must be unique within the
  // wizard.
  wxWindow* window = top ? top->FindWindow(id) : nullptr;
  if (!window) return false;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(window);
  // Delivered synchronously to the button and from there up to its parents, exactly as a real
  // click would travel.
  window->ProcessWindowEvent(event);
  return true;
}

WizardUnderTest::WizardUnderTest(const wxString& startFile) {
  mgWizard* wizard = BuildWizard(startFile);
  m_wizard = wizard;
  // A non-modal show leaves control with the test; the Settle after it lets the first page lay out
  // and paint.
  wizard->ShowPage(wizard->GetPage(mgWizard::PageWelcome));
  wizard->Show();
  Settle();
}

WizardUnderTest::~WizardUnderTest() {
  // A message still waiting in the error log shows up (and fails) in the test that caused it.
  wxLog::FlushActive();
  // After Finish or Cancel the weak reference is already null, so the wizard is only destroyed
  // here if the test left it open.
  if (mgWizard* wizard = m_wizard.get()) wizard->Destroy();
  Settle();
}

void WizardUnderTest::Next() {
  // EXPECT rather than ASSERT: a missing button records a failure, but the test goes on.
  EXPECT_TRUE(Click(m_wizard.get(), wxID_FORWARD));
  Settle();
}
void WizardUnderTest::Back() {
  EXPECT_TRUE(Click(m_wizard.get(), wxID_BACKWARD));
  Settle();
}
void WizardUnderTest::Cancel() {
  EXPECT_TRUE(Click(m_wizard.get(), wxID_CANCEL));
  Settle();
}

wxWizardPage* WizardUnderTest::CurrentPage() const {
  return m_wizard ? m_wizard->GetCurrentPage() : nullptr;
}
wxString WizardUnderTest::Title() const {
  return m_wizard ? m_wizard->GetTitle() : wxString();
}

bool WizardUnderTest::IsButtonEnabled(int id) const {
  // A missing button, or a wizard that is already gone, reads as disabled.
  wxWindow* button = m_wizard ? m_wizard->FindWindow(id) : nullptr;
  return button && button->IsEnabled();
}

wxString WizardUnderTest::ButtonLabel(int id) const {
  wxWindow* button = m_wizard ? m_wizard->FindWindow(id) : nullptr;
  return button ? button->GetLabel() : wxString();
}

namespace {

// Copies what the window currently shows on screen into a bitmap of the window's size; the bitmap
// is deselected from the memory DC before it is converted.
wxImage Capture(wxWindow* top) {
  const wxSize size = top->GetSize();
  wxBitmap bitmap(size);
  wxMemoryDC memory(bitmap);
  wxWindowDC window(top);
  memory.Blit(0, 0, size.x, size.y, &window, 0, 0);
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage();
}

bool IsAllBlack(const wxImage& image) {
  const unsigned char* data = image.GetData();
  const size_t bytes = size_t(image.GetWidth()) * image.GetHeight() * 3;
  // Any byte up to 8 counts as black, so a pixel (5, 3, 0) is black but (9, 0, 0) is not.
  for (size_t i = 0; i < bytes; ++i)
    if (data[i] > 8) return false;
  return true;
}

bool SameImage(const wxImage& a, const wxImage& b) {
  // An invalid image never matches, so the first comparison against the empty `previous` always
  // fails and at least two captures are needed.
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3) == 0;
}

}  // namespace

bool SaveScreenshot(wxWindow* top, const std::string& name) {
  if (!top) return false;
  // Refresh marks the window for repainting and Update paints it at once, before the first
  // capture.
  top->Refresh();
  top->Update();
  // The window is drawn once two captures in a row agree and show more than black.
  wxImage previous, current;
  const bool drawn = WaitFor([&] {
    // Each attempt waits 20 ms beyond WaitFor's own 2 ms, which gives the window time to finish
    // drawing between two captures.
    wxMilliSleep(20);
    current = Capture(top);
    const bool stable = !IsAllBlack(current) && SameImage(current, previous);
    previous = current;
    return stable;
  });
  // False when the window never showed a steady, non-black picture within the wait.
  if (!drawn) return false;
  const wxString folder = wxString(MAGNORA_BUILD_DIR) + "/screenshots";
  // Creates every missing parent folder; if that fails, SaveFile fails too and its result reports
  // it.
  wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  return current.SaveFile(folder + "/" + wxString::FromUTF8(name.c_str()) + ".png", wxBITMAP_TYPE_PNG);
}

void UseLanguage(const char* code) {
  const int index = FindLanguage(code);
  // A negative index means the code is unknown, and it falls back to entry 0.
  ActivateLanguage(index < 0 ? 0 : index);
}

}  // namespace gui

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>

#include "app/messagedialogs.h"
#include "support/testenv.h"
#include "util/settings.h"

namespace gui {

int ExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const {
  if (m_message) *m_message = dialog->GetMessage();
  if (m_caption) *m_caption = dialog->GetCaption();
  // The preset answer becomes the dialog's result; the message and caption are copied only when
  // the test asked for them.
  return m_answer;
}

int ExpectShowOnce::OnInvoked(wxPMessageDialog* dialog) const {
  // Read before the box is changed, so it reports the box's state at the moment the dialog opened.
  if (m_shownTicked) *m_shownTicked = dialog->GetCheckBox() && dialog->GetCheckBox()->GetValue();
  if (dialog->GetCheckBox()) {
    dialog->GetCheckBox()->SetValue(m_tick);
    // The dialog reacts to the real event, as to a click.
    wxCommandEvent event(wxEVT_CHECKBOX, dialog->GetCheckBox()->GetId());
    event.SetEventObject(dialog->GetCheckBox());
    event.SetInt(m_tick);
    dialog->GetCheckBox()->ProcessWindowEvent(event);
  }
  // Selects a radio choice only when the dialog has a radio button for `m_radio`.
  if (wxRadioButton* radio = dialog->GetRadioButton(m_radio)) radio->SetValue(true);
  if (m_noEnabled) {
    wxWindow* no = dialog->FindWindow(wxID_NO);
    *m_noEnabled = no && no->IsEnabled();
  }
  // The code the dialog would end with for that button; a disabled button cannot be pressed.
  wxWindow* button = dialog->FindWindow(m_button);
  if (!button || !button->IsEnabled()) return AnswerCancel;
  // Maps the button's identifier to the result code the dialog itself would return.
  return wxPMessageDialog::AnswerForButton(m_button);
}

void TypeText(wxWindow* textControl, const wxString& text) {
  wxTextCtrl* control = dynamic_cast<wxTextCtrl*>(textControl);
  // On a wrong control type ASSERT_NE records the failure and returns from TypeText.
  ASSERT_NE(control, nullptr);
  control->SetValue(text);  // sends the text event, as typing does
  Settle();
}

void Choose(wxWindow* window, int selection) {
  wxCommandEvent event;
  if (wxChoice* choice = dynamic_cast<wxChoice*>(window)) {
    // Setting the selection from code sends no event, so the event a user's choice sends is built
    // by hand below.
    choice->SetSelection(selection);
    event.SetEventType(wxEVT_CHOICE);
  } else if (wxRadioBox* radio = dynamic_cast<wxRadioBox*>(window)) {
    radio->SetSelection(selection);
    event.SetEventType(wxEVT_RADIOBOX);
  } else {
    // FAIL returns from Choose, so no event is sent for an unsupported control.
    FAIL() << "neither a choice nor a radio box";
  }
  event.SetId(window->GetId());
  event.SetEventObject(window);
  event.SetInt(selection);
  window->ProcessWindowEvent(event);
  Settle();
}

void Tick(wxWindow* window, bool checked) {
  wxCheckBox* box = dynamic_cast<wxCheckBox*>(window);
  ASSERT_NE(box, nullptr);
  box->SetValue(checked);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  // The int carries the new state, as it does in the event a real click sends.
  event.SetInt(checked);
  box->ProcessWindowEvent(event);
  Settle();
}

void ClearSettings() {
  for (SettingsStore store : {StoreCommon, StoreApplication}) {
    const wxString name = GetSettingsFileName(store);
    // A settings file that does not exist is skipped.
    if (wxFileExists(name)) wxRemoveFile(name);
  }
}

wxString MakePicture(const wxString& name, int width, int height) {
  wxImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetRGB(x, y, (x * 255) / width, (y * 255) / height, 128);
  const wxString path = wxString::FromUTF8(TestTempRoot().c_str()) + "/" + name;
  // The image format is chosen by the extension of `name`.
  EXPECT_TRUE(image.SaveFile(path));
  return path;
}

}  // namespace gui

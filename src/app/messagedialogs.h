// The program's two ways of asking or telling the user something: a yes/no question box, and
// a message that can be suppressed for good ("Don't show this message again"), remembering the
// user's answer in a settings store under "HiddenDialogs".
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/string.h>

class wxButton;
class wxCheckBox;
class wxConfigBase;
class wxRadioButton;
class wxWindow;

// Answer codes, the toolkit's message-box codes; also the values stored for a remembered answer.
enum MessageAnswer { AnswerYes = 2, AnswerOk = 4, AnswerNo = 8, AnswerCancel = 16 };

// What ShowMessageOnce offers besides the message.
struct ShowOnceOptions {
  wxString label;                   // the check box's text; empty: no check box
  wxArrayString choices;            // up to six radio buttons beside the check box, shown from two on
  int selection = -1;               // -1: box not ticked; else the chosen radio index (0 without radios)
  bool keepNoUnremembered = false;  // No cannot be remembered: disabled while the box is ticked
};

// A Yes/No question with a question icon, centred; an empty caption means the application's
// display name. True for Yes.
bool AskYesNo(const wxString& message, wxWindow* parent = nullptr, const wxString& caption = wxString());

// Shows `message` unless the user asked not to see it again, and answers the answer code. The
// remembered answer lives in `store` under "HiddenDialogs/<key>": 0 or missing, and -1, show the
// message; 2 or 32 answer Yes, 8 or 64 No without showing; any other value is answered as it is.
// With an empty key or no store a plain message box is shown and nothing is remembered. Null
// options mean a check box "Don't show this message again " and nothing else.
int ShowMessageOnce(const wxString& key, const wxString& message, const wxString& caption, long style, wxWindow* parent,
                    wxConfigBase* store, ShowOnceOptions* options = nullptr);

// The message dialog with an optional "don't show again" check box and radio choices.
class wxPMessageDialog : public wxDialog {
public:
  wxPMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                   const ShowOnceOptions& options);

  // -1 when the box is not ticked; 0 when it is and there are no radio buttons; otherwise the
  // chosen radio button's index (-1 if none is chosen).
  int GetCheckState() const;

  wxCheckBox* GetCheckBox() const { return m_check; }
  wxRadioButton* GetRadioButton(int index) const;
  int GetRadioCount() const { return m_radioCount; }

  // The answer a button ends the dialog with: Yes 2, No 8, OK 4, any other 16.
  static int AnswerForButton(int id);

private:
  void OnCheck(wxCommandEvent& event);
  void OnButton(wxCommandEvent& event);
  void UpdateStates();

  wxCheckBox* m_check = nullptr;
  int m_radioCount = 0;
  wxRadioButton* m_radios[6] = {};
  bool m_keepNoUnremembered = false;

  wxDECLARE_CLASS(wxPMessageDialog);
};

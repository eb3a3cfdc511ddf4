// Step 6: the resize once more in words; "Start >" runs it under a progress dialog.
#pragma once

#include <wx/filename.h>

#include "app/pagebase.h"

class wxStaticText;
class wxControl;

class ConfirmationPage : public MagnoraPageBase {
public:
  wxString GetTitle() const override;
  int GetStepNumber() const override { return 6; }
  wxString GetHeading() const override;
  wxString GetFooter() const override;
  void SetNextLabel() override;
  void OnPageShown() override;
  bool CanLeave(LeaveDirection direction) override;

  wxStaticText* GetSourceNameValue() const { return m_values[0]; }
  wxStaticText* GetSourceSizeValue() const { return m_values[1]; }
  wxStaticText* GetOutputNameValue() const { return m_values[2]; }
  wxStaticText* GetOutputSizeValue() const { return m_values[3]; }

protected:
  void CreateControls() override;

private:
  // Runs the resize under the progress dialog; true when it succeeded.
  bool RunResize();
  void AddRow(int index);
  void OnStartShortcut(wxCommandEvent& event);

  wxStaticText* m_labels[4] = {};
  wxStaticText* m_values[4] = {};
};

// The full path of `file`, shortened to fit `width` (0: the control's client width) in the
// control's font: leading folders give way to one "..." folder, the last folder and the name
// stay. With a non-empty `format` the result is the format filled with the path, and the width
// left for the path is what the format's own text leaves.
wxString ShortenPath(const wxFileName& file, wxControl* control, const wxString& format = wxString(), int width = 0);

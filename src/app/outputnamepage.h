// Step 5: the name and folder of the resized image.
#pragma once

#include <wx/filename.h>

#include "app/pagebase.h"

class wxStaticText;
class wxTextCtrl;

class OutputNamePage : public MagnoraPageBase {
public:
  enum { IdBrowse = 6099 };

  wxString GetTitle() const override;
  int GetStepNumber() const override { return 5; }
  wxString GetHeading() const override;
  void OnPageShown() override;
  bool CanLeave(LeaveDirection direction) override;

  // The name field as a file name, made absolute against the folder shown above it.
  wxFileName GetOutputFileName() const;
  // A name or an extension is given (a folder alone, or nothing, is not a name).
  bool IsOutputNameValid() const;
  void UpdateNextButton();

  wxTextCtrl* GetNameControl() const { return m_name; }
  wxStaticText* GetFolderLabel() const { return m_folder; }
  bool IsTyped() const { return m_typed; }

protected:
  void CreateControls() override;

private:
  void OnText(wxCommandEvent& event);
  void OnBrowse(wxCommandEvent& event);

  wxStaticText* m_folder = nullptr;
  wxTextCtrl* m_name = nullptr;
  bool m_typed = true;
};

// The save dialog: proposes `fileName` with `extension` (the first writable format's when empty)
// and answers the chosen file and the extension of the format left selected, added to the
// name when it has none. False when cancelled.
bool SaveAsDialog(wxWindow* parent, wxFileName& fileName, wxString& extension);

// Step 2: the image to resize, typed or browsed; leaving the page opens it into the document.
#pragma once

#include <wx/filename.h>

#include "app/pagebase.h"

class wxTextCtrl;

class ChooseImagePage : public MagnoraPageBase {
public:
  enum { IdBrowse = 6099 };

  wxString GetTitle() const override;
  int GetStepNumber() const override { return 2; }
  wxString GetHeading() const override;
  void OnPageShown() override;
  bool CanLeave(LeaveDirection direction) override;

  // Enables Next exactly when the text names an existing file; answers whether it does.
  bool UpdateNextButton();

  wxTextCtrl* GetFileNameControl() const { return m_fileName; }
  const wxFileName& GetLoadedFile() const { return m_loaded; }

protected:
  void CreateControls() override;

private:
  void OnText(wxCommandEvent& event);
  void OnBrowse(wxCommandEvent& event);

  wxTextCtrl* m_fileName = nullptr;
  wxFileName m_loaded;
};

// Step 1: what the wizard does, the interface language, and the update check.
#pragma once

#include "app/pagebase.h"

class wxButton;
class wxChoice;

class WelcomePage : public MagnoraPageBase {
public:
  // Fixed ids that CreateControls gives the language list and the update button, so they can also
  // be found by id.
  enum { IdLanguage = 6000, IdCheckForUpdate = 5999 };

  wxString GetTitle() const override;
  int GetStepNumber() const override { return 1; }
  wxString GetHeading() const override;

  wxChoice* GetLanguageChoice() const { return m_language; }
  wxButton* GetUpdateButton() const { return m_update; }

protected:
  void CreateControls() override;

private:
  void OnLanguage(wxCommandEvent& event);
  void OnCheckForUpdate(wxCommandEvent& event);

  // Both controls are made in CreateControls and are null before it runs.
  wxChoice* m_language = nullptr;
  wxButton* m_update = nullptr;
};

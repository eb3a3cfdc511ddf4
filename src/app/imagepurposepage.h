// Step 3: print or screen, which decides the size page that follows.
#pragma once

#include "app/pagebase.h"

class wxRadioBox;

class ImagePurposePage : public MagnoraPageBase {
public:
  enum { IdPurpose = 6099 };
  enum { PurposePrint = 0, PurposeScreen = 1 };

  wxString GetTitle() const override;
  int GetStepNumber() const override { return 3; }
  wxString GetHeading() const override;
  void OnPageShown() override;

  wxRadioBox* GetPurposeControl() const { return m_purpose; }

protected:
  void CreateControls() override;

private:
  void OnPurpose(wxCommandEvent& event);
  // Points this page's next and the output page's previous at the size page for `purpose`.
  void PointToSizePage(int purpose);

  wxRadioBox* m_purpose = nullptr;
};

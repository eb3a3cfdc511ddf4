// Step 7: the image is resized; "Continue" resizes another one, "Finish" ends the program.
#pragma once

#include "app/pagebase.h"

class FinishedPage : public MagnoraPageBase {
public:
  wxString GetTitle() const override;
  int GetStepNumber() const override { return 7; }
  wxString GetHeading() const override;
  wxString GetFooter() const override;
  void OnPageShown() override;
  bool CanLeave(LeaveDirection direction) override;
  void SetBackLabel() override;
  void SetNextLabel() override;

protected:
  void CreateControls() override {}
};

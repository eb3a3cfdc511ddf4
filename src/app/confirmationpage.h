// Step 6: the settings once more, and "Start >" runs the resize.
#pragma once

#include "app/pagebase.h"

class ConfirmationPage : public MagnoraPageBase {
public:
  wxString GetTitle() const override;
  int GetStepNumber() const override { return 6; }
  wxString GetHeading() const override;
  wxString GetFooter() const override;
  void SetNextLabel() override;

protected:
  void CreateControls() override {}
};

// Step 5: the name and folder of the resized image.
#pragma once

#include "app/pagebase.h"

class OutputNamePage : public MagnoraPageBase {
public:
  wxString GetTitle() const override;
  int GetStepNumber() const override { return 5; }
  wxString GetHeading() const override;

protected:
  void CreateControls() override {}
};

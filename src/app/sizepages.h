// Step 4: the new size, in pixels (for the screen) or as a print size.
#pragma once

#include "app/pagebase.h"

// What the pixel-size and the print-size page share.
class PixelPrintCommonPage : public MagnoraPageBase {
public:
  wxString GetTitle() const override;
  int GetStepNumber() const override { return 4; }

protected:
  void CreateControls() override {}
};

class PixelSizePage : public PixelPrintCommonPage {
public:
  wxString GetHeading() const override;
};

class PrintSizePage : public PixelPrintCommonPage {
public:
  wxString GetHeading() const override;
};

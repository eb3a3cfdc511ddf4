// Step 4: the new size, in pixels (for the screen) or as a print size with a resolution. Every
// change becomes a size request of the document; the fields show the size that follows.
#pragma once

#include "app/pagebase.h"

class SizeCtrl;
class ToolPalette;
class mgImageNavigator;
class wxCheckBox;
class wxTimer;
class wxTimerEvent;
class wxChoice;
class wxStaticText;

// What the pixel-size and the print-size page share.
class PixelPrintCommonPage : public MagnoraPageBase {
public:
  explicit PixelPrintCommonPage(bool print) : m_print(print) {}
  ~PixelPrintCommonPage() override;

  wxString GetTitle() const override;
  int GetStepNumber() const override { return 4; }
  void OnPageShown() override;
  bool CanLeave(LeaveDirection direction) override;

  // Converts the document's requests of the other kind into this page's kind and fills the
  // info label (first thing when the page is shown).
  virtual void SetupForDocument() = 0;

  // Shows the output size in the fields, except in `except` (the field being typed in).
  void UpdateFields(SizeCtrl* except = nullptr);

  SizeCtrl* GetWidthControl() const { return m_width; }
  SizeCtrl* GetHeightControl() const { return m_height; }
  wxCheckBox* GetProportionsBox() const { return m_proportions; }
  wxCheckBox* GetReduceNoiseBox() const { return m_reduceNoise; }
  wxChoice* GetUnitChoice() const { return m_unitChoice; }
  wxChoice* GetResolutionChoice() const { return m_resolution; }
  wxStaticText* GetInfoLabel() const { return m_info; }
  mgImageNavigator* GetNavigator() const { return m_navigator; }
  ToolPalette* GetToolPalette() const { return m_tools; }
  // Carries out a tool of the palette on the document (undoable), or undo / redo.
  void ApplyTool(int tool);
  void Undo();
  void Redo();

protected:
  void CreateControls() override;
  bool IsPrintPage() const { return m_print; }
  // The unit the fields are in: the unit choice's on the print page, pixels otherwise.
  int FieldUnit() const;

  wxStaticText* m_info = nullptr;
  wxCheckBox* m_proportions = nullptr;
  wxChoice* m_resolution = nullptr;
  wxChoice* m_unitChoice = nullptr;

private:
  void OnValueChanged(wxCommandEvent& event);
  void OnProportions(wxCommandEvent& event);
  void OnReduceNoise(wxCommandEvent& event);
  void OnChoice(wxCommandEvent& event);
  void OnPreviewTimer(wxTimerEvent& event);
  // After an edit of the image: sizes, fields, the preview and the tools follow.
  void RefreshAfterEdit();
  void UpdateTools();
  void StopPreviewTimer();
  // Hands the document Tessel, or Tessel XL with its "Reduce noise/artifacts" preset.
  void ApplyMethod();
  // Requests the width or the height from a field's value in the fields' unit.
  void RequestSide(SizeCtrl* control, double value);

  bool m_print;
  SizeCtrl* m_width = nullptr;
  SizeCtrl* m_height = nullptr;
  wxCheckBox* m_reduceNoise = nullptr;
  SizeCtrl* m_lastEdited = nullptr;
  mgImageNavigator* m_navigator = nullptr;
  ToolPalette* m_tools = nullptr;
  wxTimer* m_previewTimer = nullptr;
};

class PixelSizePage : public PixelPrintCommonPage {
public:
  PixelSizePage() : PixelPrintCommonPage(false) {}
  wxString GetHeading() const override;
  void SetupForDocument() override;
};

class PrintSizePage : public PixelPrintCommonPage {
public:
  PrintSizePage() : PixelPrintCommonPage(true) {}
  wxString GetHeading() const override;
  void SetupForDocument() override;
};

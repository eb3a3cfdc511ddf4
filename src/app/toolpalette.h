// The tools beside the size pages' preview: turn, flip, crop to the selection and reset the
// image (the document's undoable edits), and the two modes of the preview (select, pan).
#pragma once

#include <functional>

#include <wx/panel.h>

class wxBitmapButton;
class wxBitmapToggleButton;

class ToolPalette : public wxPanel {
public:
  enum Tool { RotateLeft = 0, RotateRight, FlipHorizontal, Crop, Reset, ToolCount };

  explicit ToolPalette(wxWindow* parent);

  // Called with the tool pressed.
  std::function<void(Tool)> onTool;
  // Called with true for the selection mode, false for panning.
  std::function<void(bool)> onMode;

  // The command buttons work only with an image; Crop only with a selection.
  void EnableTools(bool haveImage, bool haveSelection);
  void SetSelectionMode(bool selecting);

  wxBitmapButton* GetToolButton(Tool tool) const { return m_tools[tool]; }
  wxBitmapToggleButton* GetSelectButton() const { return m_select; }
  wxBitmapToggleButton* GetPanButton() const { return m_pan; }

private:
  wxBitmapButton* m_tools[ToolCount] = {};
  wxBitmapToggleButton* m_select = nullptr;
  wxBitmapToggleButton* m_pan = nullptr;
};

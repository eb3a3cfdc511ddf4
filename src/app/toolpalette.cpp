/*
 * Builds the palette as one column: five command buttons made from an icon table in Tool order, a
 * gap, then the select and pan toggles that act as a pair. A press only forwards to the onTool or
 * onMode callback the owner set, and nothing happens while that callback is empty.
 * SetSelectionMode keeps exactly one toggle pressed, and EnableTools gates every button on whether
 * there is an image and a selection.
 */
#include "app/toolpalette.h"

#include <wx/bmpbuttn.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>

#include "app/tool_crop.h"
#include "app/tool_flip.h"
#include "app/tool_pan.h"
#include "app/tool_reset.h"
#include "app/tool_rotate_left.h"
#include "app/tool_rotate_right.h"
#include "app/tool_select.h"
#include "i18n/language.h"

namespace {

// Decodes a built-in PNG; an unreadable one gives an empty bitmap, so the button is still made,
// just without an icon.
wxBitmap Icon(const unsigned char* png, size_t size) {
  wxMemoryInputStream stream(png, size);
  wxImage image(stream, wxBITMAP_TYPE_PNG);
  return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

}  // namespace

ToolPalette::ToolPalette(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  // The rows must stay in the order of the Tool enum, because row i is reported to onTool as
  // Tool(i), e.g. row 3 as Crop.
  const struct {
    const unsigned char* png;
    size_t size;
    const char* tip;
  } tools[ToolCount] = {
      {kTool_rotate_left_Png, sizeof kTool_rotate_left_Png, "Rotate Left"},
      {kTool_rotate_right_Png, sizeof kTool_rotate_right_Png, "Rotate Right"},
      {kTool_flip_Png, sizeof kTool_flip_Png, "Flip Horizontal"},
      {kTool_crop_Png, sizeof kTool_crop_Png, "Crop"},
      {kTool_reset_Png, sizeof kTool_reset_Png, "Reset Image"},
  };
  wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
  for (int i = 0; i < ToolCount; ++i) {
    m_tools[i] = new wxBitmapButton(this, wxID_ANY, Icon(tools[i].png, tools[i].size));
    m_tools[i]->SetToolTip(Translate(tools[i].tip));
    // Each lambda captures its own tool by value, so every button reports its own index rather
    // than the loop variable.
    const Tool tool = Tool(i);
    m_tools[i]->Bind(wxEVT_BUTTON, [this, tool](wxCommandEvent&) {
      if (onTool) onTool(tool);
    });
    column->Add(m_tools[i], wxSizerFlags().Border(wxBOTTOM, FromDIP(2)));
  }
  column->AddSpacer(FromDIP(8));
  m_select = new wxBitmapToggleButton(this, wxID_ANY, Icon(kTool_select_Png, sizeof kTool_select_Png));
  m_pan = new wxBitmapToggleButton(this, wxID_ANY, Icon(kTool_pan_Png, sizeof kTool_pan_Png));
  m_select->SetToolTip(Translate("Select an area to crop"));
  m_pan->SetToolTip(Translate("Drag to move the view"));
  column->Add(m_select, wxSizerFlags().Border(wxBOTTOM, FromDIP(2)));
  column->Add(m_pan);
  // A click on an already pressed toggle would release it; SetSelectionMode presses it again and
  // releases the other before onMode is told.
  m_select->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    SetSelectionMode(true);
    if (onMode) onMode(true);
  });
  m_pan->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    SetSelectionMode(false);
    if (onMode) onMode(false);
  });
  SetSizerAndFit(column);
  // The palette starts in pan mode; onMode is not called for this.
  SetSelectionMode(false);
}

void ToolPalette::EnableTools(bool haveImage, bool haveSelection) {
  // Crop is the only command that also needs a selection: with an image but no selection, four of
  // the five commands are enabled.
  for (int i = 0; i < ToolCount; ++i) m_tools[i]->Enable(haveImage && (i != Crop || haveSelection));
  m_select->Enable(haveImage);
  m_pan->Enable(haveImage);
}

void ToolPalette::SetSelectionMode(bool selecting) {
  m_select->SetValue(selecting);
  m_pan->SetValue(!selecting);
}

/*
 * Implements the wizard's two size pages, pixel and print, which share one class switched by
 * m_print. SetupForDocument turns the document's size requests into this page's kind and clears
 * the other kind's. UpdateFields then reads the resulting output size back into the width and
 * height fields and the preview's target size. Edits of a field, the proportions box, the unit or
 * resolution choice and the noise option are written to the document first, and the fields are
 * redrawn from it. The rest of the page is a preview navigator with a tool palette, undo and redo
 * keys, and a 100 ms timer that drives its rendering.
 */
#include "app/sizepages.h"

#include <memory>

#include <wx/accel.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/editrange.h"
#include "app/mgimagenavigator.h"
#include "app/toolpalette.h"
#include "navigator/selectionrect.h"
#include "resize/kdcommandprocessor.h"
#include "app/wizard.h"
#include "i18n/language.h"
#include "methods/filter.h"
#include "methods/registry.h"
#include "resize/filterdoc.h"

namespace {

// Must equal a preset's name exactly, because ApplyMethod looks it up among the listed presets of
// the noise-reducing method.
const char kReduceNoisePreset[] = "Reduce noise/artifacts";
// Method indexes passed to CreateMethod: the plain method, and the one used when noise reduction
// is checked.
const int kMethodTessel = 0;
const int kMethodTesselXl = 1;

// The print page's resolutions: entry 0 stands for the source's own.
const struct {
  // A dpi of 0 is replaced by the source's resolution when the choice is filled.
  double dpi;
  const char* label;
} kResolutions[] = {
    {0, "Don't change"}, {72, "Low Quality"}, {96, "Low Quality"}, {150, "Medium Quality"}, {300, "High Quality"}};

// A resolution choice item remembers its resolution.
class ResolutionItem : public wxClientData {
public:
  // Once appended as client data, the item is owned by the choice.
  explicit ResolutionItem(double dpi) : dpi(dpi) {}
  double dpi;
};

bool IsRequested(const SizeRequests& sizes, SizeQuantity q) {
  return sizes.GetRequest(q).IsRequested();
}

}  // namespace

wxString PixelPrintCommonPage::GetTitle() const {
  return Translate("Select new size");
}
wxString PixelSizePage::GetHeading() const {
  return Translate("Select the new pixel size.");
}
wxString PrintSizePage::GetHeading() const {
  return Translate("Select the new printing size.");
}

void PixelPrintCommonPage::CreateControls() {
  wxBoxSizer* sizer = GetPageSizer();
  m_info = new wxStaticText(this, wxID_ANY, wxString());
  sizer->Add(m_info);
  sizer->Add(AddWrappedText(this, Translate(m_print ? "Please select the new size for printing the image."
                                                    : "Please select the new image size in pixels.")),
             wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(4)));

  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, Translate("Width x height:")), wxSizerFlags().CentreVertical());
  m_width = new SizeCtrl(this, m_print, SizeCtrl::Width);
  row->Add(m_width);
  row->Add(new wxStaticText(this, wxID_ANY, Translate("x")),
           wxSizerFlags().CentreVertical().Border(wxLEFT | wxRIGHT, FromDIP(4)));
  m_height = new SizeCtrl(this, m_print, SizeCtrl::Height);
  row->Add(m_height);
  row->AddSpacer(FromDIP(12));
  if (m_print) {
    m_unitChoice = MakeUnitChoice(this, CategoryLength, false);
    row->Add(m_unitChoice, wxSizerFlags().CentreVertical());
  } else {
    row->Add(new wxStaticText(this, wxID_ANY, Translate("pixels")), wxSizerFlags().CentreVertical());
  }
  sizer->Add(row, wxSizerFlags().Expand());

  m_proportions = new wxCheckBox(this, wxID_ANY, Translate("Maintain Image Proportions"));
  sizer->Add(m_proportions, wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(6)));
  if (m_print) {
    wxBoxSizer* resolutionRow = new wxBoxSizer(wxHORIZONTAL);
    resolutionRow->Add(new wxStaticText(this, wxID_ANY, Translate("Resolution:")), wxSizerFlags().CentreVertical());
    resolutionRow->AddSpacer(FromDIP(4));
    m_resolution = new wxChoice(this, wxID_ANY);
    resolutionRow->Add(m_resolution);
    sizer->Add(resolutionRow, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(4)));
  }
  m_reduceNoise = new wxCheckBox(this, wxID_ANY, Translate("Reduce noise/artifacts"));
  sizer->Add(m_reduceNoise, wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(6)));
  // The live preview fills the remaining height.
  m_navigator = new mgImageNavigator(this, FromDIP(149), FromDIP(100), nullptr, NavWithZoomChoice, wxString());
  // Room enough to judge the result: the wizard sizes itself to this page.
  m_navigator->GetPreviewWindow()->SetMinSize(FromDIP(wxSize(360, 220)));
  m_tools = new ToolPalette(this);
  wxBoxSizer* previewRow = new wxBoxSizer(wxHORIZONTAL);
  previewRow->Add(m_navigator->GetSizer(), wxSizerFlags(1).Expand());
  previewRow->Add(m_tools, wxSizerFlags().Border(wxLEFT, FromDIP(4)));
  sizer->Add(previewRow, wxSizerFlags(1).Expand());
  m_tools->onTool = [this](ToolPalette::Tool tool) { ApplyTool(tool); };
  m_tools->onMode = [this](bool selecting) {
    m_navigator->SetMode(selecting ? wxImageNavigator::ModeSelection : wxImageNavigator::ModePan);
    m_navigator->GetPreviewWindow()->SetImage(&m_navigator->GetPreviewImage());
  };
  // A selection drawn or removed enables Crop.
  auto documentSelection = m_navigator->GetPreviewWindow()->GetSelectionView()->onChanged;
  m_navigator->GetPreviewWindow()->GetSelectionView()->onChanged = [this, documentSelection](const FloatRect& r) {
    if (documentSelection) documentSelection(r);
    UpdateTools();
  };
  // Ctrl+Z and Ctrl+Y undo and redo the edits of the image.
  wxAcceleratorEntry keys[2] = {wxAcceleratorEntry(wxACCEL_CTRL, 'Z', wxID_UNDO),
                                wxAcceleratorEntry(wxACCEL_CTRL, 'Y', wxID_REDO)};
  // The accelerators send menu commands with the undo and redo identifiers, which the two Binds
  // below turn into Undo and Redo.
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { Undo(); }, wxID_UNDO);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { Redo(); }, wxID_REDO);

  Bind(kdEVT_EDITRANGE_CHANGED, &PixelPrintCommonPage::OnValueChanged, this);
  m_proportions->Bind(wxEVT_CHECKBOX, &PixelPrintCommonPage::OnProportions, this);
  m_reduceNoise->Bind(wxEVT_CHECKBOX, &PixelPrintCommonPage::OnReduceNoise, this);
  // One handler serves every choice on the page, and OnChoice tells the unit and resolution
  // choices apart.
  Bind(wxEVT_CHOICE, &PixelPrintCommonPage::OnChoice, this);
}

int PixelPrintCommonPage::FieldUnit() const {
  // The pixel page has no unit choice and always works in pixels.
  return m_print ? GetChoiceUnit(m_unitChoice, CategoryLength) : UnitPixels;
}

void PixelSizePage::SetupForDocument() {
  ResampleJobMain* document = GetWizard()->GetDocument();
  const SourceSize source = document->GetSourceSize();
  m_info->SetLabel(wxString::Format(Translate("The original size of the selected image is %d by %d %s."),
                                    int(source.width), int(source.height), Translate("pixels")));
  SizeRequests& sizes = document->GetSizeRequests();
  double w = source.width, h = source.height;
  // If the size was last set in print terms, the current output pixel size becomes the starting
  // pixel size. This happens before the print and resolution requests are cleared below.
  if (IsRequested(sizes, QuantityPrintWidth) || IsRequested(sizes, QuantityPrintHeight)) {
    unsigned pw = 0, ph = 0;
    document->GetOutputPixelSize(pw, ph);
    w = pw;
    h = ph;
  }
  for (SizeQuantity q : {QuantityPrintWidth, QuantityPrintHeight, QuantityResolutionX, QuantityResolutionY})
    sizes.ClearSizeRequest(q);
  // An undecided mode becomes by-width. In a proportional mode only the leading side is set, and
  // the other follows from the proportions. Sides already requested keep their values.
  if (document->GetProportionMode() == ProportionUndecided) document->SetProportionMode(ProportionByWidth);
  const int mode = document->GetProportionMode();
  if (!IsRequested(sizes, QuantityPixelWidth) && mode != ProportionByHeight) document->SetPixelWidth(UnitPixels, w);
  if (!IsRequested(sizes, QuantityPixelHeight) && mode != ProportionByWidth) document->SetPixelHeight(UnitPixels, h);
  m_proportions->SetValue(mode != ProportionFree);
}

void PrintSizePage::SetupForDocument() {
  ResampleJobMain* document = GetWizard()->GetDocument();
  const SourceSize source = document->GetSourceSize();
  double wi = PixelsToLength(UnitInch, source.width, source.dpi);
  double hi = PixelsToLength(UnitInch, source.height, source.dpi);
  m_info->SetLabel(wxString::Format(Translate("The original size of the selected image is %s by %s %s, %s %s."),
                                    FormatNumber(0, 0, 4, wi), FormatNumber(0, 0, 4, hi), "inches",
                                    FormatNumber(0, 0, 4, source.dpi), "DPI"));
  SizeRequests& sizes = document->GetSizeRequests();
  if (IsRequested(sizes, QuantityPixelWidth) || IsRequested(sizes, QuantityPixelHeight))
    document->GetOutputPrintSize(UnitInch, UnitInch, wi, hi);
  sizes.ClearSizeRequest(QuantityPixelWidth);
  sizes.ClearSizeRequest(QuantityPixelHeight);
  if (document->GetProportionMode() == ProportionUndecided) document->SetProportionMode(ProportionByWidth);
  const int mode = document->GetProportionMode();
  if (!IsRequested(sizes, QuantityPrintWidth) && mode != ProportionByHeight) document->SetPrintWidth(UnitInch, wi);
  if (!IsRequested(sizes, QuantityPrintHeight) && mode != ProportionByWidth) document->SetPrintHeight(UnitInch, hi);
  m_proportions->SetValue(mode != ProportionFree);

  const double current = IsRequested(sizes, QuantityResolutionX) ? document->GetOutputResolution(UnitDpi) : source.dpi;
  m_resolution->Clear();
  int selection = wxNOT_FOUND;
  for (const auto& entry : kResolutions) {
    const double dpi = entry.dpi > 0 ? entry.dpi : source.dpi;
    const wxString text =
        entry.dpi > 0 ? wxString::Format("%s %s (%s)", FormatNumber(0, 0, 3, dpi), "DPI", Translate(entry.label))
                      : wxString::Format("%s (%s %s)", Translate(entry.label), FormatNumber(0, 0, 3, dpi), "DPI");
    const int item = m_resolution->Append(text, new ResolutionItem(dpi));
    // Whole DPI values are compared and the first match wins. With a 300 DPI source and no
    // resolution request, entry 0 ('Don't change', also 300) is picked before 'High Quality'. With
    // no match the selection stays wxNOT_FOUND and nothing is selected.
    if (selection == wxNOT_FOUND && int(dpi) == int(current)) selection = item;
  }
  m_resolution->SetSelection(selection);
  m_resolution->SetInitialSize();
}

PixelPrintCommonPage::~PixelPrintCommonPage() {
  // The timer is stopped before the navigator is deleted, because the timer's handler ticks the
  // navigator.
  StopPreviewTimer();
  delete m_navigator;
}

void PixelPrintCommonPage::OnPageShown() {
  SetupForDocument();
  ApplyMethod();
  {
    wxBusyCursor busy;
    mgFilterDocSelection* selection = GetWizard()->GetSelection();
    // The navigator is added as a view of the wizard's selection only while it is not already that
    // selection's view.
    if (m_navigator->GetDocument() != selection) selection->AddView(m_navigator);
    if (selection->GetDocument()) {
      // When there is a document image, all views are updated with the hint named everything.
      // Otherwise only the preview window is refreshed.
      mgUpdateViewHint everything(0xffff);
      selection->UpdateAllViews(nullptr, &everything);
    } else {
      m_navigator->GetPreviewWindow()->Refresh();
    }
  }
  // A timer left from an earlier showing is deleted before a new one is made, since the page can
  // be shown again after CanLeave stopped it.
  StopPreviewTimer();
  m_previewTimer = new wxTimer(this);
  Bind(wxEVT_TIMER, &PixelPrintCommonPage::OnPreviewTimer, this, m_previewTimer->GetId());
  m_previewTimer->Start(100);
  UpdateFields();
  UpdateTools();
  Layout();
  // The width is what the user most often types.
  m_width->GetEdit()->SetFocus();
  m_width->GetEdit()->SelectAll();
}

void PixelPrintCommonPage::ApplyTool(int tool) {
  ResampleJobMain* document = GetWizard()->GetDocument();
  kdSelectionRectView* selection = m_navigator->GetPreviewWindow()->GetSelectionView();
  // Rendering is stopped before each edit, and likewise before each undo or redo.
  m_navigator->StopRender();
  switch (tool) {
    case ToolPalette::RotateLeft:
      document->RotateLeft(m_navigator);
      break;
    case ToolPalette::RotateRight:
      document->RotateRight(m_navigator);
      break;
    case ToolPalette::FlipHorizontal:
      document->FlipHorizontal(m_navigator);
      break;
    case ToolPalette::Crop:
      // Crop without a drawn rectangle does nothing, and an unknown tool returns too. Neither of
      // them refreshes.
      if (!selection->HasRect()) return;
      document->Crop(selection->GetRect(), m_navigator);
      break;
    case ToolPalette::Reset:
      document->ResetImage(m_navigator);
      break;
    default:
      return;
  }
  RefreshAfterEdit();
}

void PixelPrintCommonPage::Undo() {
  m_navigator->StopRender();
  if (GetWizard()->GetDocument()->GetCommandProcessor()->Undo()) RefreshAfterEdit();
}

void PixelPrintCommonPage::Redo() {
  m_navigator->StopRender();
  if (GetWizard()->GetDocument()->GetCommandProcessor()->Redo()) RefreshAfterEdit();
}

void PixelPrintCommonPage::RefreshAfterEdit() {
  ResampleJobMain* document = GetWizard()->GetDocument();
  // The selection was in the picture as it stood; it means nothing in the edited one.
  SelectionRect none;
  document->SetSelection(none);
  m_navigator->GetPreviewWindow()->GetSelectionView()->SetRect(FloatRect());
  // SetupForDocument runs again because rotating or cropping can change the source size that the
  // fields and the info line are built from.
  SetupForDocument();
  mgUpdateViewHint edited(mgUpdateViewHint::CropOrMirrorChanged | mgUpdateViewHint::OutputSizeChanged);
  GetWizard()->GetSelection()->UpdateAllViews(nullptr, &edited);
  UpdateFields();
  UpdateTools();
  Layout();
}

void PixelPrintCommonPage::UpdateTools() {
  // Null until CreateControls has made the palette.
  if (!m_tools) return;
  m_tools->EnableTools(GetWizard()->GetDocument()->HasImage(),
                       m_navigator->GetPreviewWindow()->GetSelectionView()->HasRect());
}

void PixelPrintCommonPage::StopPreviewTimer() {
  if (!m_previewTimer) return;
  m_previewTimer->Stop();
  delete m_previewTimer;
  m_previewTimer = nullptr;
}

void PixelPrintCommonPage::OnPreviewTimer(wxTimerEvent&) {
  if (m_navigator) m_navigator->Tick();
}

bool PixelPrintCommonPage::CanLeave(LeaveDirection) {
  // Leaving in either direction stops the timer and the rendering, and OnPageShown restarts the
  // timer on return.
  StopPreviewTimer();
  m_navigator->StopRender();
  return true;
}

void PixelPrintCommonPage::ApplyMethod() {
  const bool reduceNoise = m_reduceNoise->GetValue();
  const int index = reduceNoise ? kMethodTesselXl : kMethodTessel;
  std::unique_ptr<Filter> method(CreateMethod(index));
  // Presets apply only to the noise-reducing method. Each preset value is set into the method by
  // index, and the search stops at the first preset with that name.
  if (method && reduceNoise)
    for (mgMethodPreset* preset : ListedPresets(index))
      if (preset->name == kReduceNoisePreset) {
        for (int i = 0; i < preset->GetValueCount(); ++i) method->SetFrom(i, preset->values[size_t(i)]);
        break;
      }
  GetWizard()->GetDocument()->SetMethod(method.get());
  UpdateFields();
}

void PixelPrintCommonPage::UpdateFields(SizeCtrl* except) {
  ResampleJobMain* document = GetWizard()->GetDocument();
  unsigned w = 0, h = 0;
  document->GetOutputPixelSize(w, h);
  // Pixel values are used as they are, while the print page asks the document for the same output
  // in its chosen length unit.
  double wv = w, hv = h;
  if (m_print) {
    const int unit = FieldUnit();
    document->GetOutputPrintSize(unit, unit, wv, hv);
  }
  // The field being edited is skipped, so its text, which may be half typed, is not overwritten.
  if (m_width != except) m_width->SetValueAndShow(false, wv);
  if (m_height != except) m_height->SetValueAndShow(false, hv);
  // The preview always gets the pixel size, whatever unit the fields show.
  if (m_navigator) m_navigator->SetTargetSize(int32_t(w), int32_t(h));
}

void PixelPrintCommonPage::RequestSide(SizeCtrl* control, double value) {
  ResampleJobMain* document = GetWizard()->GetDocument();
  const int unit = FieldUnit();
  // The unit's category decides which request is set: a length unit sets a print size, and pixels
  // set a pixel size.
  const bool length = UnitCategory(unit) == CategoryLength;
  if (control == m_width)
    length ? document->SetPrintWidth(unit, value) : document->SetPixelWidth(unit, value);
  else
    length ? document->SetPrintHeight(unit, value) : document->SetPixelHeight(unit, value);
}

void PixelPrintCommonPage::OnValueChanged(wxCommandEvent& event) {
  SizeCtrl* control = event.GetEventObject() == m_width    ? m_width
                      : event.GetEventObject() == m_height ? m_height
                                                           : nullptr;
  if (!control) return;
  m_lastEdited = control;
  ResampleJobMain* document = GetWizard()->GetDocument();
  // In a proportional mode the edited side becomes the leading one and the other side's request is
  // cleared, so that side follows from the proportions.
  if (document->GetProportionMode() != ProportionFree) {
    if (control == m_width) {
      document->SetProportionMode(ProportionByWidth);
      document->ClearHeightRequest();
    } else {
      document->SetProportionMode(ProportionByHeight);
      document->ClearWidthRequest();
    }
  }
  RequestSide(control, control->GetValue());
  UpdateFields(control);
}

void PixelPrintCommonPage::OnProportions(wxCommandEvent&) {
  ResampleJobMain* document = GetWizard()->GetDocument();
  if (m_proportions->GetValue()) {
    // Turning proportions on keeps the side edited last, and leads with the width when no side has
    // been edited yet. Turning them off first requests both sides at their shown values, so the
    // size does not jump when the mode becomes free.
    if (m_lastEdited == m_height) {
      document->SetProportionMode(ProportionByHeight);
      document->ClearWidthRequest();
    } else {
      document->SetProportionMode(ProportionByWidth);
      document->ClearHeightRequest();
    }
  } else {
    RequestSide(m_width, m_width->GetValue());
    RequestSide(m_height, m_height->GetValue());
    document->SetProportionMode(ProportionFree);
  }
  UpdateFields();
}

void PixelPrintCommonPage::OnReduceNoise(wxCommandEvent&) {
  ApplyMethod();
}

void PixelPrintCommonPage::OnChoice(wxCommandEvent& event) {
  wxChoice* choice = dynamic_cast<wxChoice*>(event.GetEventObject());
  // A choice with nothing selected is ignored, and so is any choice other than the resolution and
  // unit choices.
  if (!choice || choice->GetSelection() == wxNOT_FOUND) return;
  ResampleJobMain* document = GetWizard()->GetDocument();
  if (choice == m_resolution) {
    auto* item = static_cast<ResolutionItem*>(choice->GetClientObject(choice->GetSelection()));
    // The dpi stored with the item becomes the requested resolution. For 'Don't change' it was
    // already resolved to the source's value.
    document->SetResolution(UnitDpi, item->dpi);
  } else if (choice == m_unitChoice) {
    const int unit = GetChoiceUnit(choice, CategoryLength);
    SizeRequests& sizes = document->GetSizeRequests();
    for (SizeQuantity q : {QuantityPrintWidth, QuantityPrintHeight}) {
      const SizeRequest request = sizes.GetRequest(q);
      // Requested print sizes are converted into the new unit, so the length they describe stays
      // the same.
      if (request.IsRequested()) sizes.SetValue(q, ConvertLength(request.unit, unit, request.value));
      // The unit is set on both quantities, requested or not, unless the choice answered UnitNone.
      if (unit != UnitNone) sizes.SetUnit(q, unit);
    }
  } else {
    return;
  }
  UpdateFields();
}

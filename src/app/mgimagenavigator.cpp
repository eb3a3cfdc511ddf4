/*
 * Connects the wizard's filter document to the image navigator. Document changes arrive through
 * OnUpdate, which takes the document's image or output size and requests a new preview. Each
 * render thread gets its own PreviewResizer: it is created just before the thread and aborted once
 * the thread is deleted. RenderRegion maps each destination strip back to source coordinates and
 * starts that resizer on it. Selection edits made in the preview are written back to the document.
 */
#include "app/mgimagenavigator.h"

#include <wx/app.h>
#include <wx/choice.h>

#include "app/messagedialogs.h"
#include "i18n/language.h"
#include "navigator/selectionrect.h"
#include "resize/filterdoc.h"
#include "util/settings.h"

mgImageNavigator::mgImageNavigator(wxWindow* parent, int navigationWidth, int navigationHeight,
                                   wxWindow* navigationParent, int flags, const wxString& label)
    : wxImageNavigator(parent, navigationWidth, navigationHeight, navigationParent, flags, label) {
  if (GetNavigationWindow())
    GetNavigationWindow()->SetToolTip(Translate("Use the navigation box to preview different parts of the image"));
  if (GetZoomChoice()) GetZoomChoice()->SetToolTip(Translate("Sets preview zooming level"));
  // Dragging the selection in the preview stores the rectangle in the document; nothing happens
  // when no filter document is viewed.
  GetPreviewWindow()->GetSelectionView()->onChanged = [this](const FloatRect& rect) {
    if (FilterDoc* document = GetFilterDocument()) {
      SelectionRect selection;
      selection.rect = rect;
      document->SetSelection(selection);
    }
  };
}

mgImageNavigator::~mgImageNavigator() {
  StopRender();
  if (kdDocument* document = GetDocument()) document->RemoveView(this);
}

FilterDoc* mgImageNavigator::GetFilterDocument() const {
  kdDocument* document = GetDocument();
  // A selection wrapper is unwrapped to its single document; otherwise the viewed document is used
  // if it is a FilterDoc, else null.
  if (auto* selection = dynamic_cast<mgFilterDocSelection*>(document)) return selection->GetDocument();
  return dynamic_cast<FilterDoc*>(document);
}

DuzThread* mgImageNavigator::CreateThread() {
  // The job and its progress timer are made here on the GUI thread; the render thread runs it.
  m_resizer = new PreviewResizer(this);
  return wxImageNavigator::CreateThread();
}

void mgImageNavigator::DeleteThread(DuzThread* thread) {
  wxImageNavigator::DeleteThread(thread);
  // The resizer is destroyed only after the thread that ran it has been deleted.
  if (m_resizer) m_resizer->AbortAndDestroy();
  m_resizer = nullptr;
}

void mgImageNavigator::RenderRegion(kdNavSourceImage*, DuzImage& destination, const IntPoint& origin) {
  FilterDoc* document = GetFilterDocument();
  // Without a document, a method, or a resizer (no thread yet), the region is left unrendered.
  if (!document || !document->GetMethod() || !m_resizer) return;
  const IntRect dst(0, 0, destination.width, destination.height);
  // The strip, placed at `origin` in target space, is converted to source space, giving the part
  // of the source image to resample.
  const FloatRect source = ConvertRect(FloatRect(float(origin.x), float(origin.y), float(dst.width), float(dst.height)),
                                       NavTarget, NavSource);
  m_resizer->SetupPreview(uint32_t(destination.height), &destination, source, dst);
  m_resizer->StartJob(document, nullptr);
}

void mgImageNavigator::OnRenderProgress(int32_t rows, double) {
  DuzImageNavigator::OnRenderProgress(rows);
}

void mgImageNavigator::ShowZoomWarning() {
  ShowOnceOptions options;
  options.label = Translate("Don't display this message again");
  ShowMessageOnce("PreviewZoomWarning",
                  Translate("Note that this option doesn't actually resize the image. It merely magnifies the "
                            "preview temporarily."),
                  wxTheApp->GetAppDisplayName(), wxOK | wxICON_WARNING, GetPanel(), OpenSettingsStore(StoreCommon),
                  &options);
  CloseSettingsStore(StoreCommon);
}

void mgImageNavigator::RequestRender() {
  if (GetLiveRender()) {
    StopRender();
    m_renderRequested = true;
    m_timerRunning = false;
  } else {
    // Live mode stops the current render and only marks a new one as requested. Otherwise the
    // visible source rectangle is rendered at once into the rounded visible preview rectangle.
    UpdatePreview(GetVisibleRect(NavSource), RoundRect(GetVisibleRect(NavPreview)), true);
  }
}

void mgImageNavigator::TakeDocument(FilterDoc* document, bool newSource) {
  unsigned width = 0, height = 0;
  document->GetOutputPixelSize(width, height);
  GetPreviewWindow()->GetSelectionView()->SetRect(document->GetSelection().rect);
  if (newSource) {
    SourceImage* source = document->GetSourceImage();
    SetPreviewFormat(source ? source->storageFormat : PixelFormat());
    mgNavSourceImage adapter(source);
    SetSource(source ? &adapter : nullptr, int32_t(width), int32_t(height), false, true);
    // The shown path is remembered so that OnUpdate can tell a new image from the same one.
    m_shownPath = source ? wxString::FromUTF8(source->path.c_str()) : wxString();
  } else {
    SetTargetSize(int32_t(width), int32_t(height));
  }
}

void mgImageNavigator::OnUpdate(kdView*, wxObject* hintObject) {
  const auto* hint = dynamic_cast<mgUpdateViewHint*>(hintObject);
  const uint32_t flags = hint ? hint->flags : 0;
  // An AboutToChange hint only stops rendering; the document is read again on the next update.
  if (hint && flags == mgUpdateViewHint::AboutToChange) {
    StopRender();
    return;
  }
  FilterDoc* document = GetFilterDocument();
  const bool hasImage = document && document->HasImage();
  GetPanel()->Enable(hasImage);
  if (!hasImage) {
    // Without an image, the panel is disabled and the selection and source are cleared. The shown
    // path is forgotten, so the next image counts as new.
    GetPreviewWindow()->GetSelectionView()->SetRect(FloatRect());
    SetSource(nullptr, 0, 0, true, false);
    m_shownPath.clear();
    return;
  }
  StopRender();
  SourceImage* source = document->GetSourceImage();
  if (!source) return;
  const wxString path = wxString::FromUTF8(source->path.c_str());
  // The image counts as new when its path or its cropped size differs from what is shown. For
  // example, the same file cropped from 800 to 600 pixels wide counts as new.
  const bool otherImage = path != m_shownPath || GetSourceWidth() != GetCroppedSize(*source).x ||
                          GetSourceHeight() != GetCroppedSize(*source).y;
  if (otherImage || (flags & mgUpdateViewHint::CropOrMirrorChanged))
    TakeDocument(document, true);
  else if (flags & mgUpdateViewHint::OutputSizeChanged)
    TakeDocument(document, false);
  // Edits re-render only in live mode. An update with no hint, or with none of the three flags,
  // always re-renders. Crop, mirror or size changes that come without an edit flag request no
  // render here.
  if ((flags & mgUpdateViewHint::DocumentEdited) && GetLiveRender())
    RequestRender();
  else if (!hint || !(flags & (mgUpdateViewHint::CropOrMirrorChanged | mgUpdateViewHint::OutputSizeChanged |
                               mgUpdateViewHint::DocumentEdited)))
    RequestRender();
}

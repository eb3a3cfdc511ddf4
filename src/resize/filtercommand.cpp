/*
 * Carries out crop, flip, turn and reset edits on a FilterDoc and undoes them. Do and Undo both go
 * through Apply, which sends views an AboutToChange hint, changes the CropOrientation, moves any
 * selection with the view and adjusts size requests. Notify then rebuilds the source view and
 * sends the edit hints. Only a crop keeps state, in m_saved; a flip is undone by repeating it and
 * a turn by turning the other way.
 */
#include "resize/filtercommand.h"

#include <algorithm>
#include <cmath>

#include "resize/sourcecaches.h"
#include "resize/filterdoc.h"

namespace {

FloatRect FlipRectVertical(const FloatRect& r, float frameHeight) {
  // Example: in a frame 10 high, y 1 with height 3 becomes y 6.
  return FloatRect(r.x, frameHeight - r.y - r.height, r.width, r.height);
}

}  // namespace

wxString mgFilterCommand::KindName(int kind) {
  switch (kind) {
    case KindCrop:
      return "Crop";
    case KindFlipHorizontal:
      return "Flip Horizontal";
    case KindFlipVertical:
      return "Flip Vertical";
    case KindRotateLeft:
      return "Rotate Left";
    case KindRotateRight:
      return "Rotate Right";
    case KindReset:
      return "Reset Image";
    default:
      return wxString();
  }
}

// Only a reset is made not undoable, which the base reports through CanUndo.
mgFilterCommand::mgFilterCommand(int kind, FilterDoc* document, kdView* navigator, const FloatRect& rect)
    : kdCommand(kind != KindReset, KindName(kind)),
      m_kind(kind),
      m_document(document),
      m_navigator(navigator),
      m_rect(rect) {}

bool mgFilterCommand::Do() {
  return Apply(false);
}

bool mgFilterCommand::Undo() {
  // A reset has no saved state, so an undo of it is refused before Apply runs.
  return m_kind != KindReset && Apply(true);
}

void mgFilterCommand::SetCrop(const CropOrientation& crop) {
  SourceImage& source = m_document->m_source;
  // Uses the oriented view's sizes before and after. Example: a 400 x 300 view cropped to 200 x
  // 300 scales the size requests by 0.5 and 1.
  const IntSize before = source.crop.GetCroppedSize();
  source.crop = crop;
  const IntSize after = source.crop.GetCroppedSize();
  m_document->ClearSelection();
  // Skipped when the previous view was empty, which would divide by zero.
  if (before.x > 0 && before.y > 0)
    m_document->m_sizes.ScaleForCrop(double(after.x) / before.x, double(after.y) / before.y);
}

bool mgFilterCommand::Apply(bool undo) {
  // A missing document or a kind outside 1 ... 6 changes nothing and reports false.
  if (!m_document || m_kind < KindCrop || m_kind > KindReset) return false;
  SourceImage& source = m_document->m_source;
  CropOrientation& crop = source.crop;
  const IntSize view = crop.GetCroppedSize();

  // A crop is worked out before anything changes: an empty rectangle changes nothing.
  CropOrientation cropped;
  if (m_kind == KindCrop && !undo) {
    if (source.IsEmpty() || view.x <= 0 || view.y <= 0) return false;
    // Cut to the view before mapping. Example: view 100 x 80 with rect (-10, 20, 50, 100) keeps x
    // 0 ... 40 and y 20 ... 80.
    const float x0 = std::max(m_rect.x, 0.0f), y0 = std::max(m_rect.y, 0.0f);
    const float x1 = std::min(m_rect.x + m_rect.width, float(view.x));
    const float y1 = std::min(m_rect.y + m_rect.height, float(view.y));
    if (!(x1 > x0 && y1 > y0)) return false;
    const FloatRect inCrop = crop.ViewRectToCrop(FloatRect(x0, y0, x1 - x0, y1 - y0));
    // The edges are rounded separately and the size is taken between them; the max keeps at least
    // one pixel when both edges round to the same value.
    const int32_t left = int32_t(std::lround(inCrop.x)), top = int32_t(std::lround(inCrop.y));
    const int32_t right = int32_t(std::lround(inCrop.x + inCrop.width));
    const int32_t bottom = int32_t(std::lround(inCrop.y + inCrop.height));
    cropped = crop;
    // The offsets are added to the current pixel crop because ViewRectToCrop answers relative to
    // it; SetPixelCrop then cuts the result to the image.
    cropped.SetPixelCrop(
        IntRect(crop.pixelCrop.x + left, crop.pixelCrop.y + top, std::max(1, right - left), std::max(1, bottom - top)));
  }

  // When the image size has changed since the crop was saved, the saved crop is not restored and
  // the undo fails.
  if (m_kind == KindCrop && undo && (m_saved.fullWidth != crop.fullWidth || m_saved.fullHeight != crop.fullHeight))
    return false;  // saved for another image

  // Sent before any state changes, while views can still read the old crop.
  if (m_document->GetFirstView()) {
    mgUpdateViewHint hint(mgUpdateViewHint::AboutToChange);
    m_document->UpdateAllViews(nullptr, &hint);
  }

  SelectionRect& selection = m_document->m_selection;
  // A relative selection lives in a 1 x 1 frame; a pixel selection lives in the view's frame as it
  // was before the edit.
  const float frameW = selection.relative ? 1.0f : float(view.x);
  const float frameH = selection.relative ? 1.0f : float(view.y);
  switch (m_kind) {
    case KindCrop:
      if (undo) {
        SetCrop(m_saved);
      } else {
        m_saved = crop;
        SetCrop(cropped);
      }
      break;
    case KindFlipHorizontal:
    case KindFlipVertical: {
      const bool horizontal = m_kind == KindFlipHorizontal;
      if (selection.IsSet())
        selection.rect = horizontal ? MirrorRect(selection.rect, frameW) : FlipRectVertical(selection.rect, frameH);
      // A vertical flip is a mirror plus a half turn; at a quarter turn the mirror of the
      // stored image shows as a vertical flip, so the horizontal one needs the half turn.
      crop.mirrored = !crop.mirrored;
      // Example: at 90 degrees a horizontal flip toggles the mirror and adds 180, and so does a
      // vertical flip at 0 degrees.
      if (horizontal == crop.IsQuarterTurn()) crop.AddRotation(180);
      break;
    }
    case KindRotateLeft:
    case KindRotateRight: {
      // An undone right turn turns counter-clockwise, and an undone left turn turns clockwise.
      const bool clockwise = (m_kind == KindRotateRight) != undo;
      if (selection.IsSet()) selection.rect = TurnRect(selection.rect, frameW, frameH, clockwise);
      // Called for every quarter turn in either direction, since width and height exchange.
      m_document->m_sizes.SwapPairs();
      crop.AddRotation(clockwise ? 90 : -90);
      break;
    }
    case KindReset: {
      // Back to the view the picture was opened in: the full image, upright by its metadata's
      // orientation (or as stored).
      CropOrientation start;
      // The selection is mapped while crop still holds the state being left.
      start.Reset(crop.fullWidth, crop.fullHeight);
      start.SetExifOrientation(source.uprightFrom);
      if (selection.IsSet()) {
        FloatRect r = selection.rect;
        // Scaled into view pixels first because ViewRectToCrop works in pixels.
        if (selection.relative) r = FloatRect(r.x * view.x, r.y * view.y, r.width * view.x, r.height * view.y);
        // Into the stored frame of the full image ...
        r = crop.ViewRectToCrop(r);
        r.x += float(crop.pixelCrop.x);
        r.y += float(crop.pixelCrop.y);
        // ... and from there into the start view: mirrored, then turned clockwise.
        float w = float(crop.fullWidth), h = float(crop.fullHeight);
        if (start.mirrored) r = MirrorRect(r, w);
        // TurnRect takes the frame size before its turn, so the sides swap after each quarter.
        for (int q = 0; q < start.Quarter(); ++q) {
          r = TurnRect(r, w, h, true);
          std::swap(w, h);
        }
        // Dividing by the final w and h makes the selection relative to the start view, whose
        // sides are swapped after an odd number of quarters.
        if (selection.relative && w > 0 && h > 0) r = FloatRect(r.x / w, r.y / h, r.width / w, r.height / h);
        selection.rect = r;
      }
      ResetToStart(source);
      m_document->m_sizes.ClearSizeRequests();
      break;
    }
  }
  Notify();
  return true;
}

void mgFilterCommand::Notify() {
  SourceImage& source = m_document->m_source;
  if (!source.IsEmpty()) ResetSourceView(source);
  m_document->Modify(true);
  // The issuing navigator may have gone since the command was made: only a view the document
  // still has is told.
  const std::vector<kdView*>& views = m_document->GetViews();
  const bool navigatorHere = m_navigator && std::find(views.begin(), views.end(), m_navigator) != views.end();
  // Crops and flips tell only the issuing navigator and send no OutputSizeChanged. Turns, resets,
  // and any kind whose navigator has gone tell every view and include it.
  if (navigatorHere && m_kind <= KindFlipVertical) {
    mgUpdateViewHint hint(mgUpdateViewHint::DocumentEdited | mgUpdateViewHint::CropOrMirrorChanged);
    m_navigator->OnUpdate(nullptr, &hint);
  } else {
    mgUpdateViewHint hint(mgUpdateViewHint::DocumentEdited | mgUpdateViewHint::CropOrMirrorChanged |
                          mgUpdateViewHint::OutputSizeChanged);
    m_document->UpdateAllViews(nullptr, &hint);
  }
}

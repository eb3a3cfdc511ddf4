/*
 * Edits one selection rectangle that is stored in source pixels, while hit tests, handles and
 * drawing work in preview pixels through the navigator's ConvertRect and ConvertPoint. A left
 * press uses HitTest to pick the drag kind and records the anchor, the start point and the start
 * rectangle. Each motion rebuilds the rectangle from those records, not from the previous motion,
 * and Store repaints only when the rounded rectangle changes. A release ends the drag and reports
 * through onChanged. The dash phase advances from the 50 ms timer when idle and from
 * StepPhaseWhileDragging at paint time during a drag; both share m_lastStep.
 */
#include "navigator/selectionrect.h"

#include <algorithm>
#include <cmath>

#include <wx/log.h>

namespace {

// Also the width of the band inside and outside the outline where HitTest looks for handles rather
// than answering outside or move.
const int kHandle = 7;  // handle size and the grip around the outline, preview pixels
const int kTimerMs = 50;

// The handle size for a rectangle: 7 pixels, less for rectangles too small for two handles.
int HandleSize(const FloatRect& r) {
  // Half the shorter side, capped at 7 and floored at 1: a 10 x 30 preview rectangle gets 5, and a
  // 1 x 1 one gets 1.
  return std::max(1, std::min(kHandle, int(std::min(r.width, r.height) / 2)));
}

// Handle i (0 ... 7) centre of a rectangle.
wxPoint HandleCentre(const FloatRect& r, int handle) {
  // Offsets of -1, 0 or 1 on each axis, in the order top-left, top, top-right, left, right,
  // bottom-left, bottom, bottom-right; the left and top tests in HandleMouse rely on this order.
  static const int kPos[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  const int i = kPos[handle][0], j = kPos[handle][1];
  // With x 10 and width 20, the three columns are 10 - 0.5, 10 + 9.5 and 10 + 19.5, truncated to
  // 9, 19 and 29.
  return wxPoint(int(r.x + ((i + 1) * r.width - 1) / 2), int(r.y + ((j + 1) * r.height - 1) / 2));
}

}  // namespace

kdSelectionRectView::kdSelectionRectView(wxImageNavigator::PreviewWindow* window, wxImageNavigator* navigator)
    : m_window(window), m_navigator(navigator), m_timer(this) {
  Bind(wxEVT_TIMER, &kdSelectionRectView::OnTimer, this);
  // Drives the idle dash animation; OnTimer decides whether a tick changes anything.
  m_timer.Start(kTimerMs);
}

kdSelectionRectView::~kdSelectionRectView() {
  m_timer.Stop();
}

void kdSelectionRectView::SetRect(const FloatRect& rect) {
  // No repaint here; the caller shows the change.
  m_rect = rect;
}

FloatRect kdSelectionRectView::PreviewRect() const {
  return m_navigator->ConvertRect(m_rect, NavSource, NavPreview);
}

FloatPoint kdSelectionRectView::ToSource(int x, int y) const {
  FloatPoint p = m_navigator->ConvertPoint(FloatPoint(float(x), float(y)), NavPreview, NavSource);
  // Clamped to 0 ... source size inclusive, so a drag past the preview edge ends on the image
  // border.
  p.x = std::min(std::max(p.x, 0.0f), float(m_navigator->GetSourceWidth()));
  p.y = std::min(std::max(p.y, 0.0f), float(m_navigator->GetSourceHeight()));
  return p;
}

int kdSelectionRectView::HitTest(int x, int y) const {
  if (!HasRect()) return HitOutside;
  const FloatRect r = PreviewRect();
  // More than 7 pixels outside the outline counts as outside.
  if (x < r.x - kHandle || y < r.y - kHandle || x > r.x + r.width + kHandle || y > r.y + r.height + kHandle)
    return HitOutside;
  // More than 7 pixels inside every edge counts as the body.
  if (x > r.x + kHandle && y > r.y + kHandle && x < r.x + r.width - kHandle && y < r.y + r.height - kHandle)
    return HitMove;
  // For handle size 7 this is 8, so a handle answers within 8 pixels of its centre on both axes.
  const int half = (2 * HandleSize(r) + 1) / 2 + 1;  // the 14-pixel box, grown by one
  // The handles are tried in order and the first match wins, which matters when a small
  // rectangle's handles overlap. A point in the band but away from every handle is outside, so a
  // press there starts a new rectangle.
  for (int handle = 0; handle < 8; ++handle) {
    const wxPoint c = HandleCentre(r, handle);
    if (std::abs(x - c.x) <= half && std::abs(y - c.y) <= half) return handle;
  }
  return HitOutside;
}

void kdSelectionRectView::Store(const FloatRect& rect) {
  const IntRect a = RoundRect(rect), b = RoundRect(m_rect);
  // Compared after rounding, so sub-pixel motion neither stores nor repaints.
  if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) return;
  m_rect = rect;
  wxLogTrace("wx.frame", "X:%d, Y:%d  (%dx%d)", a.x, a.y, a.width, a.height);
  // Repaints through SetImage, which draws the selection on a fresh copy of the preview picture.
  m_window->SetImage(&m_navigator->GetPreviewImage());
}

void kdSelectionRectView::HandleMouse(wxMouseEvent& event) {
  const int x = event.GetX(), y = event.GetY();
  if (event.LeftDown()) {
    if (!m_window->HasCapture()) m_window->CaptureMouse();
    m_start = m_last = wxPoint(x, y);
    const int hit = HitTest(x, y);
    if (hit == HitOutside) {
      m_drag = DragNew;
      const FloatPoint p = ToSource(x, y);
      m_anchor = p;
      m_horizontalFree = m_verticalFree = true;
      // A 1 x 1 rectangle at the clamped press point, kept until motion grows it from the anchor.
      m_rect = FloatRect(p.x, p.y, 1, 1);
    } else if (hit == HitMove) {
      m_drag = DragMove;
    } else {
      m_drag = DragResize;
      // The opposite corner anchors; edge handles keep the other extent.
      const bool left = hit == 0 || hit == 3 || hit == 5, top = hit <= 2;
      m_anchor = FloatPoint(left ? m_rect.x + m_rect.width : m_rect.x, top ? m_rect.y + m_rect.height : m_rect.y);
      m_horizontalFree = hit != 1 && hit != 6;
      m_verticalFree = hit != 3 && hit != 4;
    }
    // Motion works from this and m_start, so errors do not build up across events.
    m_startRect = m_rect;
    return;
  }
  // Motion counts only while the left button is down and a press here started a drag.
  if (event.Dragging() && event.LeftIsDown() && m_drag != DragNone) {
    if (m_drag == DragMove) {
      // Preview pixels per source pixel: zoom 1, target 600 and source 1200 give 0.5, so a
      // 10-pixel mouse move shifts the rectangle 20 source pixels.
      const double scale = m_navigator->GetZoom() * m_navigator->GetTargetWidth() / m_navigator->GetSourceWidth();
      const double scaleY = m_navigator->GetZoom() * m_navigator->GetTargetHeight() / m_navigator->GetSourceHeight();
      FloatRect r = m_startRect;
      // Clamped so the moved rectangle stays inside the source.
      r.x = float(
          std::min(std::max(r.x + (x - m_start.x) / scale, 0.0), double(m_navigator->GetSourceWidth() - r.width)));
      r.y = float(
          std::min(std::max(r.y + (y - m_start.y) / scaleY, 0.0), double(m_navigator->GetSourceHeight() - r.height)));
      // The point 20 pixels ahead of the mouse stays on view, so the view scrolls when the
      // rectangle is pushed against the edge.
      const int ahead = 20;
      // The direction comes from the last motion event, not from the press.
      const int dx = x > m_last.x ? ahead : x < m_last.x ? -ahead : 0;
      const int dy = y > m_last.y ? ahead : y < m_last.y ? -ahead : 0;
      m_navigator->EnsureVisible(x + dx, y + dy);
      Store(r);
    } else {
      const FloatPoint p = ToSource(x, y);
      FloatRect r;
      if (m_horizontalFree) {
        // min and fabs let the drag cross the anchor and flip the rectangle instead of giving it a
        // negative size.
        r.x = std::min(m_anchor.x, p.x);
        r.width = std::fabs(p.x - m_anchor.x);
      } else {
        // An edge handle keeps the start extent on the locked axis.
        r.x = m_startRect.x;
        r.width = m_startRect.width;
      }
      if (m_verticalFree) {
        r.y = std::min(m_anchor.y, p.y);
        r.height = std::fabs(p.y - m_anchor.y);
      } else {
        r.y = m_startRect.y;
        r.height = m_startRect.height;
      }
      m_navigator->EnsureVisible(x, y);
      Store(r);
    }
    // Kept for the next move's direction.
    m_last = wxPoint(x, y);
    return;
  }
  if (event.LeftUp()) {
    if (m_window->HasCapture()) m_window->ReleaseMouse();
    const DragKind kind = m_drag;
    // Cleared before onChanged, so the callback sees no drag in progress.
    m_drag = DragNone;
    // A release with no press here reports nothing.
    if (kind == DragNone) return;
    if (kind == DragNew &&
        ((std::abs(x - m_start.x) <= 3 && std::abs(y - m_start.y) <= 3) || m_rect.width <= 0 || m_rect.height <= 0))
      m_rect = FloatRect();
    // Repaints even when the rectangle is unchanged, so the handles come back now that no drag is
    // on.
    m_window->SetImage(&m_navigator->GetPreviewImage());
    if (onChanged) onChanged(m_rect);
  }
}

void kdSelectionRectView::Draw(DuzImage& image, bool handles) {
  if (!HasRect()) return;
  const FloatRect pr = PreviewRect();
  const IntRect r = RoundRect(pr);
  const bool dragging = m_drag != DragNone;
  // Dashes 4 on and 4 off that run round the outline with the phase.
  int along = 8 - m_phase;
  const auto dash = [&](int x, int y) {
    // While dragging, dashes are grey and gaps keep the picture's pixels; otherwise dashes are
    // black and gaps white.
    const bool on = (along++ % 8) < 4;
    if (on)
      image.DrawPixel(x, y, dragging ? 0xFF808080u : 0xFF000000u);
    else if (!dragging)
      image.DrawPixel(x, y, 0xFFFFFFFFu);
  };
  // The right column and bottom row; a zero-size rectangle still draws one pixel.
  const int x1 = r.x + std::max(r.width, 1) - 1, y1 = r.y + std::max(r.height, 1) - 1;
  // Runs clockwise from the top-left and visits each corner pixel once, so the dash count runs
  // unbroken round the outline.
  for (int x = r.x; x <= x1; ++x) dash(x, r.y);
  for (int y = r.y + 1; y <= y1; ++y) dash(x1, y);
  for (int x = x1 - 1; x >= r.x; --x) dash(x, y1);
  for (int y = y1 - 1; y > r.y; --y) dash(r.x, y);
  if (handles && !dragging) {
    const int size = HandleSize(pr);
    for (int handle = 0; handle < 8; ++handle) {
      const wxPoint c = HandleCentre(pr, handle);
      // A white fill, then a black border on the same square, centred on the handle.
      image.DrawRect(c.x - size / 2, c.y - size / 2, size, size, 0xFFFFFFFFu, DrawFill);
      image.DrawRect(c.x - size / 2, c.y - size / 2, size, size, 0xFF000000u);
    }
  }
}

void kdSelectionRectView::StepPhaseWhileDragging() {
  const int32_t now = m_navigator->GetTimeMs();
  // The timer skips drags, so this paint-time step keeps the dashes moving about four times a
  // second; the new phase shows at the next SetImage.
  if (now - m_lastStep >= 250) {
    m_phase = (m_phase + 1) % 8;
    m_lastStep = now;
  }
}

void kdSelectionRectView::OnTimer(wxTimerEvent&) {
  // No animation during a drag, without a rectangle, when selecting is off, or while a render
  // runs.
  if (m_drag != DragNone || !HasRect() || !m_window->IsSelectionEnabled()) return;
  if (m_navigator->GetRenderStatus() == DuzImageNavigator::RenderRunning) return;
  const int32_t now = m_navigator->GetTimeMs();
  // With 50 ms ticks, stepping after more than 244 ms changes the phase on about every fifth tick.
  if (now - m_lastStep > 244) {
    m_phase = (m_phase + 1) % 8;
    m_lastStep = now;
    m_window->SetImage(&m_navigator->GetPreviewImage());
  }
}

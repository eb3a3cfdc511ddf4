/*
 * Implements the window-free geometry of the navigator. Each size setter and the zoom stop any
 * render, store the value and call Relayout, which refits the thumbnail only when its inputs
 * changed, clamps the centre, passes the view frame and preview rectangles to the hooks, and marks
 * a render as requested. Every conversion passes through normalized coordinates, where (0.5, 0.5)
 * is the middle of the image and the preview spans zoom times target size around the centre. A
 * drag keeps its start point and start centre, so each Drag sets the centre from the start values
 * and does not add up steps.
 */
#include "navigator/model/navigatorbase.h"

#include <algorithm>
#include <cmath>

// Truncation after adding 0.5 rounds negative values toward zero: -1.7 becomes int(-1.2) = -1.
IntRect RoundRect(const FloatRect& r) {
  return IntRect(int32_t(r.x + 0.5f), int32_t(r.y + 0.5f), int32_t(r.width + 0.5f), int32_t(r.height + 0.5f));
}

ImageNavigatorBase::ImageNavigatorBase() : m_justFinishedLock("ImageNavigatorbase::m_bJustFinishedLock") {}

ImageNavigatorBase::~ImageNavigatorBase() = default;

bool ImageNavigatorBase::HasAllSizes() const {
  return m_sourceWidth && m_sourceHeight && m_targetWidth && m_targetHeight && m_navWidth && m_navHeight &&
         m_previewWidth && m_previewHeight;
}

void ImageNavigatorBase::SetSourceSize(int32_t width, int32_t height) {
  StopRender();
  m_sourceWidth = width;
  m_sourceHeight = height;
  Relayout(false);
}

void ImageNavigatorBase::SetTargetSize(int32_t width, int32_t height) {
  StopRender();
  // Only a real change of target size asks Relayout for a quick scaled preview; setting the same
  // size relays out without one.
  const bool changed = width != m_targetWidth || height != m_targetHeight;
  m_targetWidth = width;
  m_targetHeight = height;
  Relayout(changed);
}

void ImageNavigatorBase::SetNavigationSize(int32_t width, int32_t height) {
  StopRender();
  m_navWidth = width;
  m_navHeight = height;
  Relayout(false);
}

void ImageNavigatorBase::SetPreviewSize(int32_t width, int32_t height) {
  StopRender();
  m_previewWidth = width;
  m_previewHeight = height;
  // A zero width or height skips the relayout, so the frame and preview keep their last state.
  if (width && height) Relayout(true);
}

void ImageNavigatorBase::SetZoom(double zoom) {
  StopRender();
  // The lower bound keeps the NavPreview conversions from dividing by zero: a zoom of 0 becomes
  // 0.00001.
  m_zoom = std::min(std::max(zoom, 0.00001), 100000.0);
  Relayout(true);
}

// Neither stops the render nor relays out; the caller must lay out afterwards.
void ImageNavigatorBase::ResetView() {
  m_zoom = 1.0;
  m_centerX = m_centerY = 0.5;
}

void ImageNavigatorBase::SetCenter(double x, double y) {
  StopRender();
  const double oldX = m_centerX, oldY = m_centerY;
  if (x != -1) m_centerX = x;
  if (y != -1) m_centerY = y;
  ClampCenter();
  // Relays out only if the clamped centre differs from before, so pushing against an edge costs no
  // redraw.
  if (m_centerX != oldX || m_centerY != oldY) Relayout(true);
}

void ImageNavigatorBase::ClampCenter() {
  // Keeps the preview on the image. With target 1000, zoom 1 and preview 400: half = 200, so the
  // centre stays within [0.2, 0.8]. With preview 401 the upper bound is 1 - 201/1000 = 0.799. If
  // the scaled image is no wider than the preview, it is centred at 0.5.
  const auto clamp = [](double& centre, double target, double zoom, int32_t preview) {
    const double w = target * zoom;
    const double p = preview;
    if (p >= w) {
      centre = 0.5;
      return;
    }
    const double half = std::floor(p / 2);
    centre = std::min(std::max(centre, half / w), 1 - (p - half) / w);
  };
  // An axis whose target size is 0 keeps its centre unclamped.
  if (m_targetWidth > 0) clamp(m_centerX, m_targetWidth, m_zoom, m_previewWidth);
  if (m_targetHeight > 0) clamp(m_centerY, m_targetHeight, m_zoom, m_previewHeight);
}

DoublePoint ImageNavigatorBase::ConvertPoint(const DoublePoint& p, NavSpace from, NavSpace to) const {
  if (!HasAllSizes()) return DoublePoint(-1, -1);
  double x = p.x, y = p.y;
  switch (from) {
    case NavNormalized:
      break;
    case NavSource:
      x /= m_sourceWidth;
      y /= m_sourceHeight;
      break;
    case NavTarget:
      x /= m_targetWidth;
      y /= m_targetHeight;
      break;
    case NavNavigation:
      x = (x - m_thumbnailRect.x) / m_thumbnailRect.width;
      y = (y - m_thumbnailRect.y) / m_thumbnailRect.height;
      break;
    case NavPreview:
      // The offset from the preview's middle, divided by the scaled image size, plus the centre.
      // The halving is integer division: preview 400, zoom 2, target 1000, centre 0.5 maps x = 0
      // to -200/2000 + 0.5 = 0.4.
      x = (x - m_previewWidth / 2) / (m_zoom * m_targetWidth) + m_centerX;
      y = (y - m_previewHeight / 2) / (m_zoom * m_targetHeight) + m_centerY;
      break;
  }
  switch (to) {
    case NavNormalized:
      break;
    case NavSource:
      x *= m_sourceWidth;
      y *= m_sourceHeight;
      break;
    case NavTarget:
      x *= m_targetWidth;
      y *= m_targetHeight;
      break;
    case NavNavigation:
      x = x * m_thumbnailRect.width + m_thumbnailRect.x;
      y = y * m_thumbnailRect.height + m_thumbnailRect.y;
      break;
    case NavPreview:
      // The exact inverse of the NavPreview case above.
      x = (x - m_centerX) * m_zoom * m_targetWidth + m_previewWidth / 2;
      y = (y - m_centerY) * m_zoom * m_targetHeight + m_previewHeight / 2;
      break;
  }
  return DoublePoint(x, y);
}

FloatPoint ImageNavigatorBase::ConvertPoint(const FloatPoint& p, NavSpace from, NavSpace to) const {
  const DoublePoint d = ConvertPoint(DoublePoint(p.x, p.y), from, to);
  return FloatPoint(float(d.x), float(d.y));
}

// Each mapping is per axis and linear, so converting the two corners is enough and the size is
// their difference.
DoubleRect ImageNavigatorBase::ConvertRect(const DoubleRect& r, NavSpace from, NavSpace to) const {
  const DoublePoint a = ConvertPoint(DoublePoint(r.x, r.y), from, to);
  const DoublePoint b = ConvertPoint(DoublePoint(r.x + r.width, r.y + r.height), from, to);
  return DoubleRect(a.x, a.y, b.x - a.x, b.y - a.y);
}

FloatRect ImageNavigatorBase::ConvertRect(const FloatRect& r, NavSpace from, NavSpace to) const {
  const DoubleRect d = ConvertRect(DoubleRect(r.x, r.y, r.width, r.height), from, to);
  return FloatRect(float(d.x), float(d.y), float(d.width), float(d.height));
}

FloatRect ImageNavigatorBase::GetVisibleRect(NavSpace kind) const {
  if (!HasAllSizes()) return FloatRect(0, 0, 0, 0);
  // The whole preview area in normalized terms, clipped to [0, 1]. When the scaled image is
  // narrower than the preview, x starts below 0 and is trimmed here.
  DoubleRect r = ConvertRect(DoubleRect(0, 0, m_previewWidth, m_previewHeight), NavPreview, NavNormalized);
  if (r.x < 0) {
    r.width += r.x;
    r.x = 0;
  }
  if (r.y < 0) {
    r.height += r.y;
    r.y = 0;
  }
  if (r.x + r.width > 1) r.width = 1 - r.x;
  if (r.y + r.height > 1) r.height = 1 - r.y;
  const DoubleRect out = ConvertRect(r, NavNormalized, kind);
  return FloatRect(float(out.x), float(out.y), float(out.width), float(out.height));
}

void ImageNavigatorBase::FitThumbnail() {
  // The fit depends only on these four sizes; they serve as a cache key. The dirty flag starts
  // true, so the first call always fits.
  const int32_t key[4] = {m_sourceWidth, m_sourceHeight, m_navWidth, m_navHeight};
  if (!m_thumbnailDirty && std::equal(key, key + 4, m_lastLayoutKey)) return;
  std::copy(key, key + 4, m_lastLayoutKey);
  if (!m_sourceWidth || !m_sourceHeight || !m_navWidth || !m_navHeight) {
    m_thumbnailRect = IntRect(0, 0, 0, 0);
  } else {
    int32_t w = m_sourceWidth, h = m_sourceHeight;
    // A source larger than the panel in either direction is scaled to fit with its aspect kept.
    // Source 4000x3000 in 200x200 gives h = 3000*200/4000 = 150, w = 200, at (0, 25). The int64
    // product avoids overflow. A smaller source stays unscaled and centred.
    if (m_sourceWidth > m_navWidth || m_sourceHeight > m_navHeight) {
      h = int32_t(int64_t(m_sourceHeight) * m_navWidth / m_sourceWidth);
      if (h > m_navHeight) {
        h = m_navHeight;
        w = int32_t(int64_t(m_sourceWidth) * m_navHeight / m_sourceHeight);
      } else {
        w = m_navWidth;
      }
    }
    m_thumbnailRect = IntRect((m_navWidth - w) / 2, (m_navHeight - h) / 2, w, h);
  }
  // Called even for an empty rectangle, so the thumbnail hook also sees the cleared state.
  UpdateThumbnail(m_thumbnailRect);
  m_thumbnailDirty = false;
}

void ImageNavigatorBase::Relayout(bool quickDraw) {
  // Order matters. The thumbnail rectangle must be fitted before the frame is converted to
  // NavNavigation, and the centre clamped before any visible rectangle is taken.
  StopRender();
  FitThumbnail();
  if (HasAllSizes()) {
    ClampCenter();
    UpdateViewFrame(RoundRect(GetVisibleRect(NavNavigation)));
    UpdatePreview(GetVisibleRect(NavSource), RoundRect(GetVisibleRect(NavPreview)), quickDraw);
    OnViewChanged();
    // Marks a render as requested and clears the timer flag.
    m_renderRequested = true;
    m_timerRunning = false;
  } else {
    // With a size missing, empty rectangles are passed on and no render is requested.
    UpdateViewFrame(IntRect(0, 0, 0, 0));
    UpdatePreview(FloatRect(0, 0, 0, 0), IntRect(0, 0, 0, 0), quickDraw);
    OnViewChanged();
  }
}

void ImageNavigatorBase::BeginDrag(int32_t x, int32_t y, bool inPreview) {
  if (!HasAllSizes()) return;
  m_dragging = true;
  m_moved = false;
  m_relative = true;
  m_startX = x;
  m_startY = y;
  m_startCenterX = m_centerX;
  m_startCenterY = m_centerY;
  m_dragInPreview = inPreview;
  // In the navigation area, a press outside the frame, or any press with jump-on-click, switches
  // to absolute mode and moves the centre to the press at once. A press inside the frame pans
  // relatively.
  if (!inPreview) {
    const IntRect frame = RoundRect(GetVisibleRect(NavNavigation));
    const bool inFrame = x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height;
    if (!inFrame || m_jumpOnClick) {
      m_relative = false;
      Drag(x, y);
    }
  }
}

void ImageNavigatorBase::Drag(int32_t x, int32_t y) {
  // m_inDrag rejects a nested call while one is being handled. A relative drag that has not left
  // its start point does nothing, so a plain click never relays out.
  if (m_inDrag || !m_dragging) return;
  if (m_relative && !m_moved && x == m_startX && y == m_startY) return;
  m_inDrag = true;
  m_moved = true;
  if (!m_relative) {
    SetCenter(double(x - m_thumbnailRect.x) / m_thumbnailRect.width,
              double(y - m_thumbnailRect.y) / m_thumbnailRect.height);
  } else {
    double dx, dy;
    if (m_dragInPreview) {
      // In the preview the divisor is the negative scaled image size, so the image follows the
      // mouse: zoom 2, target 1000, 100 px right moves the centre by -0.05. In the thumbnail the
      // frame follows it: 100 px over a 200 px thumbnail gives +0.5.
      dx = -(m_targetWidth * m_zoom);
      dy = -(m_targetHeight * m_zoom);
    } else {
      dx = m_thumbnailRect.width;
      dy = m_thumbnailRect.height;
    }
    SetCenter(m_startCenterX + (x - m_startX) / dx, m_startCenterY + (y - m_startY) / dy);
  }
  m_inDrag = false;
}

DoublePoint ImageNavigatorBase::EnsureVisible(double x, double y) {
  double shiftX = 0, shiftY = 0;
  // The excess past the margin, in preview pixels: preview 400, margin 20 and x = 390 give a shift
  // of 10.
  if (x < m_marginX)
    shiftX = x - m_marginX;
  else if (x > m_previewWidth - m_marginX)
    shiftX = x - (m_previewWidth - m_marginX);
  if (y < m_marginY)
    shiftY = y - m_marginY;
  else if (y > m_previewHeight - m_marginY)
    shiftY = y - (m_previewHeight - m_marginY);
  if (shiftX == 0 && shiftY == 0) return DoublePoint(0, 0);
  const double oldX = m_centerX, oldY = m_centerY;
  const double w = m_targetWidth * m_zoom, h = m_targetHeight * m_zoom;
  if (w <= 0 || h <= 0) return DoublePoint(0, 0);
  SetCenter(m_centerX + shiftX / w, m_centerY + shiftY / h);
  // The shift actually made after clamping; it is smaller, or zero, at the image edge.
  return DoublePoint((m_centerX - oldX) * w, (m_centerY - oldY) * h);
}

/*
 * Keeps a navigator's thumbnail, its view frame and a preview of the visible region, and runs a
 * background render of that region. StartRender and StopRender drive a render thread that works
 * through RenderPreview. Shared state is guarded separately: the abort flag by m_abortLock, the
 * render status by m_renderStatusLock and the just-finished flag by m_justFinishedLock, while
 * m_regionReady is atomic. RenderPreview fills m_previewView and reports how it ended;
 * OnRenderProgress copies finished rows into m_previewImage; Tick collects a finished render and
 * restarts a delayed one.
 */
#include "navigator/model/duzimagenavigator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "image/draw.h"

namespace {

// One StopRender at a time in the process: a stop that runs while another is collecting the
// thread (through a nested event) does nothing.
bool g_stopping = false;

// Polling interval while the renderer notices an abort.
const int32_t kStopPollMs = 5;

// Tolerance test, e.g. 3.0000004 counts as whole and 3.01 does not; DrawRegion uses it to choose
// an unscaled copy.
bool IsWhole(float v) {
  return std::fabs(v - std::round(v)) < 1e-6f;
}

}  // namespace

PixelFormat DuzImageNavigator::DisplayFormat() {
  return PixelFormat(uint64_t(PixelBgr24));
}

// Every display image uses the 24-bit BGR format; the preview buffer changes to a format with
// alpha only through SetPreviewFormat.
DuzImageNavigator::DuzImageNavigator()
    : m_thumbnail(DisplayFormat()),
      m_framed(DisplayFormat()),
      m_previewBuffer(DisplayFormat()),
      m_previewView(DisplayFormat()),
      m_renderStatusLock("DuzImageNavigator::m_renderStatusLock"),
      m_previewImage(DisplayFormat()),
      m_abortLock("DuzImageNavigator::m_previewAbortFlagLock") {}

DuzImageNavigator::~DuzImageNavigator() {
  delete m_source;
}

// Written and read under m_abortLock, by StopRender and by the render's checks through IsAborted.
void DuzImageNavigator::SetAbort(bool abort) {
  DuzThreadLocker lock(m_abortLock);
  m_abort = abort;
}

bool DuzImageNavigator::IsAborted() {
  DuzThreadLocker lock(m_abortLock);
  return m_abort;
}

// Clamps area to the image and alternates 8-pixel squares of 240 and 184 by bit 3 of x and y, e.g.
// x = 10, y = 3 gives 8 ^ 0, so 240. Four-byte images darken by 48 y / height (0 at the top) and
// get opaque alpha. Empty images and other pixel sizes are left untouched.
void DuzImageNavigator::FillCheckerboard(DuzImage& image, const IntRect& area) {
  const int bytes = image.format.GetBytesPerPixel();
  if (image.IsEmpty() || (bytes != 3 && bytes != 4)) return;
  const int32_t x0 = std::max(0, area.x), y0 = std::max(0, area.y);
  const int32_t x1 = std::min(image.width, area.x + area.width), y1 = std::min(image.height, area.y + area.height);
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* row = image.GetRow(y);
    const int darken = bytes == 4 ? 48 * y / image.height : 0;
    for (int32_t x = x0; x < x1; ++x) {
      const int grey = (((x & 8) ^ (y & 8)) ? 240 : 184) - darken;
      uint8_t* p = row + size_t(x) * bytes;
      p[0] = p[1] = p[2] = uint8_t(grey);
      if (bytes == 4) p[3] = 255;
    }
  }
}

// A source rectangle of the destination's size at a whole origin is copied, e.g. (10.0, 20.0, 100,
// 50) into 100 x 50 copies from (10, 20); an x of 10.5 or any size change takes the scaled draw.
void DuzImageNavigator::DrawRegion(kdNavSourceImage& source, const FloatRect& srcRect, DuzImage& dst,
                                   const IntRect& dstRect, uint32_t flags) {
  if (dstRect.width <= 0 || dstRect.height <= 0) return;
  const bool sameSize =
      std::fabs(srcRect.width - dstRect.width) < 1e-6f && std::fabs(srcRect.height - dstRect.height) < 1e-6f;
  if (sameSize && IsWhole(srcRect.x) && IsWhole(srcRect.y)) {
    source.CopyRegion(
        IntRect(int32_t(std::round(srcRect.x)), int32_t(std::round(srcRect.y)), dstRect.width, dstRect.height), dst,
        dstRect.x, dstRect.y, flags);
  } else {
    source.DrawScaled(srcRect, dst, dstRect, flags);
  }
}

void DuzImageNavigator::ClearSource() {
  delete m_source;
  m_source = nullptr;
}

// The render is stopped before the source is replaced, because RenderPreview reads m_source. A
// target of -1 takes the source's size; with no usable source the image sizes become the target
// sizes. The render argument is ignored.
void DuzImageNavigator::SetSource(const kdNavSourceImage* source, int32_t targetWidth, int32_t targetHeight,
                                  bool resetView, bool /*render*/) {
  StopRender();
  ClearSource();
  if (source) m_source = source->Clone();
  MarkThumbnailDirty();
  m_lastVisibleRect = FloatRect();
  int32_t width = 0, height = 0;
  if (m_source && m_source->IsValid() && m_source->IsReady()) {
    width = m_source->GetWidth();
    height = m_source->GetHeight();
  } else if (m_source && m_source->IsValid()) {
    ClearSource();  // valid but its pixels cannot be had
  }
  if (targetWidth == -1) targetWidth = width;
  if (targetHeight == -1) targetHeight = height;
  // Both assignments (comma operator) happen only without a source.
  if (!m_source) width = targetWidth, height = targetHeight;
  if (resetView) ResetView();
  SetImageSizes(width, height, targetWidth, targetHeight);
  Relayout(true);
}

// Every format without alpha maps to the display format, so nothing changes when the buffer
// already has it. The view and buffer are attached with zero size in the new format, so the next
// RenderPreview sees an empty buffer and creates it again; the cleared visible rectangle forces a
// full redraw.
void DuzImageNavigator::SetPreviewFormat(const PixelFormat& format) {
  if (m_previewBuffer.format == format) return;
  if (!format.HasAlpha() && m_previewBuffer.format == DisplayFormat()) return;
  StopRender();
  const PixelFormat bufferFormat = format.HasAlpha() ? format : DisplayFormat();
  m_previewView.Attach(nullptr, 0, 0, 0, bufferFormat);
  m_previewBuffer.Attach(nullptr, 0, 0, 0, bufferFormat);
  m_lastVisibleRect = FloatRect();
}

// Both images are recreated at the navigation size over a checkerboard, under the display lock.
// The source blends into m_thumbnail at rect: copied when rect has the source's size, drawn as a
// scaled thumbnail otherwise.
void DuzImageNavigator::UpdateThumbnail(const IntRect& rect) {
  LockDisplay();
  for (DuzImage* image : {&m_thumbnail, &m_framed}) {
    image->Create(GetNavigationWidth(), GetNavigationHeight(), 0, DisplayFormat());
    FillCheckerboard(*image, IntRect(0, 0, image->width, image->height));
  }
  if (rect.width > 0 && rect.height > 0 && m_source && m_source->IsValid()) {
    if (rect.width == m_source->GetWidth() && rect.height == m_source->GetHeight())
      m_source->CopyRegion(IntRect(0, 0, rect.width, rect.height), m_thumbnail, rect.x, rect.y, kNavBlend);
    else
      m_source->DrawThumbnail(m_thumbnail, rect.x, rect.y, rect.width, rect.height, kNavBlend);
  }
  UnlockDisplay();
}

// The frame is a white rectangle inside a black one, at least 5 x 5 so tiny views stay visible: a
// 2 x 3 rect at (4, 4) gives white 5 x 5 at (4, 4) and black 7 x 7 at (3, 3).
void DuzImageNavigator::UpdateViewFrame(const IntRect& rect) {
  if (m_source && m_source->IsValid() && !m_thumbnail.IsEmpty()) {
    LockDisplay();
    if (m_framed.width != m_thumbnail.width || m_framed.height != m_thumbnail.height)
      m_framed.Create(m_thumbnail.width, m_thumbnail.height, 0, DisplayFormat());
    ::CopyRegion(m_thumbnail, m_framed, 0, 0);
    const int32_t w = std::max(rect.width, 5), h = std::max(rect.height, 5);
    m_framed.DrawRect(rect.x - 1, rect.y - 1, w + 2, h + 2, 0xFF000000u);
    m_framed.DrawRect(rect.x, rect.y, w, h, 0xFFFFFFFFu);
    UnlockDisplay();
    ShowThumbnail(&m_framed);
  } else {
    ShowThumbnail(&m_thumbnail);
  }
}

// A size change recreates the image and clears the remembered visible rectangle, so the next
// RenderPreview redraws fully.
void DuzImageNavigator::UpdatePreview(const FloatRect& visibleSource, const IntRect& rect, bool quickDraw) {
  if (m_previewImage.width != GetPreviewWidth() || m_previewImage.height != GetPreviewHeight()) {
    m_previewImage.Create(GetPreviewWidth(), GetPreviewHeight(), 0, DisplayFormat());
    m_lastVisibleRect = FloatRect(0, 0, 0, 0);
  }
  if (m_previewImage.IsEmpty()) return;
  LockDisplay();
  const IntRect whole(0, 0, m_previewImage.width, m_previewImage.height);
  if (rect.width > 0 && rect.height > 0 && m_source && m_source->IsValid()) {
    // With compositing and alpha the picture blends over the checkerboard, so the whole image
    // needs it; otherwise only the bands outside rect do.
    if (m_composite && m_previewBuffer.format.HasAlpha()) {
      FillCheckerboard(m_previewImage, whole);
    } else {
      // The bands around the picture: above, below, left and right of it.
      FillCheckerboard(m_previewImage, IntRect(0, 0, whole.width, rect.y));
      // Bands may reach past the image (this one is whole.height tall); FillCheckerboard clips
      // them.
      FillCheckerboard(m_previewImage, IntRect(0, rect.y + rect.height, whole.width, whole.height));
      FillCheckerboard(m_previewImage, IntRect(0, rect.y, rect.x, rect.height));
      FillCheckerboard(m_previewImage, IntRect(rect.x + rect.width, rect.y, whole.width, rect.height));
    }
    // quickDraw shows a scaled draw of the source at once, before any render.
    if (quickDraw) DrawRegion(*m_source, visibleSource, m_previewImage, rect, BlendFlagFor(m_source->GetFormat()));
  } else {
    FillCheckerboard(m_previewImage, whole);
  }
  UnlockDisplay();
  ShowPreview(&m_previewImage);
}

// Old render stopped first; m_regionReady false makes OnRenderProgress ignore progress until
// RenderPreview has laid out its region.
void DuzImageNavigator::StartRender() {
  if (!HasAllSizes()) return;
  StopRender();
  SetAbort(false);
  m_regionReady.store(false);
  m_renderStatus.store(RenderRunning);
  m_renderThread = CreateThread();
}

// Clears progress and any pending request even when no thread runs. g_stopping makes a nested call
// return at once.
void DuzImageNavigator::StopRender() {
  m_progressRows = -1;
  m_renderRequested = false;
  if (!m_renderThread || g_stopping) return;
  g_stopping = true;
  SetAbort(true);
  for (;;) {
    SetAbort(true);
    {
      DuzThreadLocker lock(m_renderStatusLock);
      int finished = RenderFinished;
      // Finished becomes Idle; Running stays, so the loop waits for RenderPreview, which stores
      // its final status under this same lock.
      m_renderStatus.compare_exchange_strong(finished, RenderIdle);
      if (m_renderStatus.load() == RenderIdle) break;
    }
    Sleep(kStopPollMs);
  }
  while (IsThreadAlive(m_renderThread)) Sleep(kStopPollMs);
  DuzThread* thread = m_renderThread;
  m_renderThread = nullptr;
  DeleteThread(thread);
  {
    DuzThreadLocker lock(m_justFinishedLock);
    // A render stopped here must not later be reported by Tick as finished.
    m_justFinished = false;
  }
  g_stopping = false;
}

// A finished render is shown whole (-99) and its thread collected. With live rendering, a request
// starts a timer and restarts the render once it has lasted more than m_renderDelay ms; a
// withdrawn request stops the timer.
void DuzImageNavigator::Tick() {
  if (!HasAllSizes()) return;
  bool finished;
  {
    DuzThreadLocker lock(m_justFinishedLock);
    finished = m_justFinished;
    m_justFinished = false;
  }
  if (finished) {
    OnRenderProgress(-99);
    StopRender();
    return;
  }
  if (!m_liveRender) return;
  if (m_renderRequested && !m_timerRunning) {
    m_timerStart = GetTimeMs();
    m_timerRunning = true;
  }
  if (m_timerRunning) {
    if (m_renderRequested && GetTimeMs() - m_timerStart > m_renderDelay) {
      m_renderRequested = false;
      m_timerRunning = false;
      StopRender();
      StartRender();
    } else if (!m_renderRequested) {
      m_timerRunning = false;
    }
  }
}

void DuzImageNavigator::RenderPreview(bool force) {
  const FloatRect r = GetVisibleRect(NavTarget);
  if (r.x != m_lastVisibleRect.x || r.y != m_lastVisibleRect.y || r.width != m_lastVisibleRect.width ||
      r.height != m_lastVisibleRect.height)
    force = true;
  m_lastVisibleRect = r;
  // The visible rectangle clamped to the target: r = (10.5, -3, 100.2, 50) gives x0 10, y0 0,
  // width min(targetWidth, 111) - 10 = 101, height 47.
  const int32_t x0 = std::max(0, int32_t(std::floor(r.x))), y0 = std::max(0, int32_t(std::floor(r.y)));
  const int32_t width = std::min(GetTargetWidth(), int32_t(std::ceil(r.x + r.width))) - x0;
  const int32_t height = std::min(GetTargetHeight(), int32_t(std::ceil(r.y + r.height))) - y0;
  bool aborted = width <= 0 || height <= 0 || !m_source;
  if (!aborted) {
    // The buffer is reused while the region fits it and is not much smaller, so panning at one
    // zoom does not allocate.
    if (m_previewBuffer.width < width || m_previewBuffer.height < height || m_previewBuffer.width > 8 * width ||
        m_previewBuffer.height > 8 * height || m_previewBuffer.IsEmpty()) {
      // The view refers into the buffer's pixels (AttachRegion below), so it is detached before
      // the buffer is created again.
      m_previewView.Attach(nullptr, 0, 0, 0, m_previewBuffer.format);
      m_previewBuffer.Create(width, height, 0, m_previewBuffer.format);
      force = true;
    }
    if (m_previewView.width != width || m_previewView.height != height) force = true;
    m_previewView.AttachRegion(m_previewBuffer, 0, 0, width, height);
    m_regionOrigin = IntPoint(x0, y0);
    // Set only after the view and origin are in place, since OnRenderProgress reads them once this
    // is true.
    m_regionReady.store(true);
    LockDisplay();
    if (force) {
      // A forced redraw first draws the source scaled into the view, mapped from target to source
      // coordinates, before RenderRegion.
      const FloatRect source =
          ConvertRect(FloatRect(float(x0), float(y0), float(width), float(height)), NavTarget, NavSource);
      DrawRegion(*m_source, source, m_previewView, IntRect(0, 0, width, height), 0);
    }
    RenderRegion(m_source, m_previewView, m_regionOrigin);
    UnlockDisplay();
  }
  // An aborted render stores Idle, letting StopRender leave its loop; a completed one stores
  // Finished and sets the flag Tick collects, after which StopRender turns Finished into Idle.
  DuzThreadLocker status(m_renderStatusLock);
  aborted = aborted || IsAborted();
  m_renderStatus.store(aborted ? RenderIdle : RenderFinished);
  if (!aborted) {
    {
      DuzThreadLocker lock(m_justFinishedLock);
      m_justFinished = true;
    }
    OnRenderThreadFinished();
  }
}

void DuzImageNavigator::RenderRegionFromImage(DuzImage* image, DuzImage& destination, const IntPoint& origin) {
  kdNavSourceImage adapter(image);
  RenderRegion(&adapter, destination, origin);
}

// rows counts finished rows from the view's top, and -99 means all of them. The finished part, in
// target coordinates, is intersected with the visible rectangle and drawn into the preview image,
// over a checkerboard when compositing with alpha.
void DuzImageNavigator::OnRenderProgress(int32_t rows) {
  // Until the render thread has laid out its region, there is nothing of this render to show.
  if (!m_regionReady.load()) {
    Sleep(0);
    return;
  }
  m_lastProgressRect = IntRect(0, 0, m_previewView.width, rows);
  if (!IsAborted() && m_previewView.width > 0 && (rows > 0 || rows == -99) && !m_previewImage.IsEmpty()) {
    // E.g. rows 40 with a 30-row view gives 30; -99 gives the view's full height.
    const int32_t done = rows == -99 ? m_previewView.height : std::min(rows, m_previewView.height);
    m_progressRows = rows;
    const FloatRect finished(float(m_regionOrigin.x), float(m_regionOrigin.y), float(m_previewView.width), float(done));
    const FloatRect r2 = Intersect(GetVisibleRect(NavTarget), finished);
    if (r2.width > 0 && r2.height > 0) {
      const IntRect dst = RoundRect(ConvertRect(r2, NavTarget, NavPreview));
      LockDisplay();
      if (m_composite && m_previewBuffer.format.HasAlpha()) FillCheckerboard(m_previewImage, dst);
      kdNavSourceImage view(&m_previewView);
      DrawRegion(view, FloatRect(r2.x - m_regionOrigin.x, r2.y - m_regionOrigin.y, r2.width, r2.height), m_previewImage,
                 dst, BlendFlagFor(m_previewBuffer.format));
      UnlockDisplay();
      ShowPreview(&m_previewImage);
    }
  }
  Sleep(0);
}

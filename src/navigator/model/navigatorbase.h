// The geometry of the preview navigator, free of any window: the sizes of the source, the
// enlarged target, the navigation area (the thumbnail's panel) and the preview area; the
// conversions between their coordinates; zoom, view centre and mouse panning; and the relayout
// that keeps them consistent. The images, the render thread and the widgets build on it.
#pragma once

#include <cstdint>

#include "util/duzthread.h"
#include "util/geometry.h"

// Coordinate spaces, as the conversions take them.
enum NavSpace {
  NavNormalized = 0,  // 0 ... 1 across the image
  NavSource = 1,      // source pixels
  NavTarget = 2,      // target (enlarged) pixels
  NavNavigation = 3,  // navigation area pixels
  NavPreview = 4,     // preview area pixels
};

// Rounds a rectangle: 0.5 added to each value, then truncated.
IntRect RoundRect(const FloatRect& r);

class ImageNavigatorBase {
public:
  ImageNavigatorBase();
  virtual ~ImageNavigatorBase();

  // ---- Hooks (the images and the render thread give them meaning) ----
  virtual void OnRenderProgress(int32_t /*rows*/) {}
  virtual void UpdateThumbnail(const IntRect& /*thumbnailRect*/) {}
  virtual void UpdateViewFrame(const IntRect& /*frameRect*/) {}
  virtual void UpdatePreview(const FloatRect& /*visibleSource*/, const IntRect& /*visiblePreview*/,
                             bool /*quickDraw*/) {}
  virtual void OnViewChanged() {}
  virtual void StartRender() {}
  virtual void StopRender() {}
  // A millisecond clock.
  virtual int32_t GetTimeMs() = 0;

  // ---- Setters; each stops the render first ----
  void SetSourceSize(int32_t width, int32_t height);
  void SetTargetSize(int32_t width, int32_t height);
  void SetNavigationSize(int32_t width, int32_t height);
  void SetPreviewSize(int32_t width, int32_t height);
  // Clamped to 0.00001 ... 100000.
  void SetZoom(double zoom);
  // Zoom 1, centre (0.5, 0.5).
  void ResetView();
  // -1 for a coordinate leaves it; the centre is clamped so the preview stays on the image.
  void SetCenter(double x, double y);
  void SetMargins(double x, double y) {
    m_marginX = x;
    m_marginY = y;
  }
  void SetJumpOnClick(bool jump) { m_jumpOnClick = jump; }
  void SetLiveRender(bool live) { m_liveRender = live; }
  bool GetLiveRender() const { return m_liveRender; }

  // ---- Mouse panning ----
  void BeginDrag(int32_t x, int32_t y, bool inPreview);
  void Drag(int32_t x, int32_t y);
  void EndDrag() { m_dragging = false; }
  bool IsDragging() const { return m_dragging; }

  // Pans so that the preview point lies inside the preview less its margins; answers the shift
  // in preview pixels.
  DoublePoint EnsureVisible(double x, double y);

  // ---- Conversions ----
  DoublePoint ConvertPoint(const DoublePoint& p, NavSpace from, NavSpace to) const;
  FloatPoint ConvertPoint(const FloatPoint& p, NavSpace from, NavSpace to) const;
  DoubleRect ConvertRect(const DoubleRect& r, NavSpace from, NavSpace to) const;
  FloatRect ConvertRect(const FloatRect& r, NavSpace from, NavSpace to) const;
  // The part of the image on view; (0, 0, 0, 0) while any size is 0.
  FloatRect GetVisibleRect(NavSpace kind) const;

  // ---- State ----
  int32_t GetSourceWidth() const { return m_sourceWidth; }
  int32_t GetSourceHeight() const { return m_sourceHeight; }
  int32_t GetTargetWidth() const { return m_targetWidth; }
  int32_t GetTargetHeight() const { return m_targetHeight; }
  int32_t GetNavigationWidth() const { return m_navWidth; }
  int32_t GetNavigationHeight() const { return m_navHeight; }
  int32_t GetPreviewWidth() const { return m_previewWidth; }
  int32_t GetPreviewHeight() const { return m_previewHeight; }
  double GetZoom() const { return m_zoom; }
  double GetCenterX() const { return m_centerX; }
  double GetCenterY() const { return m_centerY; }
  const IntRect& GetThumbnailRect() const { return m_thumbnailRect; }
  // All six sizes are non-zero.
  bool HasAllSizes() const;
  bool IsRenderRequested() const { return m_renderRequested; }
  bool IsTimerRunning() const { return m_timerRunning; }
  int32_t GetRenderDelay() const { return m_renderDelay; }

protected:
  // Fits the thumbnail when needed, clamps the centre and redraws the frame and the preview
  // (quickly scaled when asked); then asks for a full render.
  void Relayout(bool quickDraw);
  void ClampCenter();
  void MarkThumbnailDirty() { m_thumbnailDirty = true; }
  // Source and target sizes together, without a relayout (the caller lays out once after).
  void SetImageSizes(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight) {
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_targetWidth = targetWidth;
    m_targetHeight = targetHeight;
  }

  // The debounce state, shared with the renderer.
  bool m_liveRender = true;
  bool m_renderRequested = false;
  bool m_timerRunning = false;
  int32_t m_timerStart = 0;
  int32_t m_renderDelay = 750;
  // Set by the render thread when a render completed.
  bool m_justFinished = false;
  DuzThreadLock m_justFinishedLock;
  DuzThread* m_renderThread = nullptr;

private:
  void FitThumbnail();

  bool m_jumpOnClick = false;
  bool m_thumbnailDirty = true;
  int32_t m_sourceWidth = 0, m_sourceHeight = 0;
  int32_t m_targetWidth = 0, m_targetHeight = 0;
  int32_t m_navWidth = 0, m_navHeight = 0;
  int32_t m_previewWidth = 0, m_previewHeight = 0;
  double m_marginX = 0, m_marginY = 0;
  IntRect m_thumbnailRect{0, 0, -1, -1};
  int32_t m_lastLayoutKey[4] = {0, 0, 0, 0};
  double m_centerX = 0.5, m_centerY = 0.5;
  double m_zoom = 1.0;
  // Dragging.
  bool m_dragging = false, m_moved = false, m_relative = false, m_dragInPreview = false;
  double m_startCenterX = 0, m_startCenterY = 0;
  int32_t m_startX = 0, m_startY = 0;
  bool m_inDrag = false;
};

// The navigator's pictures and its render thread: the thumbnail with the view frame, a quick
// scaled preview at every change of view, and 750 ms after the last change a full-quality
// render of the visible part on a low-priority thread whose rows are shown as they finish. The
// thread, the clock and the display are supplied by a subclass; nothing here needs a window.
#pragma once

#include <atomic>
#include <cstdint>

#include "image/duzimage.h"
#include "navigator/model/navigatorbase.h"
#include "navigator/model/navsource.h"

class DuzImageNavigator : public ImageNavigatorBase {
public:
  DuzImageNavigator();
  ~DuzImageNavigator() override;

  enum RenderStatus { RenderIdle = 0, RenderRunning = 1, RenderFinished = 2 };

  // ---- Hooks of the base, given their meaning ----
  // Shows the first `rows` rows of the render; -99 stands for the whole region.
  void OnRenderProgress(int32_t rows) override;
  void UpdateThumbnail(const IntRect& thumbnailRect) override;
  void UpdateViewFrame(const IntRect& frameRect) override;
  void UpdatePreview(const FloatRect& visibleSource, const IntRect& visiblePreview, bool quickDraw) override;
  void StartRender() override;
  // Aborts the render and collects its thread; never waits for the work itself, only for the
  // renderer to notice the abort.
  void StopRender() override;

  // ---- What the subclass supplies ----
  virtual void DeleteThread(DuzThread* thread) = 0;
  virtual void ClearSource();
  virtual void ShowThumbnail(DuzImage* /*image*/) {}
  virtual void ShowPreview(DuzImage* /*image*/) {}
  virtual void Sleep(int32_t milliseconds) = 0;
  // Makes and starts the render thread, whose body calls RenderPreview(true).
  virtual DuzThread* CreateThread() = 0;
  virtual bool IsThreadAlive(DuzThread* thread) = 0;
  // Wraps the image in a temporary adapter and renders it.
  virtual void RenderRegionFromImage(DuzImage* image, DuzImage& destination, const IntPoint& origin);
  virtual void LockDisplay() {}
  virtual void UnlockDisplay() {}
  // Called on the render thread when a render completed: the display may collect the result
  // at once instead of at its next tick.
  virtual void OnRenderThreadFinished() {}
  // The full-quality render of the destination's area at `origin`, in target pixels.
  virtual void RenderRegion(kdNavSourceImage* /*source*/, DuzImage& /*destination*/, const IntPoint& /*origin*/) {}

  // ---- Operations ----
  // Shows a clone of the adapter (null: nothing); a target size of -1 takes the source's.
  void SetSource(const kdNavSourceImage* source, int32_t targetWidth, int32_t targetHeight, bool resetView,
                 bool render);
  // The preview buffer's format: one with alpha is kept; without alpha the display format.
  void SetPreviewFormat(const PixelFormat& format);
  // Called often on the GUI thread: collects a finished render and starts a new one once the
  // view has been quiet for the render delay.
  void Tick();
  void SetAbort(bool abort);
  bool IsAborted();
  // The render thread's body.
  void RenderPreview(bool force);

  int GetRenderStatus() const { return m_renderStatus.load(); }
  int32_t GetProgressRows() const { return m_progressRows; }
  const DuzImage& GetPreviewImage() const { return m_previewImage; }
  const DuzImage& GetFramedThumbnail() const { return m_framed; }
  const DuzImage& GetPreviewBuffer() const { return m_previewBuffer; }
  const IntPoint& GetRegionOrigin() const { return m_regionOrigin; }
  kdNavSourceImage* GetSource() const { return m_source; }
  bool GetComposite() const { return m_composite != 0; }
  void SetRenderDelay(int32_t milliseconds) { m_renderDelay = milliseconds; }
  // The display format: 24-bit, bytes R, G, B.
  static PixelFormat DisplayFormat();

  // The checkerboard under transparent pictures: 8-pixel squares of grey 184 and 240; 32-bit
  // images darken towards the bottom.
  static void FillCheckerboard(DuzImage& image, const IntRect& area);

protected:
  // Draws a region of `source` into `dst`: unscaled when the sizes match and the origin is whole,
  // scaled otherwise.
  static void DrawRegion(kdNavSourceImage& source, const FloatRect& srcRect, DuzImage& dst, const IntRect& dstRect,
                         uint32_t flags);
  // The draw flag for pictures of this format: blending over the checkerboard when composite.
  uint32_t BlendFlagFor(const PixelFormat& format) const { return m_composite && format.HasAlpha() ? kNavBlend : 0; }

  kdNavSourceImage* m_source = nullptr;
  // Rows of the current render already shown (-1: none).
  int32_t m_progressRows = -1;
  IntRect m_lastProgressRect;

private:
  DuzImage m_thumbnail;
  DuzImage m_framed;
  DuzImage m_previewBuffer;
  DuzImage m_previewView;
  IntPoint m_regionOrigin;
  int32_t m_composite = 1;
  std::atomic<int> m_renderStatus{RenderIdle};
  // Set by the render thread once the region and its view are laid out for this render;
  // progress is shown only from then on.
  std::atomic<bool> m_regionReady{false};
  DuzThreadLock m_renderStatusLock;
  DuzImage m_previewImage;
  FloatRect m_lastVisibleRect;
  bool m_abort = false;
  DuzThreadLock m_abortLock;
};

// The render thread: its body is the navigator's RenderPreview.
class NavigatorRenderThread : public DuzThread {
public:
  explicit NavigatorRenderThread(DuzImageNavigator* navigator) : m_navigator(navigator) {}
  ~NavigatorRenderThread() override { Wait(); }
  void Entry() override { m_navigator->RenderPreview(true); }

private:
  DuzImageNavigator* m_navigator;
};

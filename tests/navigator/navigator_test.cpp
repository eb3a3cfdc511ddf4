// The navigator without a window: geometry and panning, the thumbnail and the preview pictures,
// the render debounce on a clock the test controls, aborting renders, and many view changes
// while renders run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "image/draw.h"
#include "navigator/model/duzimagenavigator.h"

namespace {

// A navigator whose clock the test sets, with real render threads and a render that fills the
// region row by row (each pixel encodes its target position) and stops at an abort. The test
// can hold the render after a number of rows.
class TestNavigator : public DuzImageNavigator {
public:
  ~TestNavigator() override { StopRender(); }

  int32_t GetTimeMs() override { return now; }
  void Sleep(int32_t ms) override { DuzThread::Sleep(ms > 0 ? ms : 0); }
  DuzThread* CreateThread() override {
    ++rendersStarted;
    rowsRendered.store(0);
    auto* thread = new NavigatorRenderThread(this);
    thread->Start(1);
    return thread;
  }
  void DeleteThread(DuzThread* thread) override { delete thread; }
  bool IsThreadAlive(DuzThread* thread) override { return thread->IsRunning(); }
  void ShowPreview(DuzImage*) override { ++previewShown; }

  void RenderRegion(kdNavSourceImage*, DuzImage& view, const IntPoint& origin) override {
    for (int32_t y = 0; y < view.height; ++y) {
      if (IsAborted()) return;
      {
        std::unique_lock<std::mutex> lock(gateMutex);
        // The abort comes without a notification: look again every millisecond.
        while (!(y < rowsAllowed || IsAborted())) gate.wait_for(lock, std::chrono::milliseconds(1));
      }
      if (IsAborted()) return;
      for (int32_t x = 0; x < view.width; ++x) view.DrawPixel(x, y, RenderedColour(origin.x + x, origin.y + y));
      rowsRendered.store(y + 1);
    }
  }
  static uint32_t RenderedColour(int32_t x, int32_t y) { return 0xFF000000u | uint32_t((x * 7 + y * 13) & 0xFFFFFF); }

  void AllowRows(int rows) {
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      rowsAllowed = rows;
    }
    gate.notify_all();
  }
  // Waits (bounded) until the render has written that many rows.
  bool WaitForRows(int rows) {
    for (int i = 0; i < 5000 && rowsRendered < rows; ++i) DuzThread::Sleep(1);
    return rowsRendered >= rows;
  }
  bool WaitForFinish() {
    for (int i = 0; i < 5000 && GetRenderStatus() == RenderRunning; ++i) DuzThread::Sleep(1);
    return GetRenderStatus() == RenderFinished;
  }

  int32_t now = 0;
  int rendersStarted = 0;
  int previewShown = 0;
  std::atomic<int> rowsRendered{0};
  std::mutex gateMutex;
  std::condition_variable gate;
  int rowsAllowed = 1 << 30;
};

// A gradient picture for the source.
DuzImage* MakeSource(int32_t width, int32_t height, bool alpha = false) {
  DuzImage* image = DuzImage::New(width, height, 0, PixelFormat(uint64_t(alpha ? PixelArgb32 : PixelRgb24)));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      image->SetPixel(x, y,
                      alpha ? (uint32_t(x * 255 / width) << 24) | 0x00FF0000u
                            : 0xFF000000u | uint32_t((x * 255 / width) << 16) | uint32_t((y * 255 / height) << 8));
  return image;
}

struct Sizes {
  int32_t sw, sh, tw, th, nw, nh, pw, ph;
};

void ShowPicture(DuzImageNavigator& nav, const DuzImage& source, const Sizes& s) {
  kdNavSourceImage adapter(&source);
  nav.SetSource(&adapter, s.tw, s.th, true, true);
  nav.SetNavigationSize(s.nw, s.nh);
  nav.SetPreviewSize(s.pw, s.ph);
}

TEST(NavigatorGeometry, ThumbnailFitAndZoomClamps) {
  const struct {
    int32_t sw, sh;
    IntRect expected;
  } fits[] = {{4000, 1000, {0, 50, 200, 50}},
              {100, 80, {50, 35, 100, 80}},
              {1000, 3000, {75, 0, 50, 150}},
              {200, 150, {0, 0, 200, 150}}};
  for (const auto& c : fits) {
    std::unique_ptr<DuzImage> source(MakeSource(c.sw, c.sh));
    TestNavigator nav;
    ShowPicture(nav, *source, {c.sw, c.sh, c.sw * 2, c.sh * 2, 200, 150, 300, 200});
    const IntRect r = nav.GetThumbnailRect();
    EXPECT_EQ(r.x, c.expected.x) << c.sw;
    EXPECT_EQ(r.y, c.expected.y) << c.sw;
    EXPECT_EQ(r.width, c.expected.width) << c.sw;
    EXPECT_EQ(r.height, c.expected.height) << c.sw;
  }
  TestNavigator nav;
  nav.SetZoom(0);
  EXPECT_DOUBLE_EQ(nav.GetZoom(), 0.00001);
  nav.SetZoom(1e9);
  EXPECT_DOUBLE_EQ(nav.GetZoom(), 100000);
}

TEST(NavigatorGeometry, ConversionsAndCentreClamping) {
  std::unique_ptr<DuzImage> source(MakeSource(400, 300));
  TestNavigator nav;
  ShowPicture(nav, *source, {400, 300, 1600, 1200, 200, 150, 400, 300});
  // Preview centre shows the image centre; conversions are consistent both ways.
  const DoublePoint centre = nav.ConvertPoint(DoublePoint(200, 150), NavPreview, NavTarget);
  EXPECT_DOUBLE_EQ(centre.x, 800);
  EXPECT_DOUBLE_EQ(centre.y, 600);
  const DoublePoint source_ = nav.ConvertPoint(DoublePoint(0, 0), NavPreview, NavSource);
  EXPECT_DOUBLE_EQ(source_.x, 150);
  EXPECT_DOUBLE_EQ(source_.y, 112.5);
  for (NavSpace from : {NavNormalized, NavSource, NavTarget, NavNavigation, NavPreview})
    for (NavSpace to : {NavNormalized, NavSource, NavTarget, NavNavigation, NavPreview}) {
      const DoublePoint there = nav.ConvertPoint(DoublePoint(37, 21), from, to);
      const DoublePoint back = nav.ConvertPoint(there, to, from);
      EXPECT_NEAR(back.x, 37, 1e-9) << from << "->" << to;
      EXPECT_NEAR(back.y, 21, 1e-9) << from << "->" << to;
    }
  const FloatRect visible = nav.GetVisibleRect(NavTarget);
  EXPECT_FLOAT_EQ(visible.x, 600);
  EXPECT_FLOAT_EQ(visible.width, 400);

  // Clamping at the edges: the preview never shows beyond the image.
  nav.SetCenter(0, 1);
  EXPECT_DOUBLE_EQ(nav.GetCenterX(), 200.0 / 1600);
  EXPECT_DOUBLE_EQ(nav.GetCenterY(), 1 - 150.0 / 1200);
  EXPECT_FLOAT_EQ(nav.GetVisibleRect(NavTarget).x, 0);
  // A target narrower than the preview at this zoom: centred.
  nav.SetZoom(0.2);
  nav.SetCenter(0.1, 0.9);
  EXPECT_DOUBLE_EQ(nav.GetCenterX(), 0.5);
  EXPECT_DOUBLE_EQ(nav.GetCenterY(), 0.5);
  // Without sizes conversions give (-1, -1) and nothing is visible.
  TestNavigator empty;
  EXPECT_DOUBLE_EQ(empty.ConvertPoint(DoublePoint(3, 4), NavPreview, NavSource).x, -1);
  EXPECT_FLOAT_EQ(empty.GetVisibleRect(NavSource).width, 0);
}

TEST(NavigatorGeometry, PanningInThePreviewAndTheNavigationArea) {
  std::unique_ptr<DuzImage> source(MakeSource(400, 300));
  TestNavigator nav;
  ShowPicture(nav, *source, {400, 300, 1600, 1200, 200, 150, 400, 300});
  // In the preview the image follows the mouse: dragging right by 100 moves the view left.
  nav.BeginDrag(100, 100, true);
  nav.Drag(200, 100);
  nav.EndDrag();
  EXPECT_DOUBLE_EQ(nav.GetCenterX(), 0.5 - 100.0 / 1600);
  // A click in the navigation area outside the frame recentres on the point.
  const IntRect thumb = nav.GetThumbnailRect();
  nav.BeginDrag(thumb.x + thumb.width * 3 / 10, thumb.y + thumb.height * 4 / 10, false);
  nav.EndDrag();
  EXPECT_NEAR(nav.GetCenterX(), double(thumb.width * 3 / 10) / thumb.width, 1e-9);
  EXPECT_NEAR(nav.GetCenterY(), double(thumb.height * 4 / 10) / thumb.height, 1e-9);
  // Inside the frame the drag is relative: pressing does not move the view.
  const IntRect frame = RoundRect(nav.GetVisibleRect(NavNavigation));
  const double before = nav.GetCenterX();
  nav.BeginDrag(frame.x + frame.width / 2, frame.y + frame.height / 2, false);
  EXPECT_DOUBLE_EQ(nav.GetCenterX(), before);
  nav.Drag(frame.x + frame.width / 2 + 10, frame.y + frame.height / 2);
  nav.EndDrag();
  EXPECT_NEAR(nav.GetCenterX(), before + 10.0 / thumb.width, 1e-9);
  // Dragging far beyond the edge clamps.
  nav.BeginDrag(frame.x + 1, frame.y + 1, false);
  nav.Drag(frame.x + 5000, frame.y + 5000);
  nav.EndDrag();
  EXPECT_DOUBLE_EQ(nav.GetCenterX(), 1 - 200.0 / 1600);
  // EnsureVisible pans by what the point lies outside the margins.
  nav.SetMargins(10, 10);
  nav.SetCenter(0.5, 0.5);
  const DoublePoint shift = nav.EnsureVisible(-30, 150);
  EXPECT_NEAR(shift.x, -40, 1e-9);
  EXPECT_DOUBLE_EQ(shift.y, 0);
}

TEST(NavigatorPictures, CheckerboardFrameAndQuickDraw) {
  // A narrow picture: checkerboard bands beside it, the quick copy inside.
  std::unique_ptr<DuzImage> source(MakeSource(50, 100));
  TestNavigator nav;
  nav.SetLiveRender(false);
  ShowPicture(nav, *source, {50, 100, 50, 100, 40, 40, 200, 100});
  const DuzImage& preview = nav.GetPreviewImage();
  ASSERT_EQ(preview.width, 200);
  EXPECT_EQ(preview.GetPixelArgb(0, 0) & 0xFFFFFF, 0xB8B8B8u);
  EXPECT_EQ(preview.GetPixelArgb(8, 0) & 0xFFFFFF, 0xF0F0F0u);
  EXPECT_EQ(preview.GetPixelArgb(8, 8) & 0xFFFFFF, 0xB8B8B8u);
  EXPECT_EQ(preview.GetPixelArgb(75 + 10, 20), source->GetPixelArgb(10, 20));
  // The framed thumbnail: black outside, white inside the view frame (the whole image here).
  const DuzImage& thumb = nav.GetFramedThumbnail();
  const IntRect r = nav.GetThumbnailRect();
  EXPECT_EQ(thumb.GetPixelArgb(r.x - 1, r.y + 5) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(thumb.GetPixelArgb(r.x, r.y + 5) & 0xFFFFFF, 0xFFFFFFu);
  // Without a source: only the checkerboard.
  nav.SetSource(nullptr, 0, 0, true, false);
  EXPECT_EQ(nav.GetPreviewImage().GetPixelArgb(100, 50) & 0xFFFFFF, 0xB8B8B8u);
}

TEST(NavigatorPictures, AlphaIsShownOverTheCheckerboard) {
  std::unique_ptr<DuzImage> source(MakeSource(64, 64, true));
  TestNavigator nav;
  nav.SetLiveRender(false);
  nav.SetPreviewFormat(source->format);
  ShowPicture(nav, *source, {64, 64, 64, 64, 40, 40, 64, 64});
  const DuzImage& preview = nav.GetPreviewImage();
  // Transparent at the left: the checkerboard; opaque at the right: the picture's red.
  EXPECT_EQ(preview.GetPixelArgb(0, 0) & 0xFFFFFF, 0xB8B8B8u);
  const uint32_t right = preview.GetPixelArgb(63, 0);
  EXPECT_GT((right >> 16) & 0xFF, 240u);
  EXPECT_LT(right & 0xFF, 10u);
}

// Three changes 300 ms apart start one render, 750 ms after the last.
TEST(NavigatorRender, DebounceStartsOneRenderAfterTheLastChange) {
  std::unique_ptr<DuzImage> source(MakeSource(200, 150));
  TestNavigator nav;
  ShowPicture(nav, *source, {200, 150, 800, 600, 100, 75, 200, 150});
  for (int change = 0; change < 3; ++change) {
    nav.now = change * 300;
    nav.SetCenter(0.3 + 0.1 * change, -1);
    nav.Tick();
    for (int t = 10; t < 300; t += 10) {
      nav.now = change * 300 + t;
      nav.Tick();
    }
    EXPECT_EQ(nav.rendersStarted, 0) << change;
  }
  nav.now = 600 + 750;
  nav.Tick();
  EXPECT_EQ(nav.rendersStarted, 0);  // 750 ms have not yet *passed*
  nav.now = 600 + 751;
  nav.Tick();
  EXPECT_EQ(nav.rendersStarted, 1);
  ASSERT_TRUE(nav.WaitForFinish());
  nav.Tick();  // collects the result and shows it whole
  EXPECT_EQ(nav.GetRenderStatus(), DuzImageNavigator::RenderIdle);
  // The preview holds the rendered pixels of the visible region.
  const FloatRect visible = nav.GetVisibleRect(NavTarget);
  const DoublePoint p = nav.ConvertPoint(DoublePoint(10, 10), NavPreview, NavTarget);
  EXPECT_EQ(nav.GetPreviewImage().GetPixelArgb(10, 10) & 0xFFFFFF,
            TestNavigator::RenderedColour(int32_t(p.x), int32_t(p.y)) & 0xFFFFFF)
      << visible.x;
  // Nothing more happens without a change.
  for (int t = 0; t < 2000; t += 100) {
    nav.now += 100;
    nav.Tick();
  }
  EXPECT_EQ(nav.rendersStarted, 1);
}

// A change of view during a render aborts it; the rows already shown stay until the next render.
TEST(NavigatorRender, ChangeDuringRenderAbortsAndKeepsShownRows) {
  std::unique_ptr<DuzImage> source(MakeSource(200, 150));
  TestNavigator nav;
  ShowPicture(nav, *source, {200, 150, 800, 600, 100, 75, 200, 150});
  nav.AllowRows(60);
  nav.now = 1000;
  nav.Tick();
  nav.now = 2000;
  nav.Tick();
  ASSERT_EQ(nav.rendersStarted, 1);
  ASSERT_TRUE(nav.WaitForRows(60));
  nav.OnRenderProgress(48);  // as the job's progress timer reports
  const DoublePoint p = nav.ConvertPoint(DoublePoint(20, 20), NavPreview, NavTarget);
  const uint32_t rendered = TestNavigator::RenderedColour(int32_t(p.x), int32_t(p.y)) & 0xFFFFFF;
  EXPECT_EQ(nav.GetPreviewImage().GetPixelArgb(20, 20) & 0xFFFFFF, rendered);
  // A change that redraws nothing (a new navigation size) aborts the render.
  nav.SetNavigationSize(90, 70);
  EXPECT_EQ(nav.GetRenderStatus(), DuzImageNavigator::RenderIdle);
  EXPECT_TRUE(nav.IsAborted());
  EXPECT_LT(nav.rowsRendered.load(), 150);
  EXPECT_EQ(nav.GetPreviewImage().GetPixelArgb(20, 20) & 0xFFFFFF, rendered);
  // The next render runs whole.
  nav.AllowRows(1 << 30);
  nav.now = 5000;
  nav.Tick();
  nav.now = 6000;
  nav.Tick();
  EXPECT_EQ(nav.rendersStarted, 2);
  EXPECT_TRUE(nav.WaitForFinish());
}

// Hundreds of view changes while renders run, with the clock always past the delay so every
// tick may start a render: ends without a crash, a stuck thread or a leftover render.
TEST(NavigatorRender, ViewChangesWhileRendering) {
  std::unique_ptr<DuzImage> source(MakeSource(300, 200));
  TestNavigator nav;
  ShowPicture(nav, *source, {300, 200, 1200, 800, 100, 75, 240, 160});
  nav.SetRenderDelay(0);
  for (int i = 0; i < 400; ++i) {
    nav.now += 1;
    nav.Tick();
    nav.now += 1;
    nav.Tick();
    switch (i % 4) {
      case 0:
        nav.SetCenter((i % 37) / 37.0, (i % 23) / 23.0);
        break;
      case 1:
        nav.SetZoom(0.5 + (i % 7) * 0.5);
        break;
      case 2:
        nav.OnRenderProgress(nav.rowsRendered.load());
        break;  // rows finished so far
      case 3:
        nav.BeginDrag(i % 200, i % 150, i % 8 == 3);
        nav.Drag(i % 190, i % 140);
        nav.EndDrag();
        break;
    }
  }
  EXPECT_GT(nav.rendersStarted, 10);
  nav.StopRender();
  EXPECT_NE(nav.GetRenderStatus(), DuzImageNavigator::RenderRunning);
}

}  // namespace

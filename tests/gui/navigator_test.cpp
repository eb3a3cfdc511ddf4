// The preview on the size page: the real method's pixels after the render, the scroll bars,
// the zoom note once, the selection editor, and screenshots of the page with the preview.
#include <gtest/gtest.h>

#include <memory>

#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/scrolbar.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "app/chooseimagepage.h"
#include "app/editrange.h"
#include "app/imagepurposepage.h"
#include "app/messagedialogs.h"
#include "app/mgimagenavigator.h"
#include "app/sizepages.h"
#include "app/toolpalette.h"
#include <wx/bmpbuttn.h>
#include <wx/tglbtn.h>
#include "app/wizard.h"
#include "resize/imagecache.h"
#include "resize/sourcecaches.h"
#include "image/previewcache.h"
#include "methods/detail.h"
#include "methods/registry.h"
#include "navigator/selectionrect.h"
#include "resize/filterdoc.h"
#include "resize/resizers.h"
#include "support/gui/guiharness.h"
#include "support/testenv.h"
#include "util/memorylimit.h"
#include "util/settings.h"

namespace {

// A preview job's other side, for a render of a region outside any navigator.
class PlainPreviewTarget : public PreviewNavigator {
public:
  bool IsAborted() override { return false; }
  PixelFormat GetPreviewFormat() override { return DuzImageNavigator::DisplayFormat(); }
  void OnRenderProgress(int32_t, double) override {}
};

// Sends a left-button event to the preview at (x, y).
void Mouse(wxWindow* window, wxEventType type, int x, int y) {
  wxMouseEvent event(type);
  event.SetPosition(wxPoint(x, y));
  event.m_leftDown = type != wxEVT_LEFT_UP;
  event.SetEventObject(window);
  window->ProcessWindowEvent(event);
}

class NavigatorPage : public ::testing::Test {
protected:
  void SetUp() override {
    gui::ClearSettings();
    scAppWizard::ResetAbortConfirmationForTesting();
  }
  void TearDown() override { gui::UseLanguage("en_US"); }

  // The wizard on the pixel-size page for the test photograph, at `percent` of its size.
  PixelPrintCommonPage* OpenPixelPage(gui::WizardUnderTest& wizard, int percent) {
    wizard.Next();
    gui::TypeText(dynamic_cast<ChooseImagePage*>(wizard->GetPage(mgWizard::PageChooseImage))->GetFileNameControl(),
                  MAGNORA_TEST_DATA "/ladybird.jpg");
    wizard.Next();
    gui::Choose(dynamic_cast<ImagePurposePage*>(wizard->GetPage(mgWizard::PageImagePurpose))->GetPurposeControl(),
                ImagePurposePage::PurposeScreen);
    wizard.Next();
    auto* page = dynamic_cast<PixelPrintCommonPage*>(wizard.CurrentPage());
    EXPECT_NE(page, nullptr);
    if (page) gui::TypeText(page->GetWidthControl()->GetEdit(), wxString::Format("%d", 320 * percent / 100));
    return page;
  }

  // Waits until the delayed render has run and its result is shown whole.
  static bool WaitForRender(mgImageNavigator* navigator) {
    bool started = false;
    return gui::WaitFor([&] {
      if (navigator->GetRenderStatus() == DuzImageNavigator::RenderRunning) started = true;
      return started && navigator->GetRenderStatus() == DuzImageNavigator::RenderIdle;
    });
  }
};

// How many pixels of the visible region of the preview differ from what a preview job of that
// region makes with the document's method; -1 when the job fails.
int PixelsDifferingFromAJob(gui::WizardUnderTest& wizard, mgImageNavigator* navigator) {
  const DuzImage& buffer = navigator->GetPreviewBuffer();
  const IntPoint origin = navigator->GetRegionOrigin();
  const FloatRect visible = navigator->GetVisibleRect(NavTarget);
  const int32_t width = int32_t(visible.width), height = int32_t(visible.height);
  EXPECT_GT(width, 100);
  DuzImage expected(width, height, 0, DuzImageNavigator::DisplayFormat());
  PlainPreviewTarget target;
  PreviewResizer job(&target);
  const FloatRect source = navigator->ConvertRect(
      FloatRect(float(origin.x), float(origin.y), float(width), float(height)), NavTarget, NavSource);
  job.SetupPreview(uint32_t(height), &expected, source, IntRect(0, 0, width, height));
  job.StartJob(wizard->GetDocument(), nullptr);
  if (!job.Succeeded()) return -1;
  int differing = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (buffer.GetPixelArgb(x, y) != expected.GetPixelArgb(x, y)) ++differing;
  return differing;
}

// After the render the preview holds, for the visible region, the pixels a preview job of that
// region makes with the document's method.
TEST_F(NavigatorPage, PreviewShowsTheMethodsPixels) {
  gui::WizardUnderTest wizard;
  PixelPrintCommonPage* page = OpenPixelPage(wizard, 100);
  ASSERT_NE(page, nullptr);
  mgImageNavigator* navigator = page->GetNavigator();
  ASSERT_TRUE(navigator->HasAllSizes());
  ASSERT_TRUE(WaitForRender(navigator));
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_4_pixelsize_preview_100"));
  gui::TypeText(page->GetWidthControl()->GetEdit(), "1280");
  EXPECT_EQ(navigator->GetTargetWidth(), 1280);
  ASSERT_TRUE(WaitForRender(navigator));
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_4_pixelsize_preview_400"));

  const DuzImage& buffer = navigator->GetPreviewBuffer();
  const IntPoint origin = navigator->GetRegionOrigin();
  EXPECT_EQ(PixelsDifferingFromAJob(wizard, navigator), 0);
  // And the preview picture shows the buffer at zoom 1.
  const DoublePoint at = navigator->ConvertPoint(DoublePoint(origin.x + 10, origin.y + 10), NavTarget, NavPreview);
  EXPECT_EQ(navigator->GetPreviewImage().GetPixelArgb(int(at.x), int(at.y)), buffer.GetPixelArgb(10, 10));
}

// A picture over the memory limit is read from its file in pieces: the preview at 400 % shows
// the same pixels as from the whole decoded picture. Each run starts alike: settings, decoded
// pixels and rendered rows of the first are dropped, and the detail noise's generator, whose
// sequence otherwise continues from run to run, is seeded the same.
TEST_F(NavigatorPage, APictureOverTheMemoryLimitPreviewsTheSame) {
  std::vector<uint32_t> previews[2];
  for (int streamed = 0; streamed < 2; ++streamed) {
    gui::ClearSettings();
    ReleaseSourceCaches();
    if (PreviewCache* cache = GetPreviewCache()) cache->Clear();
    SeedDetailRandom(1);
    SetMemoryLimit(streamed ? 320 * 200 : 0);  // a third of the photograph's decoded size
    gui::WizardUnderTest wizard;
    PixelPrintCommonPage* page = OpenPixelPage(wizard, 400);
    ASSERT_NE(page, nullptr);
    mgImageNavigator* navigator = page->GetNavigator();
    const bool rendered = WaitForRender(navigator);
    const SourceImageInfo* entry = GetLineImageCache().GetCurrentEntry();
    const bool isStream = entry && dynamic_cast<const LineImageInfo*>(entry)->GetStream() != nullptr;
    SetMemoryLimit(0);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(isStream, streamed == 1);
    if (streamed) {
      EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_4_pixelsize_preview_over_memory_limit"));
    }
    const DuzImage& buffer = navigator->GetPreviewBuffer();
    for (int32_t y = 0; y < buffer.height; ++y)
      for (int32_t x = 0; x < buffer.width; ++x) previews[streamed].push_back(buffer.GetPixelArgb(x, y));
  }
  ASSERT_GT(previews[0].size(), 10000u);
  EXPECT_TRUE(previews[0] == previews[1]);
}

TEST_F(NavigatorPage, ScrollBarAtTheEndShowsTheImageEdge) {
  gui::WizardUnderTest wizard;
  PixelPrintCommonPage* page = OpenPixelPage(wizard, 400);
  ASSERT_NE(page, nullptr);
  mgImageNavigator* navigator = page->GetNavigator();
  wxScrollBar* bar = navigator->GetHorizontalScrollBar();
  ASSERT_GT(bar->GetRange(), bar->GetThumbSize());
  bar->SetThumbPosition(bar->GetRange() - bar->GetThumbSize());
  wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, bar->GetId(), bar->GetRange() - bar->GetThumbSize(), wxHORIZONTAL);
  event.SetEventObject(bar);
  bar->ProcessWindowEvent(event);
  const FloatRect visible = navigator->GetVisibleRect(NavTarget);
  EXPECT_NEAR(visible.x + visible.width, navigator->GetTargetWidth(), 0.5);
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_4_pixelsize_preview_right_edge"));
  // Dragging in the preview pans (the image follows the mouse) and stays within the image.
  navigator->BeginDrag(100, 100, true);
  navigator->Drag(150, 100);
  navigator->EndDrag();
  EXPECT_NEAR(navigator->GetVisibleRect(NavTarget).x, visible.x - 50, 0.5);
}

// A navigator with the zoom choice and selection editing, in a frame of its own.
class NavigatorFrame {
public:
  NavigatorFrame() {
    frame = new wxFrame(nullptr, wxID_ANY, "navigator", wxDefaultPosition, wxSize(600, 500));
    navigator = new mgImageNavigator(frame, 149, 100, nullptr, NavWithNavigation | NavWithZoomChoice, "Zoom:");
    wxBoxSizer* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(navigator->GetNavigationWindow());
    sizer->Add(navigator->GetSizer(), wxSizerFlags(1).Expand());
    frame->SetSizer(sizer);
    frame->Show();
    picture.reset(DuzImage::New(400, 300, 0, PixelFormat(uint64_t(PixelRgb24))));
    for (int32_t y = 0; y < 300; ++y)
      for (int32_t x = 0; x < 400; ++x) picture->SetPixel(x, y, uint32_t(x * 0x10203 + y * 0x30201));
    navigator->SetLiveRender(false);
    kdNavSourceImage adapter(picture.get());
    navigator->SetSource(&adapter, 800, 600, true, false);
    gui::Settle();
  }
  ~NavigatorFrame() {
    delete navigator;
    frame->Destroy();
    gui::Settle();
  }
  wxFrame* frame;
  mgImageNavigator* navigator;
  std::unique_ptr<DuzImage> picture;
};

void ChooseZoom(mgImageNavigator* navigator, int index) {
  gui::Choose(navigator->GetZoomChoice(), index);
}

TEST(NavigatorWidgets, ZoomNoteOnceAndThumbnail) {
  gui::ClearSettings();
  wxImageNavigator::ComboBoxPreviewZoom::ResetWarningForTesting();
  NavigatorFrame f;
  // The thumbnail: 400 x 300 in 149 x 100 keeps the proportions.
  const IntRect thumb = f.navigator->GetThumbnailRect();
  EXPECT_EQ(thumb.height, 100);
  EXPECT_EQ(thumb.width, 133);
  ChooseZoom(f.navigator, 2);  // 100 %: no note
  wxString note;
  wxTEST_DIALOG(ChooseZoom(f.navigator, 3), gui::ExpectShowOnce(wxID_OK, false));
  EXPECT_DOUBLE_EQ(f.navigator->GetZoom(), 2);
  ChooseZoom(f.navigator, 5);  // 400 % afterwards: no second note
  EXPECT_DOUBLE_EQ(f.navigator->GetZoom(), 4);
  EXPECT_TRUE(gui::SaveScreenshot(f.frame, "navigator_zoom_400"));
}

TEST(NavigatorWidgets, SelectionDrawnMovedAndRemoved) {
  NavigatorFrame f;
  f.navigator->SetMode(wxImageNavigator::ModeSelection);
  auto* preview = f.navigator->GetPreviewWindow();
  kdSelectionRectView* selection = preview->GetSelectionView();
  FloatRect reported;
  selection->onChanged = [&](const FloatRect& r) { reported = r; };
  // Drawn from (50, 40) to (150, 120) in the preview.
  Mouse(preview, wxEVT_LEFT_DOWN, 50, 40);
  Mouse(preview, wxEVT_MOTION, 100, 80);
  Mouse(preview, wxEVT_MOTION, 150, 120);
  Mouse(preview, wxEVT_LEFT_UP, 150, 120);
  ASSERT_TRUE(selection->HasRect());
  const FloatRect drawn = selection->GetRect();
  const FloatRect shown = f.navigator->ConvertRect(drawn, NavSource, NavPreview);
  EXPECT_NEAR(shown.x, 50, 1);
  EXPECT_NEAR(shown.width, 100, 1);
  EXPECT_FLOAT_EQ(reported.width, drawn.width);
  EXPECT_EQ(selection->HitTest(100, 80), kdSelectionRectView::HitMove);
  EXPECT_EQ(selection->HitTest(50, 40), 0);
  EXPECT_EQ(selection->HitTest(150, 120), 7);
  EXPECT_EQ(selection->HitTest(5, 5), kdSelectionRectView::HitOutside);
  EXPECT_TRUE(gui::SaveScreenshot(f.frame, "navigator_selection"));
  // Moved from inside by 20 preview pixels: the same size, 20 / scale source pixels on.
  Mouse(preview, wxEVT_LEFT_DOWN, 100, 80);
  Mouse(preview, wxEVT_MOTION, 120, 80);
  Mouse(preview, wxEVT_LEFT_UP, 120, 80);
  const double scale = f.navigator->GetZoom() * 800 / 400;
  EXPECT_NEAR(selection->GetRect().x, drawn.x + 20 / scale, 0.01);
  EXPECT_FLOAT_EQ(selection->GetRect().width, drawn.width);
  // A click outside without moving removes it.
  Mouse(preview, wxEVT_LEFT_DOWN, 10, 200);
  Mouse(preview, wxEVT_LEFT_UP, 11, 201);
  EXPECT_FALSE(selection->HasRect());
  EXPECT_LT(reported.width, 0);
}

}  // namespace

namespace {

// The tools beside the preview: a turn exchanges width and height and undo brings them back;
// a crop to a selection drawn in the preview makes that region the picture.
TEST_F(NavigatorPage, ToolsTurnUndoAndCrop) {
  gui::WizardUnderTest wizard;
  PixelPrintCommonPage* page = OpenPixelPage(wizard, 200);
  ASSERT_NE(page, nullptr);
  mgImageNavigator* navigator = page->GetNavigator();
  ResampleJobMain* document = wizard->GetDocument();
  unsigned w = 0, h = 0;
  document->GetOutputPixelSize(w, h);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 400u);
  ToolPalette* tools = page->GetToolPalette();
  EXPECT_FALSE(tools->GetToolButton(ToolPalette::Crop)->IsEnabled());  // no selection yet

  gui::Click(tools, tools->GetToolButton(ToolPalette::RotateRight)->GetId());
  document->GetOutputPixelSize(w, h);
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(h, 640u);
  EXPECT_EQ(page->GetWidthControl()->GetValue(), 400);
  EXPECT_EQ(navigator->GetSourceWidth(), 200);
  EXPECT_EQ(navigator->GetTargetHeight(), 640);
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_4_pixelsize_turned"));
  page->Undo();
  document->GetOutputPixelSize(w, h);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(navigator->GetSourceWidth(), 320);

  // Selection mode, a rectangle drawn over the preview, Crop.
  gui::Click(tools, tools->GetSelectButton()->GetId());
  tools->GetSelectButton()->SetValue(true);
  wxCommandEvent toggle(wxEVT_TOGGLEBUTTON, tools->GetSelectButton()->GetId());
  toggle.SetEventObject(tools->GetSelectButton());
  tools->GetSelectButton()->ProcessWindowEvent(toggle);
  EXPECT_EQ(navigator->GetMode(), wxImageNavigator::ModeSelection);
  auto* preview = navigator->GetPreviewWindow();
  const DoublePoint a = navigator->ConvertPoint(DoublePoint(40, 50), NavSource, NavPreview);
  const DoublePoint b = navigator->ConvertPoint(DoublePoint(200, 150), NavSource, NavPreview);
  Mouse(preview, wxEVT_LEFT_DOWN, int(a.x), int(a.y));
  Mouse(preview, wxEVT_MOTION, int(b.x), int(b.y));
  Mouse(preview, wxEVT_LEFT_UP, int(b.x), int(b.y));
  EXPECT_TRUE(tools->GetToolButton(ToolPalette::Crop)->IsEnabled());
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_4_pixelsize_selection"));
  gui::Click(tools, tools->GetToolButton(ToolPalette::Crop)->GetId());
  const SourceSize cropped = document->GetSourceSize();
  EXPECT_NEAR(cropped.width, 160, 2);
  EXPECT_NEAR(cropped.height, 100, 2);
  EXPECT_EQ(navigator->GetSourceWidth(), int32_t(cropped.width));
  // Reset brings the whole picture back.
  gui::Click(tools, tools->GetToolButton(ToolPalette::Reset)->GetId());
  EXPECT_EQ(document->GetSourceSize().width, 320);
}

}  // namespace

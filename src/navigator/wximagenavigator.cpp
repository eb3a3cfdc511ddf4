/*
 * Builds the wxWidgets controls of the navigator and links them to the DuzImageNavigator model it
 * derives from. Input flows from the controls into the model: sizes from the preview's OnSize,
 * drags from both picture controls, centres from the scroll bars and zoom from the choice.
 * Pictures flow back through ShowThumbnail and ShowPreview, which turn them into bitmaps with
 * NavigatorBitmap for painting. OnViewChanged keeps the scroll bars in step with the view, and a
 * finished render reaches the GUI thread through a call queued on the panel. The preview passes
 * left-button input to the selection editor unless it is panning, which depends on the mode and
 * the space key.
 */
#include "navigator/wximagenavigator.h"

#include <cstring>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "image/draw.h"
#include "navigator/selectionrect.h"

namespace {

// The zoom warning is shown at most once while the program runs.
bool g_zoomWarned = false;

// Entries of the zoom choice, in order; index 2 is 100 %, the initial selection.
const double kZooms[] = {0.25, 0.5, 1, 2, 3, 4};

// An open hand's closed fist, 16 x 16: the cursor while the image is dragged.
wxCursor MakeClosedHandCursor() {
  static const char* const rows[16] = {
      "                ", "                ", "                ", "                ",
      "    XX XX XX    ", "   X..X..X..XX  ", "   X........X.X ", "    X..........X",
      "   XX.........X ", "  X............X", "  X...........X ", "   X..........X ",
      "    X........X  ", "     X.......X  ", "      X......X  ", "      XXXXXXXX  ",
  };
  wxImage image(16, 16);
  image.InitAlpha();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const char c = rows[y][x];
      // A '.' gives white and anything else black; only ' ' is transparent.
      const unsigned char v = c == '.' ? 255 : 0;
      image.SetRGB(x, y, v, v, v);
      image.SetAlpha(x, y, c == ' ' ? 0 : 255);
    }
  // The hotspot sits at the centre of the 16 x 16 picture.
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 8);
  image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 8);
  return wxCursor(image);
}

}  // namespace

wxBitmap NavigatorBitmap(const DuzImage& image, const wxSize& controlSize) {
  // An empty picture gives an invalid bitmap, which both paint handlers skip.
  if (image.IsEmpty()) return wxBitmap();
  const DuzImage* picture = &image;
  DuzImage reduced(image.format);
  const int64_t area = int64_t(controlSize.x) * controlSize.y;
  // Reduces only for a known control size. A 400 x 300 picture for a 200 x 150 control (120000
  // against 90000 pixels) is scaled to exactly 200 x 150. wxSize() has area 0, so the preview's
  // bitmaps are never reduced.
  if (area > 0 && int64_t(image.width) * image.height >= 3 * area) {
    reduced.Create(controlSize.x, controlSize.y, 0, image.format);
    DrawScaled(image, reduced, IntRect(0, 0, controlSize.x, controlSize.y));
    picture = &reduced;
  }
  const int bytes = picture->format.GetBytesPerPixel();
  // Not cleared, because every row is written below.
  wxImage out(picture->width, picture->height, false);
  unsigned char* data = out.GetData();
  for (int32_t y = 0; y < picture->height; ++y) {
    const uint8_t* row = picture->GetRow(y);
    // wxImage data is packed R, G, B rows with no padding.
    unsigned char* dst = data + size_t(y) * picture->width * 3;
    if (bytes == 3) {
      std::memcpy(dst, row, size_t(picture->width) * 3);
    } else if (bytes == 4) {
      for (int32_t x = 0; x < picture->width; ++x) {
        // Bytes 2, 1 and 0 of each 4-byte pixel become R, G and B.
        dst[3 * x] = row[4 * x + 2];
        dst[3 * x + 1] = row[4 * x + 1];
        dst[3 * x + 2] = row[4 * x];
      }
    } else {
      for (int32_t x = 0; x < picture->width; ++x) {
        // Other formats go through the ARGB value one pixel at a time.
        const uint32_t c = picture->GetPixelArgb(x, y);
        dst[3 * x] = (c >> 16) & 0xFF;
        dst[3 * x + 1] = (c >> 8) & 0xFF;
        dst[3 * x + 2] = c & 0xFF;
      }
    }
  }
  return wxBitmap(out);
}

// ---- wxImageNavigator ----

wxImageNavigator::wxImageNavigator(wxWindow* parent, int navigationWidth, int navigationHeight,
                                   wxWindow* navigationParent, int flags, const wxString& label) {
  // The thumbnail control may have its own parent and is not added to m_sizer, so the host places
  // it.
  if (flags & NavWithNavigation)
    m_navigation = new NavigationWindow(navigationParent ? navigationParent : parent, this,
                                        wxSize(navigationWidth, navigationHeight));
  m_panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  m_preview = new PreviewWindow(m_panel, this);
  if (flags & NavWithZoomChoice) {
    m_label = new wxStaticText(m_panel, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    m_zoom = new ComboBoxPreviewZoom(m_panel, this);
  }
  m_hScroll = new ScrollBar(m_panel, this, wxSB_HORIZONTAL);
  m_vScroll = new ScrollBar(m_panel, this, wxSB_VERTICAL);
  // The scroll bars get the system thickness so the sizers do not collapse them.
  m_hScroll->SetMinSize(wxSize(-1, wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, m_panel)));
  m_vScroll->SetMinSize(wxSize(wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_panel), -1));

  wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
  wxBoxSizer* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(m_preview, wxSizerFlags(1).Expand());
  top->Add(m_vScroll, wxSizerFlags().Expand());
  column->Add(top, wxSizerFlags(1).Expand());
  wxBoxSizer* bottom = new wxBoxSizer(wxHORIZONTAL);
  if (m_label) bottom->Add(m_label, wxSizerFlags().CentreVertical().Border(wxRIGHT, m_panel->FromDIP(4)));
  if (m_zoom) bottom->Add(m_zoom, wxSizerFlags().Border(wxRIGHT, m_panel->FromDIP(4)));
  bottom->Add(m_hScroll, wxSizerFlags(1).CentreVertical());
  // Matches the vertical bar's width so the horizontal bar ends under the preview.
  bottom->AddSpacer(m_vScroll->GetMinSize().x);
  column->Add(bottom, wxSizerFlags().Expand());
  m_panel->SetSizer(column);
  m_sizer = new wxBoxSizer(wxVERTICAL);
  m_sizer->Add(m_panel, wxSizerFlags(1).Expand());

  if (m_navigation) {
    // The model gets the control's client size inside its border.
    const wxSize size = m_navigation->GetClientSize();
    SetNavigationSize(size.x, size.y);
  } else {
    // Without a thumbnail control the model still needs the navigation size: the preview works
    // only once every size is known.
    SetNavigationSize(navigationWidth, navigationHeight);
  }
  // Also syncs the preview, whose selection flag starts off.
  SetMode(ModePan);
}

wxImageNavigator::~wxImageNavigator() {
  // Stopped first, so no render thread can queue a Tick after the queue is cleared.
  StopRender();
  // A finished render's call may still wait in the panel's queue.
  m_panel->DeletePendingEvents();
  // The controls would otherwise outlive the navigator they paint and forward input to.
  m_panel->Destroy();
  // Destroyed on its own because it may sit under a parent other than the panel.
  if (m_navigation) m_navigation->Destroy();
}

void wxImageNavigator::SetMode(Mode mode) {
  m_mode = mode;
  m_preview->EnableSelection(mode == ModeSelection);
}

int32_t wxImageNavigator::GetTimeMs() {
  // The low 32 bits of the local time in milliseconds; callers compare differences.
  return int32_t(wxGetLocalTimeMillis().GetLo());
}
void wxImageNavigator::Sleep(int32_t milliseconds) {
  // Negative waits become zero.
  wxMilliSleep(milliseconds > 0 ? unsigned(milliseconds) : 0);
}

DuzThread* wxImageNavigator::CreateThread() {
  MyThread* thread = new MyThread(this);
  thread->Start(1);
  return thread;
}

void wxImageNavigator::DeleteThread(DuzThread* thread) {
  delete thread;
}
bool wxImageNavigator::IsThreadAlive(DuzThread* thread) {
  // A null thread counts as not alive.
  return thread && thread->IsRunning();
}

// Tick runs on the GUI thread at the next event-loop pass, whichever thread calls this.
void wxImageNavigator::OnRenderThreadFinished() {
  // Queued to the panel (the navigator drops its pending calls when it goes).
  m_panel->CallAfter([this] { Tick(); });
}

void wxImageNavigator::ShowThumbnail(DuzImage* image) {
  // Without a thumbnail control the picture is dropped.
  if (m_navigation) m_navigation->SetImage(image);
}

void wxImageNavigator::ShowPreview(DuzImage* image) {
  m_preview->SetImage(image);
}

void wxImageNavigator::OnViewChanged() {
  const FloatRect visible = GetVisibleRect(NavNormalized);
  const double zoom = GetZoom();
  // Scroll units are target pixels at the current zoom, and the thumb and page are one preview
  // size. A target of 2000 at zoom 0.5 gives range 1000, and a visible left edge at 0.25 puts the
  // thumb at 250.
  const auto set = [&](ScrollBar* bar, double position, int32_t target, int32_t preview) {
    const int range = int(zoom * target);
    bar->SetScrollbar(int(target * position * zoom), preview, range, preview);
  };
  set(m_hScroll, visible.x, GetTargetWidth(), GetPreviewWidth());
  set(m_vScroll, visible.y, GetTargetHeight(), GetPreviewHeight());
}

// ---- NavigationWindow ----

wxImageNavigator::NavigationWindow::NavigationWindow(wxWindow* parent, wxImageNavigator* navigator, const wxSize& size)
    : wxControl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN, wxDefaultValidator, "control"),
      m_navigator(navigator) {
  // Painting clears the whole control itself, as the buffered paint DC needs.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Equal min and max client sizes keep sizers from stretching the thumbnail, so the bitmap made
  // for this size fits.
  SetClientSize(size);
  SetMinClientSize(size);
  SetMaxClientSize(size);
  SetCursor(wxCursor(wxCURSOR_SIZING));
  Bind(wxEVT_PAINT, &NavigationWindow::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &NavigationWindow::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &NavigationWindow::OnMouse, this);
  Bind(wxEVT_MOTION, &NavigationWindow::OnMouse, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &NavigationWindow::OnCaptureLost, this);
}

void wxImageNavigator::NavigationWindow::SetImage(const DuzImage* image) {
  // The bitmap is built here, reduced to the control size when the picture is large, so painting
  // only draws it.
  m_bitmap = image ? NavigatorBitmap(*image, GetClientSize()) : wxBitmap();
  Refresh(false);
}

void wxImageNavigator::NavigationWindow::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(GetBackgroundColour());
  dc.Clear();
  if (m_bitmap.IsOk()) dc.DrawBitmap(m_bitmap, 0, 0);
}

void wxImageNavigator::NavigationWindow::OnMouse(wxMouseEvent& event) {
  if (event.LeftDown()) {
    if (!HasCapture()) CaptureMouse();
    m_navigator->BeginDrag(event.GetX(), event.GetY(), false);
  } else if (event.LeftUp()) {
    if (HasCapture()) ReleaseMouse();
    m_navigator->EndDrag();
  } else if (event.Dragging() && event.LeftIsDown() && HasCapture()) {
    // Drags are forwarded only while the mouse is captured.
    m_navigator->Drag(event.GetX(), event.GetY());
  }
}

void wxImageNavigator::NavigationWindow::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // Ends the model's drag when the toolkit takes the mouse away, since no button-up will arrive.
  m_navigator->EndDrag();
}

// ---- PreviewWindow ----

wxImageNavigator::PreviewWindow::PreviewWindow(wxWindow* parent, wxImageNavigator* navigator)
    : wxControl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN | wxCLIP_CHILDREN,
                wxDefaultValidator, "control"),
      m_navigator(navigator),
      m_normalCursor(wxCURSOR_ARROW),
      m_closedHand(MakeClosedHandCursor()) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Owned by the preview and deleted in its destructor; it repaints through this window's
  // SetImage.
  m_selection = new kdSelectionRectView(this, navigator);
  Bind(wxEVT_PAINT, &PreviewWindow::OnPaint, this);
  Bind(wxEVT_SIZE, &PreviewWindow::OnSize, this);
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MOTION}) Bind(type, &PreviewWindow::OnMouse, this);
  Bind(wxEVT_KEY_DOWN, &PreviewWindow::OnKey, this);
  Bind(wxEVT_KEY_UP, &PreviewWindow::OnKey, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &PreviewWindow::OnCaptureLost, this);
}

wxImageNavigator::PreviewWindow::~PreviewWindow() {
  delete m_selection;
}

void wxImageNavigator::PreviewWindow::SetImage(const DuzImage* image) {
  // A null or empty picture clears the preview.
  if (!image || image->IsEmpty()) {
    m_bitmap = wxBitmap();
  } else if (m_selectionEnabled && m_selection->HasRect()) {
    // The selection is drawn on a copy, so the model's picture stays clean.
    DuzImage copy(*image, true);
    m_selection->Draw(copy, true);
    // wxSize() skips reduction, so the bitmap keeps the preview picture's size.
    m_bitmap = NavigatorBitmap(copy, wxSize());
  } else {
    m_bitmap = NavigatorBitmap(*image, wxSize());
  }
  Refresh(false);
}

int wxImageNavigator::PreviewWindow::ProgressLineRow() const {
  const int32_t rows = m_navigator->GetProgressRows();
  // Returns -1 when no render runs or no rows are done yet.
  if (m_navigator->GetRenderStatus() != DuzImageNavigator::RenderRunning || rows <= 0) return -1;
  // Two rows above the end of the done rows: an origin row of 100 and 30 rows give target row 128,
  // which is then mapped to the preview.
  const double target = m_navigator->GetRegionOrigin().y + rows - 2;
  return int(m_navigator->ConvertPoint(DoublePoint(0, target), NavTarget, NavPreview).y);
}

void wxImageNavigator::PreviewWindow::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(GetBackgroundColour());
  dc.Clear();
  if (m_bitmap.IsOk()) dc.DrawBitmap(m_bitmap, 0, 0);
  // The line is drawn at paint time over the bitmap, so it moves without rebuilding the picture.
  const int line = ProgressLineRow();
  if (line >= 0 && m_bitmap.IsOk()) {
    dc.SetPen(wxPen(wxColour(0x80, 0x80, 0x80)));
    dc.DrawLine(0, line, m_bitmap.GetWidth(), line);
  }
  // The selection's timer is idle during a drag, so paints advance the dash phase instead.
  if (m_selection->GetDragKind() != kdSelectionRectView::DragNone) m_selection->StepPhaseWhileDragging();
}

void wxImageNavigator::PreviewWindow::OnSize(wxSizeEvent& event) {
  const wxSize size = GetClientSize();
  // A change of exactly one pixel both ways is the toolkit settling, not a new size.
  const bool jitter = std::abs(size.x - m_lastWidth) == 1 && std::abs(size.y - m_lastHeight) == 1;
  if (!jitter) m_navigator->SetPreviewSize(size.x, size.y);
  // Recorded even for jitter, so the next size is compared with the latest one.
  m_lastWidth = size.x;
  m_lastHeight = size.y;
  // Skip lets the default size handling run too.
  event.Skip();
}

bool wxImageNavigator::PreviewWindow::IsPanning() const {
  // Pans when selecting is off, or while space is armed or a space pan is under way.
  return !m_selectionEnabled || m_spacePan != 0;
}

void wxImageNavigator::PreviewWindow::OnMouse(wxMouseEvent& event) {
  // Input is ignored until the model knows every size.
  if (!m_navigator->HasAllSizes()) return;
  const bool selecting = m_selection->GetDragKind() != kdSelectionRectView::DragNone;
  // A selection drag already under way keeps going to the editor even if space is pressed.
  if (IsPanning() && !selecting) {
    if (event.LeftDown()) {
      if (!HasCapture()) CaptureMouse();
      SetCursor(m_closedHand);
      // Armed by space, now panning; state 2 survives the key's release until the button comes up.
      if (m_spacePan == 1) m_spacePan = 2;
      m_navigator->BeginDrag(event.GetX(), event.GetY(), true);
    } else if (event.LeftUp()) {
      if (HasCapture()) ReleaseMouse();
      SetCursor(m_normalCursor);
      m_navigator->EndDrag();
      // After the pan the state goes back to armed if space is still down, and to off otherwise.
      if (m_spacePan == 2) m_spacePan = wxGetKeyState(WXK_SPACE) ? 1 : 0;
    } else if (event.Dragging() && event.LeftIsDown()) {
      m_navigator->Drag(event.GetX(), event.GetY());
    }
    return;
  }
  // In selecting mode, press, motion and release go to the editor.
  m_selection->HandleMouse(event);
}

void wxImageNavigator::PreviewWindow::OnKey(wxKeyEvent& event) {
  // Space is consumed only in selection mode; otherwise it goes on to the default handling.
  if (event.GetKeyCode() == WXK_SPACE && m_selectionEnabled) {
    if (event.GetEventType() == wxEVT_KEY_DOWN) {
      // Space does not arm during a selection drag, or when the state is already armed or panning.
      if (m_spacePan == 0 && m_selection->GetDragKind() == kdSelectionRectView::DragNone) m_spacePan = 1;
    } else if (m_spacePan == 1) {
      // Releasing the key while armed disarms; during a pan (state 2) the button-up in OnMouse
      // settles the state.
      m_spacePan = 0;
    }
    return;
  }
  event.Skip();
}

void wxImageNavigator::PreviewWindow::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // Restores the cursor and ends the model's drag; the space state is left as it was.
  SetCursor(m_normalCursor);
  m_navigator->EndDrag();
}

// ---- ScrollBar ----

wxImageNavigator::ScrollBar::ScrollBar(wxWindow* parent, wxImageNavigator* navigator, long style)
    : wxScrollBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator, "scrollBar"),
      m_navigator(navigator) {
  // Every kind of scroll is handled alike, from the position after the move.
  Bind(wxEVT_SCROLL_THUMBTRACK, &ScrollBar::OnScroll, this);
  Bind(wxEVT_SCROLL_CHANGED, &ScrollBar::OnScroll, this);
  Bind(wxEVT_SCROLL_LINEUP, &ScrollBar::OnScroll, this);
  Bind(wxEVT_SCROLL_LINEDOWN, &ScrollBar::OnScroll, this);
  Bind(wxEVT_SCROLL_PAGEUP, &ScrollBar::OnScroll, this);
  Bind(wxEVT_SCROLL_PAGEDOWN, &ScrollBar::OnScroll, this);
  Bind(wxEVT_SCROLL_TOP, &ScrollBar::OnScroll, this);
  Bind(wxEVT_SCROLL_BOTTOM, &ScrollBar::OnScroll, this);
}

void wxImageNavigator::ScrollBar::OnScroll(wxScrollEvent& event) {
  const int range = GetRange();
  // An empty range would divide by zero below.
  if (range <= 0) return;
  // The thumb's centre as a fraction of the range: position 250, thumb 400 and range 1000 give
  // 0.45.
  const double centre = (event.GetPosition() + GetThumbSize() / 2.0) / range;
  // -1 is passed for the axis this bar does not control.
  if (IsVertical())
    m_navigator->SetCenter(-1, centre);
  else
    m_navigator->SetCenter(centre, -1);
}

// ---- ComboBoxPreviewZoom ----

wxImageNavigator::ComboBoxPreviewZoom::ComboBoxPreviewZoom(wxWindow* parent, wxImageNavigator* navigator)
    : wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator, "choice"),
      m_navigator(navigator) {
  // Labels such as 25% and 400%, in the table's order.
  for (double zoom : kZooms) Append(wxString::Format("%s%%", wxString::Format("%.0f", zoom * 100)));
  // Entry 2, 100 %, is the initial zoom.
  SetSelection(2);
  SetInitialSize();
  Bind(wxEVT_CHOICE, &ComboBoxPreviewZoom::OnChoice, this);
}

double wxImageNavigator::ComboBoxPreviewZoom::ZoomOf(int index) {
  // An out-of-range index gives 1.
  return index >= 0 && index < int(sizeof kZooms / sizeof kZooms[0]) ? kZooms[index] : 1;
}

void wxImageNavigator::ComboBoxPreviewZoom::ResetWarningForTesting() {
  // Lets a test see the warning again.
  g_zoomWarned = false;
}

void wxImageNavigator::ComboBoxPreviewZoom::OnChoice(wxCommandEvent& event) {
  const int index = event.GetSelection();
  // No selection (-1), or an index beyond the six entries, is ignored.
  if (index < 0 || index > 5) return;
  const double zoom = ZoomOf(index);
  // The warning is shown only on the first zoom other than 1.
  if (zoom != 1 && !g_zoomWarned) {
    g_zoomWarned = true;
    m_navigator->ShowZoomWarning();
  }
  // The zoom is set on every valid choice, 1 included.
  m_navigator->SetZoom(zoom);
}

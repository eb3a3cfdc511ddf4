// The navigator on screen: a thumbnail control with the view frame, a preview control with two
// scroll bars, an optional zoom choice, and a selection editor on the preview. It feeds the
// model with sizes, mouse input and zoom, paints the model's pictures, and supplies the clock,
// sleeping and the render thread. Its controls point back to it, so it destroys them when it
// goes: delete it while their parent windows still exist.
#pragma once

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/cursor.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>

#include "navigator/model/duzimagenavigator.h"
#include "resize/docview.h"

class kdSelectionRectView;
class wxBoxSizer;
class wxStaticText;

// Flags of the construction.
enum NavigatorFlags { NavWithNavigation = 1, NavWithZoomChoice = 2 };

// A picture of the model as a bitmap: 3-byte pixels are R, G, B; 4-byte pixels B, G, R (alpha
// dropped). A picture at least three times the control's area is reduced first.
wxBitmap NavigatorBitmap(const DuzImage& image, const wxSize& controlSize);

class wxImageNavigator : public kdView, public DuzImageNavigator {
public:
  class NavigationWindow;
  class PreviewWindow;
  class ScrollBar;
  class ComboBoxPreviewZoom;
  class MyThread;

  enum Mode { ModeSelection = 0, ModePan = 1 };

  wxImageNavigator(wxWindow* parent, int navigationWidth, int navigationHeight, wxWindow* navigationParent = nullptr,
                   int flags = NavWithNavigation, const wxString& label = wxString());
  ~wxImageNavigator() override;

  // The sizer to place in the hosting page.
  wxBoxSizer* GetSizer() const { return m_sizer; }
  wxPanel* GetPanel() const { return m_panel; }
  NavigationWindow* GetNavigationWindow() const { return m_navigation; }
  PreviewWindow* GetPreviewWindow() const { return m_preview; }
  ScrollBar* GetHorizontalScrollBar() const { return m_hScroll; }
  ScrollBar* GetVerticalScrollBar() const { return m_vScroll; }
  ComboBoxPreviewZoom* GetZoomChoice() const { return m_zoom; }
  void SetMode(Mode mode);
  Mode GetMode() const { return m_mode; }

  // ---- Services to the model ----
  int32_t GetTimeMs() override;
  void Sleep(int32_t milliseconds) override;
  DuzThread* CreateThread() override;
  void DeleteThread(DuzThread* thread) override;
  bool IsThreadAlive(DuzThread* thread) override;
  void ShowThumbnail(DuzImage* image) override;
  void ShowPreview(DuzImage* image) override;
  // Collects the finished render on the GUI thread right away.
  void OnRenderThreadFinished() override;
  // Sets the scroll bars from the view.
  void OnViewChanged() override;

  void OnUpdate(kdView*, wxObject*) override {}
  // The first zoom other than 100 % while the program runs: a note that the zoom does not
  // resize the image (the application shows it).
  virtual void ShowZoomWarning() {}

private:
  NavigationWindow* m_navigation = nullptr;
  wxPanel* m_panel = nullptr;
  PreviewWindow* m_preview = nullptr;
  ScrollBar* m_hScroll = nullptr;
  ScrollBar* m_vScroll = nullptr;
  wxStaticText* m_label = nullptr;
  ComboBoxPreviewZoom* m_zoom = nullptr;
  Mode m_mode = ModePan;
  wxBoxSizer* m_sizer = nullptr;
};

class wxImageNavigator::NavigationWindow : public wxControl {
public:
  NavigationWindow(wxWindow* parent, wxImageNavigator* navigator, const wxSize& size);
  void SetImage(const DuzImage* image);

private:
  void OnPaint(wxPaintEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);

  wxImageNavigator* m_navigator;
  wxBitmap m_bitmap;
};

class wxImageNavigator::PreviewWindow : public wxControl {
public:
  PreviewWindow(wxWindow* parent, wxImageNavigator* navigator);
  ~PreviewWindow() override;
  void SetImage(const DuzImage* image);
  void EnableSelection(bool enable) { m_selectionEnabled = enable; }
  bool IsSelectionEnabled() const { return m_selectionEnabled; }
  kdSelectionRectView* GetSelectionView() const { return m_selection; }
  // The preview row of the last finished target row while a render runs, or -1.
  int ProgressLineRow() const;

private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnKey(wxKeyEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  bool IsPanning() const;

  wxImageNavigator* m_navigator;
  wxBitmap m_bitmap;
  kdSelectionRectView* m_selection = nullptr;
  bool m_selectionEnabled = false;
  int m_spacePan = 0;  // 0 off, 1 armed by the space key, 2 panning
  int m_lastWidth = -1, m_lastHeight = -1;
  wxCursor m_normalCursor;
  wxCursor m_closedHand;
};

class wxImageNavigator::ScrollBar : public wxScrollBar {
public:
  ScrollBar(wxWindow* parent, wxImageNavigator* navigator, long style);

private:
  void OnScroll(wxScrollEvent& event);
  wxImageNavigator* m_navigator;
};

class wxImageNavigator::ComboBoxPreviewZoom : public wxChoice {
public:
  ComboBoxPreviewZoom(wxWindow* parent, wxImageNavigator* navigator);
  // The zoom of an entry (0.25 ... 4).
  static double ZoomOf(int index);
  static void ResetWarningForTesting();

private:
  void OnChoice(wxCommandEvent& event);
  wxImageNavigator* m_navigator;
};

class wxImageNavigator::MyThread : public NavigatorRenderThread {
public:
  explicit MyThread(wxImageNavigator* navigator) : NavigatorRenderThread(navigator) {}
};

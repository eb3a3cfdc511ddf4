// The selection rectangle on the preview: drawn as running ants with eight handles, made by
// dragging outside it, resized by its handles and moved from inside. It is kept in source
// pixels and shown through the navigator's conversions.
#pragma once

#include <functional>

#include <wx/event.h>
#include <wx/timer.h>

#include "navigator/wximagenavigator.h"

class kdSelectionRectView : public wxEvtHandler {
public:
  enum DragKind { DragNone = 0, DragNew = 1, DragResize = 2, DragMove = 3 };
  // Hit test results besides the handles 0 ... 7.
  enum { HitOutside = -1, HitMove = 8 };

  kdSelectionRectView(wxImageNavigator::PreviewWindow* window, wxImageNavigator* navigator);
  ~kdSelectionRectView() override;

  // The rectangle in source pixels; a negative width means none.
  const FloatRect& GetRect() const { return m_rect; }
  void SetRect(const FloatRect& rect);
  bool HasRect() const { return m_rect.width >= 0 && m_rect.height >= 0; }
  DragKind GetDragKind() const { return m_drag; }

  // The handle (0 top-left ... 7 bottom-right), HitMove inside, or HitOutside, for a preview point.
  int HitTest(int x, int y) const;
  // Left button and motion events of the preview while selecting.
  void HandleMouse(wxMouseEvent& event);
  // Draws the outline (and the handles when editing is on) into a picture in preview pixels.
  void Draw(DuzImage& image, bool handles);
  // The dash phase steps at paint time during a drag.
  void StepPhaseWhileDragging();

  // Told the final rectangle (or none, width -1) when a drag ends.
  std::function<void(const FloatRect&)> onChanged;

private:
  // The rectangle in preview pixels.
  FloatRect PreviewRect() const;
  // A preview point as source pixels, clamped to the image.
  FloatPoint ToSource(int x, int y) const;
  void OnTimer(wxTimerEvent& event);
  void Store(const FloatRect& rect);

  wxImageNavigator::PreviewWindow* m_window;
  wxImageNavigator* m_navigator;
  wxTimer m_timer;
  FloatRect m_rect;
  DragKind m_drag = DragNone;
  bool m_horizontalFree = true, m_verticalFree = true;
  FloatPoint m_anchor;
  wxPoint m_start, m_last;
  FloatRect m_startRect;
  int m_phase = 0;
  int32_t m_lastStep = 0;
};

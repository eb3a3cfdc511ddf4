// The wizard's navigator: the preview of the document's image, rendered with the document's
// method through a preview job on the render thread.
#pragma once

#include "navigator/wximagenavigator.h"
#include "resize/resizers.h"

class FilterDoc;

class mgImageNavigator : public wxImageNavigator, public PreviewNavigator {
public:
  mgImageNavigator(wxWindow* parent, int navigationWidth, int navigationHeight, wxWindow* navigationParent, int flags,
                   const wxString& label);
  ~mgImageNavigator() override;

  // ---- The render ----
  DuzThread* CreateThread() override;
  void DeleteThread(DuzThread* thread) override;
  void RenderRegion(kdNavSourceImage* source, DuzImage& destination, const IntPoint& origin) override;

  // ---- What the preview job asks ----
  bool IsAborted() override { return DuzImageNavigator::IsAborted(); }
  PixelFormat GetPreviewFormat() override { return GetPreviewBuffer().format; }
  void OnRenderProgress(int32_t rows, double exactRows) override;
  using DuzImageNavigator::OnRenderProgress;

  // The document changed (hint: mgUpdateViewHint or none).
  void OnUpdate(kdView* sender, wxObject* hint) override;
  void ShowZoomWarning() override;

  // The document shown: the single document of the viewed selection, or the viewed document.
  FilterDoc* GetFilterDocument() const;

private:
  // Takes the document's image (when it is not the one shown) and its output size.
  void TakeDocument(FilterDoc* document, bool newSource);
  void RequestRender();

  PreviewResizer* m_resizer = nullptr;
  wxString m_shownPath;
};

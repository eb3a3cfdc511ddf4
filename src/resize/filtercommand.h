// One undoable edit of a document's crop and orientation.
#pragma once

#include "resize/croporientation.h"
#include "resize/docview.h"
#include "util/geometry.h"

class FilterDoc;

class mgFilterCommand : public kdCommand {
public:
  enum Kind {
    KindCrop = 1,
    KindFlipHorizontal = 2,
    KindFlipVertical = 3,
    KindRotateLeft = 4,
    KindRotateRight = 5,
    KindReset = 6,  // cannot be undone
  };

  // rect: for a crop, the rectangle to keep in pixels of the oriented view.
  mgFilterCommand(int kind, FilterDoc* document, kdView* navigator, const FloatRect& rect = FloatRect());

  bool Do() override;
  bool Undo() override;
  int GetKind() const { return m_kind; }

  // The untranslated name of a kind ("Crop", ...).
  static wxString KindName(int kind);

private:
  bool Apply(bool undo);
  // Makes crop the document's crop state: the selection is dropped and the size requests
  // follow the change of the cropped size.
  void SetCrop(const CropOrientation& crop);
  void Notify();

  int m_kind;
  FilterDoc* m_document;
  kdView* m_navigator;
  FloatRect m_rect;
  CropOrientation m_saved;
};

// The document of one resize: which image, which part of it in which orientation, how large
// the result shall be, with which method and settings, and where it goes. The wizard's pages
// fill it in, the navigator shows it and edits crop and orientation through undoable commands,
// and the resize jobs carry it out.
#pragma once

#include <cstdint>

#include <wx/filename.h>
#include <wx/object.h>
#include <wx/string.h>

#include "resize/docview.h"
#include "resize/sizeunits.h"
#include "resize/sourceimage.h"
#include "util/geometry.h"
#include "util/ptrlist.h"

class Filter;

// The hint views get with an update.
class mgUpdateViewHint : public wxObject {
public:
  enum : uint32_t {
    CropOrMirrorChanged = 2,
    OutputSizeChanged = 4,
    DocumentEdited = 0x20000,
    AboutToChange = 0x40000,  // sent before an edit
    ImageReloaded = 0x80000,
  };
  explicit mgUpdateViewHint(uint32_t flags_, void* data_ = nullptr) : flags(flags_), data(data_) {}

  uint32_t flags;
  void* data;
  uint32_t extra = 0;
};

// The selection the navigator shows, in view coordinates: pixels of the oriented view, or
// fractions of it when relative. A negative width means no selection.
struct SelectionRect {
  FloatRect rect;
  bool relative = false;
  bool IsSet() const { return rect.width >= 0 && rect.height >= 0; }
};

class FilterDoc : public kdDocument {
public:
  FilterDoc();
  ~FilterDoc() override;

  // ---- Size requests (see SizeRequests for the computation) ----
  virtual void SetProportionMode(int mode);
  // The slot's value; its unit only when the unit is not UnitNone.
  virtual void SetPixelWidth(SizeUnit unit, double value);
  virtual void SetPixelHeight(SizeUnit unit, double value);
  virtual void SetPrintWidth(SizeUnit unit, double value);
  virtual void SetPrintHeight(SizeUnit unit, double value);
  virtual SizeUnit GetPixelWidthUnit() const;
  virtual void SetPixelWidthUnit(SizeUnit unit);
  virtual bool IsPixelWidthUnitValid() const;
  virtual SizeUnit GetPrintWidthUnit() const;
  virtual void SetPrintWidthUnit(SizeUnit unit);
  virtual bool IsPrintWidthUnitValid() const;
  virtual SizeUnit GetPrintHeightUnit() const;
  virtual void SetPrintHeightUnit(SizeUnit unit);
  virtual bool IsPrintHeightUnitValid() const;
  virtual void SetPixelUnits(SizeUnit unit);
  virtual void SetPrintUnits(SizeUnit unit);
  virtual SizeUnit GetPixelHeightUnit() const;
  virtual void SetPixelHeightUnit(SizeUnit unit);
  virtual bool IsPixelHeightUnitValid() const;

  // Resolution X and Y together.
  void SetResolution(SizeUnit unit, double value) { m_sizes.SetResolution(unit, value); }
  int GetProportionMode() const { return m_sizes.GetProportionMode(); }
  const SizeRequests& GetSizeRequests() const { return m_sizes; }
  SizeRequests& GetSizeRequests() { return m_sizes; }
  // Dropping the width clears pixel and print width; dropping the height both heights.
  void ClearWidthRequest();
  void ClearHeightRequest();
  void ClearSizeRequests() { m_sizes.ClearSizeRequests(); }

  // ---- Output size, from the requests and the oriented, cropped source ----
  // The source facts: the oriented view's size and the X resolution (0 x 0 without an image).
  SourceSize GetSourceSize();
  void ComputeOutputSize(const OutputSizeQuery& query);
  // 0 x 0 without an image.
  void GetOutputPixelSize(unsigned& width, unsigned& height);
  // The pixel size as asked for, before the limit of kMaxOutputSide per side; 0 x 0 without a source.
  void GetRequestedPixelSize(double& width, double& height);
  void GetOutputPrintSize(SizeUnit widthUnit, SizeUnit heightUnit, double& width, double& height);
  double GetOutputResolution(SizeUnit unit);

  // ---- Source ----
  // Makes the path the document's file name and provisional output path, empties the source
  // record and reads the image's header. A failure is remembered with the file's modification
  // time, so that GetSourceImage does not try again until the file changes.
  bool SetSourceFile(const wxString& path, const wxString& formatName = wxString());
  // Whether an image opened from now on is shown upright by the orientation its metadata gives
  // (on by default); off, its pixels are used as stored and the output carries that orientation.
  void SetUprightOnOpen(bool upright) { m_uprightOnOpen = upright; }
  bool GetUprightOnOpen() const { return m_uprightOnOpen; }
  const wxString& GetSourceFormat() const { return m_sourceFormat; }
  // The source record holding an image, or null. An empty record is made anew from the file
  // name, unless the last attempt failed and the file has not changed since.
  SourceImage* GetSourceImage();
  // The record as it stands, without any attempt to load.
  SourceImage& GetSourceRecord() { return m_source; }
  bool HasImage() const { return !m_source.IsEmpty(); }
  // Loads the source's pixels anew (the file changed) and tells the views (hint 0x80000).
  bool ReloadImage();

  // ---- Output ----
  // A codec extension; a leading "." is dropped.
  void SetOutputFormat(const wxString& format);
  const wxString& GetOutputFormat() const { return m_outputFormat; }
  void SetOutputPath(const wxFileName& path) { m_outputPath = path; }
  const wxFileName& GetOutputPath() const { return m_outputPath; }

  // ---- Method ----
  // The document keeps its own copy carrying the same settings; null removes the method.
  void SetMethod(const Filter* method);
  Filter* GetMethod() const { return m_method; }

  // The preview cache's key for a run over these rectangles: the method, its settings, the
  // rectangles, the orientation and the source path.
  uint32_t GetJobFingerprint(const FloatRect& source, const IntRect& destination) const;

  // ---- Selection ----
  const SelectionRect& GetSelection() const { return m_selection; }
  void SetSelection(const SelectionRect& selection) { m_selection = selection; }
  void ClearSelection() { m_selection = SelectionRect(); }

  // ---- Edits (undoable except ResetImage), issued by the navigator (or null) ----
  // rect in pixels of the oriented view.
  bool Crop(const FloatRect& rect, kdView* navigator = nullptr);
  bool FlipHorizontal(kdView* navigator = nullptr);
  bool FlipVertical(kdView* navigator = nullptr);
  bool RotateLeft(kdView* navigator = nullptr);
  bool RotateRight(kdView* navigator = nullptr);
  // Back to the whole picture as it was opened: upright by its orientation, or as stored.
  bool ResetImage(kdView* navigator = nullptr);

protected:
  kdCommandProcessor* OnCreateCommandProcessor() override;
  SizeRequests m_sizes;

private:
  friend class mgFilterCommand;
  bool SubmitCommand(int kind, kdView* navigator, const FloatRect& rect = FloatRect());

  wxString m_sourceFormat;
  SourceImage m_source;
  bool m_loadFailed = false;
  bool m_uprightOnOpen = true;
  wxDateTime m_failedTime;
  wxFileName m_outputPath;
  wxString m_outputFormat;
  Filter* m_method = nullptr;
  SelectionRect m_selection;
};

// The wizard's document: the units of width and height are linked, and so are those of print
// width and print height.
class ResampleJobMain : public FilterDoc {
public:
  void SetPixelWidth(SizeUnit unit, double value) override;
  void SetPixelHeight(SizeUnit unit, double value) override;
  void SetPrintWidth(SizeUnit unit, double value) override;
  void SetPrintHeight(SizeUnit unit, double value) override;
  void SetPixelWidthUnit(SizeUnit unit) override { SetPixelUnits(unit); }
  void SetPixelHeightUnit(SizeUnit unit) override { SetPixelUnits(unit); }
  void SetPrintWidthUnit(SizeUnit unit) override { SetPrintUnits(unit); }
  void SetPrintHeightUnit(SizeUnit unit) override { SetPrintUnits(unit); }
};

// Holds a list of documents (owned) and answers the single one when there is exactly one.
class mgFilterDocSelection : public kdDocument {
public:
  mgFilterDocSelection() = default;
  ~mgFilterDocSelection() override;
  // Takes the list (null: none); the old list and its documents are deleted.
  void SetDocuments(DynList<FilterDoc>* documents);
  DynList<FilterDoc>* GetDocuments() const { return m_documents; }
  FilterDoc* GetDocument() const;

private:
  DynList<FilterDoc>* m_documents = nullptr;
};

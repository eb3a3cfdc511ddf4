/*
 * Holds one source image with its crop and orientation, the selection, the size requests and a
 * copy of the chosen filter method. Size setters forward to the SizeRequests member, and
 * output-size queries first measure the cropped, oriented source and pass that in. The source is
 * loaded by SetSourceFile or lazily by GetSourceImage, which records a failure with the file's
 * time and does not retry until that time changes. Edits go through the command processor as
 * mgFilterCommand objects, and GetJobFingerprint folds the method, rectangles, orientation, path
 * and settings into one value.
 */
#include "resize/filterdoc.h"

#include <cstring>

#include <wx/log.h>

#include "resize/sourcecaches.h"
#include "methods/filter.h"
#include "resize/filtercommand.h"
#include "resize/kdcommandprocessor.h"

namespace {

uint32_t RotateLeft32(uint32_t v, unsigned n) {
  return (v << n) | (v >> (32 - n));
}

// Folds a block of bytes into a fingerprint.
uint32_t Fold(uint32_t h, const void* bytes, size_t length) {
  // The running value is mixed in before the rotate, so the order of folds changes the result.
  return RotateLeft32(Hash32(bytes, length) ^ h, 11) + 666u;
}

string ToUtf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  // The length comes from the buffer rather than from a terminating zero.
  return string(utf8.data(), int64_t(utf8.length()));
}

// The file's modification time, or the invalid date.
wxDateTime ModificationTime(const wxString& path) {
  // Silences the toolkit's log messages for a missing or unreadable file.
  wxLogNull quiet;
  wxFileName name(path);
  return name.FileExists() ? name.GetModificationTime() : wxDateTime();
}

}  // namespace

FilterDoc::FilterDoc() {
  m_sizes.ClearSizeRequests();
}

FilterDoc::~FilterDoc() {
  // The document owns the clone that SetMethod made.
  delete m_method;
}

kdCommandProcessor* FilterDoc::OnCreateCommandProcessor() {
  return new kdCommandProcessor;
}

// ---- Size requests --------------------------------------------------------------------------

void FilterDoc::SetProportionMode(int mode) {
  m_sizes.SetProportionMode(mode);
}

static void SetSlot(SizeRequests& sizes, SizeQuantity q, SizeUnit unit, double value) {
  sizes.SetValue(q, value);
  // UnitNone changes only the value and leaves the slot's unit as it was.
  if (unit != UnitNone) sizes.SetUnit(q, unit);
}

void FilterDoc::SetPixelWidth(SizeUnit unit, double value) {
  SetSlot(m_sizes, QuantityPixelWidth, unit, value);
}
void FilterDoc::SetPixelHeight(SizeUnit unit, double value) {
  SetSlot(m_sizes, QuantityPixelHeight, unit, value);
}
void FilterDoc::SetPrintWidth(SizeUnit unit, double value) {
  SetSlot(m_sizes, QuantityPrintWidth, unit, value);
}
void FilterDoc::SetPrintHeight(SizeUnit unit, double value) {
  SetSlot(m_sizes, QuantityPrintHeight, unit, value);
}

SizeUnit FilterDoc::GetPixelWidthUnit() const {
  return m_sizes.GetUnit(QuantityPixelWidth);
}
void FilterDoc::SetPixelWidthUnit(SizeUnit unit) {
  m_sizes.SetUnit(QuantityPixelWidth, unit);
}
bool FilterDoc::IsPixelWidthUnitValid() const {
  return m_sizes.IsUnitValid(QuantityPixelWidth);
}
SizeUnit FilterDoc::GetPrintWidthUnit() const {
  return m_sizes.GetUnit(QuantityPrintWidth);
}
void FilterDoc::SetPrintWidthUnit(SizeUnit unit) {
  m_sizes.SetUnit(QuantityPrintWidth, unit);
}
bool FilterDoc::IsPrintWidthUnitValid() const {
  return m_sizes.IsUnitValid(QuantityPrintWidth);
}
SizeUnit FilterDoc::GetPrintHeightUnit() const {
  return m_sizes.GetUnit(QuantityPrintHeight);
}
void FilterDoc::SetPrintHeightUnit(SizeUnit unit) {
  m_sizes.SetUnit(QuantityPrintHeight, unit);
}
bool FilterDoc::IsPrintHeightUnitValid() const {
  return m_sizes.IsUnitValid(QuantityPrintHeight);
}
SizeUnit FilterDoc::GetPixelHeightUnit() const {
  return m_sizes.GetUnit(QuantityPixelHeight);
}
void FilterDoc::SetPixelHeightUnit(SizeUnit unit) {
  m_sizes.SetUnit(QuantityPixelHeight, unit);
}
bool FilterDoc::IsPixelHeightUnitValid() const {
  return m_sizes.IsUnitValid(QuantityPixelHeight);
}

void FilterDoc::SetPixelUnits(SizeUnit unit) {
  m_sizes.SetUnit(QuantityPixelWidth, unit);
  m_sizes.SetUnit(QuantityPixelHeight, unit);
}

void FilterDoc::SetPrintUnits(SizeUnit unit) {
  m_sizes.SetUnit(QuantityPrintWidth, unit);
  m_sizes.SetUnit(QuantityPrintHeight, unit);
}

void FilterDoc::ClearWidthRequest() {
  // Both the pixel width and the print width are cleared, so neither remains to fix the width.
  m_sizes.ClearSizeRequest(QuantityPixelWidth);
  m_sizes.ClearSizeRequest(QuantityPrintWidth);
}

void FilterDoc::ClearHeightRequest() {
  m_sizes.ClearSizeRequest(QuantityPixelHeight);
  m_sizes.ClearSizeRequest(QuantityPrintHeight);
}

void ResampleJobMain::SetPixelWidth(SizeUnit unit, double value) {
  m_sizes.SetPixelWidth(unit, value);
}
void ResampleJobMain::SetPixelHeight(SizeUnit unit, double value) {
  m_sizes.SetPixelHeight(unit, value);
}
void ResampleJobMain::SetPrintWidth(SizeUnit unit, double value) {
  m_sizes.SetPrintWidth(unit, value);
}
void ResampleJobMain::SetPrintHeight(SizeUnit unit, double value) {
  m_sizes.SetPrintHeight(unit, value);
}

// ---- Output size ----------------------------------------------------------------------------

SourceSize FilterDoc::GetSourceSize() {
  SourceSize size;
  size.width = size.height = 0;
  // GetSourceImage may load the file here, so any size query can start a decode; without a source,
  // width and height stay 0 and dpi is not set.
  if (SourceImage* source = GetSourceImage()) {
    const IntSize view = GetCroppedSize(*source);
    size.width = view.x;
    size.height = view.y;
    // Only the horizontal resolution is passed on.
    size.dpi = source->info.xRes;
  }
  return size;
}

void FilterDoc::ComputeOutputSize(const OutputSizeQuery& query) {
  m_sizes.ComputeOutputSize(GetSourceSize(), query);
}

void FilterDoc::GetOutputPixelSize(unsigned& width, unsigned& height) {
  const SourceSize source = GetSourceSize();
  width = height = 0;
  // Without a source the results stay 0 x 0 and the size requests are not asked.
  if (source.width > 0 && source.height > 0) m_sizes.GetOutputPixelSize(source, width, height);
}

void FilterDoc::GetRequestedPixelSize(double& width, double& height) {
  const SourceSize source = GetSourceSize();
  width = height = 0;
  if (source.width > 0 && source.height > 0) m_sizes.GetRequestedPixelSize(source, width, height);
}

void FilterDoc::GetOutputPrintSize(SizeUnit widthUnit, SizeUnit heightUnit, double& width, double& height) {
  m_sizes.GetOutputPrintSize(GetSourceSize(), widthUnit, heightUnit, width, height);
}

double FilterDoc::GetOutputResolution(SizeUnit unit) {
  return m_sizes.GetOutputResolution(GetSourceSize(), unit);
}

// ---- Source ---------------------------------------------------------------------------------

bool FilterDoc::SetSourceFile(const wxString& path, const wxString& formatName) {
  SetFilename(path, false);
  m_sourceFormat = formatName;
  m_outputPath = wxFileName(path);
  m_loadFailed = false;
  // The old image is dropped before the history and the selection are cleared; if the new load
  // fails, the source stays empty and the file's time is recorded for GetSourceImage's retry test.
  m_source = SourceImage();
  // Edits and the selection belong to the previous image.
  GetCommandProcessor()->ClearCommands();
  ClearSelection();
  m_source = CreateSourceImage(ToUtf8(path), ToUtf8(formatName));
  if (m_source.IsEmpty()) {
    m_loadFailed = true;
    m_failedTime = ModificationTime(path);
    return false;
  }
  // The upright view is applied only after a successful load.
  if (m_uprightOnOpen) ShowUpright(m_source);
  return true;
}

SourceImage* FilterDoc::GetSourceImage() {
  if (!m_source.IsEmpty()) return &m_source;
  const wxString& path = GetFilename();
  if (path.empty()) return nullptr;
  const wxDateTime now = ModificationTime(path);
  // A failed load is tried again only once the file's time has changed.
  if (m_loadFailed && (now.IsValid() == m_failedTime.IsValid()) && (!now.IsValid() || now == m_failedTime))
    return nullptr;
  m_source = CreateSourceImage(ToUtf8(path), ToUtf8(m_sourceFormat));
  if (m_source.IsEmpty()) {
    m_loadFailed = true;
    m_failedTime = now;
    return nullptr;
  }
  if (m_uprightOnOpen) ShowUpright(m_source);
  // Success clears the flag so that a later failure records a fresh time.
  m_loadFailed = false;
  return &m_source;
}

bool FilterDoc::ReloadImage() {
  // An empty source is not reloaded; views get ImageReloaded only when ReloadSource succeeds.
  if (m_source.IsEmpty() || !ReloadSource(m_source)) return false;
  mgUpdateViewHint hint(mgUpdateViewHint::ImageReloaded);
  UpdateAllViews(nullptr, &hint);
  return true;
}

// ---- Output and method ----------------------------------------------------------------------

void FilterDoc::SetOutputFormat(const wxString& format) {
  // Example: ".png" and "png" both store png.
  m_outputFormat = format.StartsWith(".") ? format.Mid(1) : format;
}

void FilterDoc::SetMethod(const Filter* method) {
  // The document keeps its own copy with the caller's settings. The old method is deleted only
  // after cloning, so passing the document's own method works, and a null method or a failed clone
  // leaves none.
  Filter* copy = nullptr;
  if (method) {
    copy = method->Clone();
    if (copy) method->CopySettingsTo(*copy);
  }
  delete m_method;
  m_method = copy;
}

uint32_t FilterDoc::GetJobFingerprint(const FloatRect& source, const IntRect& destination) const {
  // The method's type code seeds the value, or 0 without a method.
  uint32_t h = m_method ? m_method->GetTypeCode() : 0;
  const float sourceRect[4] = {source.x, source.y, source.width, source.height};
  const int32_t destinationRect[4] = {destination.x, destination.y, destination.width, destination.height};
  // The rectangles are hashed as raw field bytes, so any change of a float, even the sign of a
  // zero, changes the value.
  h = Fold(h, sourceRect, sizeof sourceRect);
  h = Fold(h, destinationRect, sizeof destinationRect);
  const float rotation = m_source.crop.rotation;
  const uint8_t mirrored = m_source.crop.mirrored ? 1 : 0;
  // Rotation and mirror are folded into a value of their own, starting from 0, before they join
  // the main value.
  const uint32_t orientation = Fold(Fold(0, &rotation, sizeof rotation), &mirrored, 1);
  h = Fold(h, &orientation, sizeof orientation);
  const string path = ToUtf8(GetFilename());
  // An empty file name adds nothing.
  if (!path.IsEmpty()) h = Fold(h, path.c_str(), size_t(path.Length()));
  const uint32_t settings = m_method ? m_method->SettingsFingerprint() : 0;
  return Fold(h, &settings, sizeof settings);
}

// ---- Edits ----------------------------------------------------------------------------------

bool FilterDoc::SubmitCommand(int kind, kdView* navigator, const FloatRect& rect) {
  // Each call builds a new command for this document and passes it to Submit; the result is
  // Submit's.
  return GetCommandProcessor()->Submit(new mgFilterCommand(kind, this, navigator, rect));
}

bool FilterDoc::Crop(const FloatRect& rect, kdView* navigator) {
  return SubmitCommand(mgFilterCommand::KindCrop, navigator, rect);
}
bool FilterDoc::FlipHorizontal(kdView* navigator) {
  return SubmitCommand(mgFilterCommand::KindFlipHorizontal, navigator);
}
bool FilterDoc::FlipVertical(kdView* navigator) {
  return SubmitCommand(mgFilterCommand::KindFlipVertical, navigator);
}
bool FilterDoc::RotateLeft(kdView* navigator) {
  return SubmitCommand(mgFilterCommand::KindRotateLeft, navigator);
}
bool FilterDoc::RotateRight(kdView* navigator) {
  return SubmitCommand(mgFilterCommand::KindRotateRight, navigator);
}
bool FilterDoc::ResetImage(kdView* navigator) {
  return SubmitCommand(mgFilterCommand::KindReset, navigator);
}

// ---- mgFilterDocSelection -------------------------------------------------------------------

mgFilterDocSelection::~mgFilterDocSelection() {
  SetDocuments(nullptr);
}

void mgFilterDocSelection::SetDocuments(DynList<FilterDoc>* documents) {
  // Setting the same list again returns early so that it is not deleted while kept.
  if (documents == m_documents) return;
  if (m_documents) {
    // The documents of the old list are deleted along with the list.
    m_documents->DeleteAll();
    delete m_documents;
  }
  m_documents = documents;
}

FilterDoc* mgFilterDocSelection::GetDocument() const {
  // Yields a document only when exactly one is selected; none or several give null.
  return m_documents && m_documents->GetCount() == 1 ? m_documents->Item(0) : nullptr;
}

// "Tessel XL": the edge-directed enlarger for noise and artifact reduction, as a method with
// eight settings and seven built-in presets. Its run reads and writes through 8-bit views of
// the job's accessors, sharpens with the unsharp-mask post-process or adds grain directly, and
// keeps the preview cache up to date while rows are written.
#pragma once

#include <atomic>
#include <cstdint>

#include "methods/filter.h"
#include "util/geometry.h"

class FilterTesselXl : public Filter {
public:
  FilterTesselXl() = default;

  void DefineSettings() override;
  uint32_t GetTypeCode() const override { return MakeTypeCode('t', 's', 'x', 'l'); }
  // progressDone / progressTotal; readable from any thread, also after the run.
  float GetProgress() override;
  Filter* NewInstance() const override { return new FilterTesselXl; }
  bool Process(ImageAccessor* source, const FloatRect& srcRect, ImageAccessor* dest, const IntRect& dstRect,
               RunContext* run, bool usePreviewCache, uint32_t previewKey) override;
  wxString GetName() const override { return "Tessel XL"; }
  wxString GetKey() const override { return "tesselxl"; }

  // Called by the destination view after each written row (absolute row number): files the
  // rows done so far in the preview cache, every 17 rows without unsharp masking and once at
  // the end with it (sharpened rows at the lower edge of a partial render would differ).
  void RowWritten(int32_t row);

  // Whether the run's starter asks it to stop (never without one); asked before every row.
  virtual bool StopRequested(RunContext* run);

  // Computes with the plain per-pixel sums instead of the vectorised ones (same bytes).
  bool referencePath = false;

  std::atomic<int64_t> progressDone{0};
  std::atomic<int64_t> progressTotal{1};
  IntRect destRect;
  int32_t cachedRows = 0;  // rows of destRect already in, or restored from, the preview cache
  uint32_t previewKey = 0;
  bool unsharp = false;
  ImageAccessor* previewDest = nullptr;
};

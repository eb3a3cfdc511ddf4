// 8-bit views on 16-bit working accessors. Tessel XL computes on one byte per sample; these
// views hand it the rows of another accessor narrowed to 8 bits and take its output rows back,
// widen them, optionally add grain or pass them through the unsharp-mask post-process, and
// write them to the viewed accessor.
#pragma once

#include <cstdint>
#include <vector>

#include "image/imageaccessor.h"

class UnsharpMaskPostProcess;
class FilterTesselXl;

class MphViewImageAccessor : public ImageAccessor {
public:
  // A view on `inner` (not owned). The view's format is the inner format with 8-bit samples
  // in the same order; both edge modes clamp.
  explicit MphViewImageAccessor(ImageAccessor* inner);

  int32_t GetWidth() override;
  int32_t GetHeight() override;
  // Reads the inner row and narrows it to the view's format.
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override;
  // Adds grain (when set), widens the row to the inner format and hands it to the
  // post-process, or else to the inner accessor; then reports the row as written.
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void* client) override;
  // Called after every row written through WritePixels.
  virtual void RowWritten(int32_t row);

  ImageAccessor* GetInner() const { return inner; }
  // Output rows go through `process` (not owned) instead of straight to the inner accessor.
  void SetPostProcess(UnsharpMaskPostProcess* process) { postProcess = process; }
  // Adds grain of this amplitude to every written row (0: none).
  void SetGrain(int32_t amplitude);

protected:
  ImageAccessor* inner;
  std::vector<uint8_t> convertBuffer;
  UnsharpMaskPostProcess* postProcess = nullptr;
  bool grain = false;
  std::vector<uint8_t> grainBuffer;
  int32_t grainAmplitude = 0;
};

// The view Tessel XL writes through: tells its owner after every row, so that the owner can
// keep the preview cache up to date during the run.
class TesselXlMphViewImageAccessor : public MphViewImageAccessor {
public:
  explicit TesselXlMphViewImageAccessor(ImageAccessor* inner_, FilterTesselXl* owner_ = nullptr)
      : MphViewImageAccessor(inner_), owner(owner_) {}

  void RowWritten(int32_t row) override;

  FilterTesselXl* owner;  // null when no preview caching is wanted
};

#include "methods/mphview.h"

#include "image/convert.h"
#include "methods/filtertesselxl.h"
#include "methods/grain.h"
#include "methods/unsharpmask.h"

MphViewImageAccessor::MphViewImageAccessor(ImageAccessor* inner_) : inner(inner_) {
  // The 8-bit form of the inner format in the inner's own sample order, so that rows are only
  // narrowed and widened, never reordered: 16-bit R, G, B narrows to the 8-bit R, G, B type.
  // (The method computes every channel on its own, finds red, green and blue by the colour
  // model, and adds the same grain to every colour sample of a pixel, so the order of the
  // samples never changes a result.)
  const PixelFormat& wide = inner->GetFormat();
  format = wide.IsType(PixelBgr48) ? PixelFormat(uint64_t(PixelBgr24)) : wide.WithSampleBits(8);
  edgeModeX = EdgeClamp;
  edgeModeY = EdgeClamp;
}

int32_t MphViewImageAccessor::GetWidth() {
  return inner->GetWidth();
}

int32_t MphViewImageAccessor::GetHeight() {
  return inner->GetHeight();
}

void MphViewImageAccessor::SetGrain(int32_t amplitude) {
  grainAmplitude = amplitude;
  grain = amplitude != 0;
}

bool MphViewImageAccessor::ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) {
  if (count <= 0) return true;
  convertBuffer.resize(static_cast<size_t>(count) * inner->GetBytesPerPixel());
  if (!inner->ReadPixels(x, y, count, convertBuffer.data(), client)) return false;
  return ConvertPixels(inner->GetFormat(), convertBuffer.data(), dst, format, count, true);
}

bool MphViewImageAccessor::WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void* client) {
  if (count <= 0) return true;
  const int bpp = GetBytesPerPixel();
  if (grain) {
    // Grain on the 8-bit colour samples, one noise value per pixel, seeded by the pixel's
    // place. Alpha is left alone, as in the unsharp-mask post-process: noise there would
    // punch holes into opaque pixels.
    grainBuffer.resize(static_cast<size_t>(count) * bpp);
    AddGrain(src, grainBuffer.data(), count, 8, format.GetColorChannels(), bpp, grainAmplitude, 139 * y + x);
    src = grainBuffer.data();
  }
  convertBuffer.resize(static_cast<size_t>(count) * inner->GetBytesPerPixel());
  if (!ConvertPixels(format, src, convertBuffer.data(), inner->GetFormat(), count, true)) return false;
  bool ok;
  if (postProcess)
    ok = postProcess->WriteRow(y, count, convertBuffer.data());
  else
    ok = inner->WritePixels(x, y, count, convertBuffer.data(), client);
  RowWritten(y);
  return ok;
}

void MphViewImageAccessor::RowWritten(int32_t) {}

void TesselXlMphViewImageAccessor::RowWritten(int32_t row) {
  if (owner) owner->RowWritten(row);
}

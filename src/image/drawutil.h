// Helpers shared by the drawing, scaling and sampling code.
#pragma once

#include <cstdint>

#include "image/pixelformat.h"

namespace drawutil {

inline const PixelFormat& Argb32Format() {
  static const PixelFormat f(PixelArgb32);
  return f;
}
inline const PixelFormat& Argb64Format() {
  static const PixelFormat f(PixelArgb64);
  return f;
}

// 32-bit ARGB to 64-bit ARGB, each channel x 256.
inline uint64_t Widen(uint32_t c) {
  return (uint64_t(c >> 24) << 56) | (uint64_t((c >> 16) & 0xFF) << 40) | (uint64_t((c >> 8) & 0xFF) << 24) |
         (uint64_t(c & 0xFF) << 8);
}
// 64-bit ARGB to 32-bit ARGB by the high byte of each channel.
inline uint32_t Narrow(uint64_t c) {
  return uint32_t(((c >> 56) << 24) | (((c >> 40) & 0xFF) << 16) | (((c >> 24) & 0xFF) << 8) | ((c >> 8) & 0xFF));
}

// (d x (255 - a) + c x (a + 1)) >> 8 for red, green and blue, computed on the packed red-blue
// pair and on green; the result's alpha byte is 0.
inline uint32_t BlendRgb(uint32_t c, uint32_t d, uint32_t a) {
  const uint32_t k = a + 1, old = 255 - a;
  const uint32_t rb = (((d & 0xFF00FFu) * old + (c & 0xFF00FFu) * k) >> 8) & 0xFF00FFu;
  const uint32_t g = (((d & 0xFF00u) * old + (c & 0xFF00u) * k) >> 8) & 0xFF00u;
  return rb | g;
}

// Clips a copy of a w x h region from (sx, sy) to (x, y) against the destination: a negative
// x or y moves the source origin on; false when nothing is left.
bool ClipToDestination(int64_t& sx, int64_t& sy, int64_t& w, int64_t& h, int64_t& x, int64_t& y, int32_t dstWidth,
                       int32_t dstHeight);

// Same-format 32-bit pixels with raster operation 0 (blend) or 1 (saturating add, optionally
// weighted by the source alpha): one pixel, or a row drawn onto a row.
uint32_t CombinePixel32(uint32_t c, uint32_t d, bool blend, bool add);
void CombineRow32(const uint8_t* src, uint8_t* dst, int count, bool blend, bool add);

}  // namespace drawutil

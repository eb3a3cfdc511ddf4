// Filtered samples at fractional positions and area averages.
#include <algorithm>
#include <climits>

#include "image/convert.h"
#include "image/duzimage.h"

namespace {

inline int32_t ToInt32(int64_t v) {
  return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

// Kernel value (scale 0x4000 = 1) at a distance d in 16.16 for the sampling mode in the low byte
// of the flags: nearest below 32, linear below 64, cubic interpolation below 96, else cubic
// B-spline. Computed in integers so that every build gives the same weights.
int64_t Kernel(int64_t d, uint32_t flags) {
  const uint32_t mode = flags & 0xFF;
  if (mode < 32) return (d >= -0x7FFF && d <= 0x8000) ? 0x4000 : 0;
  const int64_t t = d < 0 ? -d : d;  // |d|, 1.0 = 2^16
  if (mode < 64) return t <= 0x10000 ? (0x10000 - t) / 4 : 0;
  const int64_t t2 = t * t, t3 = t2 * t;
  if (mode < 96) {
    // Four-point Lagrange: 1 - t^2 - t/2 + t^3/2, and 1 + t^2 - (t^3 + 11 t) / 6.
    if (t <= 0x10000) return ((int64_t(1) << 49) - (t2 << 17) - (t << 32) + t3) >> 35;
    if (t <= 0x20000) {
      return (6 * (int64_t(1) << 48) + 6 * (t2 << 16) - t3 - 11 * (t << 32)) / (int64_t(6) << 34);
    }
    return 0;
  }
  // B-spline: t^3/2 - t^2 + 2/3, and (2 - t)^3 / 6.
  if (t <= 0x10000) return (3 * t3 - 6 * (t2 << 16) + (int64_t(1) << 50)) / (int64_t(6) << 34);
  if (t <= 0x20000) {
    const int64_t u = 0x20000 - t;
    return u * u * u / (int64_t(6) << 34);
  }
  return 0;
}

// The 4 x 4 filter over the pixels around (x, y): fields of fieldBits bits read by `read`,
// weights Kx x Ky >> weightShift, each result the sum >> resultShift clamped to 0 ... maxValue.
template <typename Read>
uint64_t Filter4x4(int64_t x, int64_t y, uint32_t flags, int fieldBits, int weightShift, int resultShift,
                   int64_t maxValue, Read read) {
  const int64_t ix = x >> 16, iy = y >> 16;
  const int64_t fx = x & 0xFFFF, fy = y & 0xFFFF;
  int64_t kx[4], ky[4];
  for (int k = 0; k < 4; ++k) {
    kx[k] = Kernel((k - 1) * int64_t(0x10000) - fx, flags);
    ky[k] = Kernel((k - 1) * int64_t(0x10000) - fy, flags);
  }
  const uint64_t fieldMask = (uint64_t(1) << fieldBits) - 1;
  int64_t sum[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    if (ky[j] == 0) continue;
    for (int i = 0; i < 4; ++i) {
      const int64_t w = (kx[i] * ky[j]) >> weightShift;
      if (w == 0) continue;
      const uint64_t v = read(ToInt32(ix - 1 + i), ToInt32(iy - 1 + j));
      for (int c = 0; c < 4; ++c) sum[c] += int64_t((v >> (c * fieldBits)) & fieldMask) * w;
    }
  }
  uint64_t result = 0;
  for (int c = 0; c < 4; ++c) {
    const int64_t v = sum[c] < 0 ? 0 : std::min(maxValue, sum[c] >> resultShift);
    result |= uint64_t(v) << (c * fieldBits);
  }
  return result;
}

// Mean over an area in 1/1024 pixel: partial first and last columns and rows count by their
// covered fraction. Pixels are read (clamped at the edges) by `read` as fields of fieldBits.
template <typename Read>
uint64_t AreaAverage(int32_t x, int32_t y, int32_t w, int32_t h, int fieldBits, int64_t maxValue, Read read) {
  if (w <= 0 || h <= 0) return 0;
  const uint64_t fieldMask = (uint64_t(1) << fieldBits) - 1;
  int64_t acc[4] = {0, 0, 0, 0};
  int64_t total = 0;
  int64_t py = int64_t(y) >> 10;
  int64_t rowLeft = h;
  int64_t rowWeight = std::min<int64_t>(h, 1024 - (int64_t(y) & 1023));
  while (rowLeft > 0) {
    int64_t rowSum[4] = {0, 0, 0, 0};
    int64_t px = int64_t(x) >> 10;
    int64_t colLeft = w;
    int64_t colWeight = std::min<int64_t>(w, 1024 - (int64_t(x) & 1023));
    while (colLeft > 0) {
      const uint64_t v = read(ToInt32(px), ToInt32(py));
      for (int c = 0; c < 4; ++c) rowSum[c] += int64_t((v >> (c * fieldBits)) & fieldMask) * colWeight;
      colLeft -= colWeight;
      ++px;
      colWeight = std::min<int64_t>(colLeft, 1024);
    }
    if (rowWeight < 1024) {
      for (int c = 0; c < 4; ++c) acc[c] += rowSum[c] * rowWeight / 1024;
      total += int64_t(w) * rowWeight / 1024;
    } else {
      for (int c = 0; c < 4; ++c) acc[c] += rowSum[c];
      total += w;
    }
    rowLeft -= rowWeight;
    ++py;
    rowWeight = std::min<int64_t>(rowLeft, 1024);
  }
  total = std::max<int64_t>(total, 1);
  uint64_t result = 0;
  for (int c = 0; c < 4; ++c) {
    result |= uint64_t(std::min(maxValue, acc[c] / total)) << (c * fieldBits);
  }
  return result;
}

}  // namespace

uint32_t DuzImage::SampleArgb(int64_t x, int64_t y, uint32_t flags) const {
  if (IsEmpty()) return 0;
  const uint32_t edge = flags & DrawWrap;
  return uint32_t(Filter4x4(x, y, flags, 8, 10, 18, 255,
                            [this, edge](int32_t px, int32_t py) { return uint64_t(GetPixelArgb(px, py, edge)); }));
}

uint64_t DuzImage::Sample64(int64_t x, int64_t y, uint32_t flags) const {
  if (IsEmpty()) return 0;
  const int bits = format.GetBitsPerSample();
  if (bits <= 15) return ArgbToColor(SampleArgb(x, y, flags), format);
  const uint32_t edge = flags & DrawWrap;
  const int64_t maxValue = (int64_t(1) << std::min(bits, 16)) - 1;
  return Filter4x4(x, y, flags, 16, 0, 28, maxValue,
                   [this, edge](int32_t px, int32_t py) { return GetPixel64(px, py, edge); });
}

uint32_t DuzImage::AreaAverageArgb(int32_t x, int32_t y, int32_t w, int32_t h) const {
  if (IsEmpty()) return 0;
  return uint32_t(
      AreaAverage(x, y, w, h, 8, 255, [this](int32_t px, int32_t py) { return uint64_t(GetPixelArgb(px, py, 0)); }));
}

uint64_t DuzImage::AreaAverage64(int32_t x, int32_t y, int32_t w, int32_t h) const {
  if (IsEmpty()) return 0;
  return AreaAverage(x, y, w, h, 16, 65535, [this](int32_t px, int32_t py) { return GetPixel64(px, py, 0); });
}

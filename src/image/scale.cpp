// Scaled drawing: point-sampled or filtered enlargement, area-averaged reduction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/convert.h"
#include "image/draw.h"
#include "image/drawutil.h"
#include "image/rawpixel.h"

namespace {

// Turns a source coordinate into a column or row index in 0 ... n - 1; n must be positive.
// Wrapping takes the remainder and lifts a negative one by n, e.g. v = -1, n = 5 gives -1 % 5 =
// -1, then 4. Without wrapping, the index is clamped to the edge pixel.
inline int64_t MapIndex(int64_t v, int32_t n, bool wrap) {
  if (wrap) {
    int64_t r = v % n;
    return r < 0 ? r + n : r;
  }
  return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

// True when v lies within the tolerance of its nearest whole number; both reduction and exact copy
// require whole origins.
inline bool IsWhole(double v, double tolerance) {
  return std::fabs(v - std::round(v)) < tolerance;
}

// Copies N-byte pixels unchanged, destination pixel i taking source column cols[i]. Because
// nothing is converted, both images must share one format.
template <size_t N>
void CopyPointSampled(const uint8_t* srow, uint8_t* drow, const int64_t* cols, int32_t count) {
  for (int32_t i = 0; i < count; ++i) std::memcpy(drow + size_t(i) * N, srow + cols[i] * N, N);
}

// The destination rectangle of a scaled draw after clipping, with the 16.16 source position of
// its first pixel and the steps.
struct ScaledSpan {
  // x0 and y0 are 16.16 fixed-point source positions of the first drawn pixel; stepX and stepY are
  // the 16.16 source advances per destination pixel.
  int64_t x0, y0, stepX, stepY;
  int32_t x, y, w, h;
};

// Returns false when the target is empty or lies wholly outside dst; otherwise span holds the
// clipped rectangle and matching source start.
bool PrepareScaled(const FloatRect& s, const IntRect& d, const DuzImage& dst, ScaledSpan& span) {
  if (d.width <= 0 || d.height <= 0) return false;
  int64_t x0 = int64_t(std::floor(double(s.x) * 65536.0 + 0.5));
  int64_t y0 = int64_t(std::floor(double(s.y) * 65536.0 + 0.5));
  // The integer division truncates the step, so for example s.width 100 onto d.width 50 gives
  // 131072 (2.0 in 16.16), while s.width 100 onto 30 gives 218453, slightly under 10/3.
  const int64_t stepX = int64_t(std::floor(double(s.width) * 65536.0 + 0.5)) / d.width;
  const int64_t stepY = int64_t(std::floor(double(s.height) * 65536.0 + 0.5)) / d.height;
  int64_t x = d.x, y = d.y, w = d.width, h = d.height;
  if (x >= dst.width || y >= dst.height || x + w <= 0 || y + h <= 0) return false;
  // Each destination column clipped on the left moves the source start one step on, e.g. x = -3
  // adds 3 x stepX to x0 and drops 3 from w.
  if (x < 0) {
    x0 += stepX * -x;
    w += x;
    x = 0;
  }
  if (y < 0) {
    y0 += stepY * -y;
    h += y;
    y = 0;
  }
  // Right and bottom clipping only shortens the span; the source start stays.
  w = std::min<int64_t>(w, dst.width - x);
  h = std::min<int64_t>(h, dst.height - y);
  if (w < 1 || h < 1) return false;
  span = ScaledSpan{x0, y0, stepX, stepY, int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
  return true;
}

// Finds a in 0 ... 3 with n x 2^a = total (within 1e-7).
bool PowerOfTwoFactor(int32_t n, double total, int& shift) {
  for (int a = 0; a <= 3; ++a) {
    // The tolerance lets a float source size match n x 2^a exactly, e.g. n = 50, total = 200.0
    // gives a = 2.
    if (std::fabs(double(n) * double(1 << a) - total) < 1e-7) {
      shift = a;
      return true;
    }
  }
  return false;
}

// The 2^a x 2^b reduction: conditions checked, clipped, ready to run.
struct Reduction {
  int a = 0, b = 0;
  int32_t sx = 0, sy = 0;              // source origin of the first drawn destination pixel
  int32_t x = 0, y = 0, w = 0, h = 0;  // drawn destination rectangle
  bool blend = false;
};

// Accepts only the cheap case: 4-byte pixels of 8-bit samples in the same layout, no raster op,
// whole source origin, and a reduction of 1, 2, 4 or 8 on each axis. For example, d.width 100 from
// s.width 400 gives a = 2, so each destination pixel averages 4 source columns.
bool PrepareReduction(const DuzImage& src, const FloatRect& s, const DuzImage& dst, const IntRect& d, uint32_t flags,
                      Reduction& r) {
  if (src.IsEmpty() || dst.IsEmpty() || d.width <= 0 || d.height <= 0) return false;
  if (src.format.GetBytesPerPixel() != 4 || dst.format.GetBytesPerPixel() != 4 || src.format.GetBitsPerSample() != 8 ||
      dst.format.GetBitsPerSample() != 8 || !src.format.SameLayout(dst.format) || (flags & DrawOpMask) != 0) {
    return false;
  }
  if (!IsWhole(s.x, 1e-5) || !IsWhole(s.y, 1e-5)) return false;
  if (!PowerOfTwoFactor(d.width, s.width, r.a) || !PowerOfTwoFactor(d.height, s.height, r.b)) {
    return false;
  }
  int64_t sx = std::lround(s.x), sy = std::lround(s.y);
  // Every block must lie inside the source; otherwise the general path (which clamps) runs.
  if (sx < 0 || sy < 0 || sx + (int64_t(d.width) << r.a) > src.width || sy + (int64_t(d.height) << r.b) > src.height) {
    return false;
  }
  int64_t x = d.x, y = d.y, w = d.width, h = d.height;
  if (x >= dst.width || y >= dst.height || x + w <= 0 || y + h <= 0) return false;
  // A clipped destination column covers 2^a source columns, e.g. x = -3 with a = 1 moves sx on by
  // 6.
  if (x < 0) {
    sx += -x << r.a;
    w += x;
    x = 0;
  }
  if (y < 0) {
    sy += -y << r.b;
    h += y;
    y = 0;
  }
  w = std::min<int64_t>(w, dst.width - x);
  h = std::min<int64_t>(h, dst.height - y);
  if (w < 1 || h < 1) return false;
  r.sx = int32_t(sx);
  r.sy = int32_t(sy);
  r.x = int32_t(x);
  r.y = int32_t(y);
  r.w = int32_t(w);
  r.h = int32_t(h);
  // Blending only applies when it is asked for and the source carries alpha.
  r.blend = (flags & DrawBlend) && src.format.HasAlpha();
  return true;
}

// Stores the mean of one block (channel sums in B, G, R, A order).
inline void StoreMean(uint8_t* p, const uint32_t* sum, int shift, bool blend) {
  // Shifting by a + b divides by the block's 2^(a+b) pixels. For a 2 x 2 block, shift 2 turns a
  // red sum of 4 x 200 = 800 into 200. Byte c of the mean comes from sum[c].
  const uint32_t mean =
      (sum[0] >> shift) | ((sum[1] >> shift) << 8) | ((sum[2] >> shift) << 16) | ((sum[3] >> shift) << 24);
  if (!blend) {
    rawpixel::Store32(p, mean);
    return;
  }
  // A fully transparent block leaves the destination untouched when blending.
  if (sum[3] == 0) return;
  const uint32_t d = rawpixel::Load32(p);
  // The mean's colour is blended over the destination by the mean's alpha, and the destination
  // keeps its own alpha byte.
  rawpixel::Store32(p, drawutil::BlendRgb(mean, d, mean >> 24) | (d & 0xFF000000u));
}

// Fast reduction: the block rows are summed into per-column channel sums (a flat loop over
// bytes), then 2^a neighbouring columns make one destination pixel.
void RunReduction(const DuzImage& src, DuzImage& dst, const Reduction& r) {
  // Each destination row reads w x 2^a source pixels, so n counts their bytes.
  const int64_t cols = int64_t(r.w) << r.a;
  const size_t n = size_t(cols) * 4;
  std::vector<uint32_t> colSum(n);
  const int blockW = 1 << r.a, blockH = 1 << r.b, shift = r.a + r.b;
  for (int32_t j = 0; j < r.h; ++j) {
    // The sums restart for every destination row, since each row uses its own 2^b source rows.
    std::fill(colSum.begin(), colSum.end(), 0u);
    uint32_t* cs = colSum.data();
    for (int k = 0; k < blockH; ++k) {
      const uint8_t* srow = src.GetRow(r.sy + j * blockH + k) + 4 * int64_t(r.sx);
      // Byte i always belongs to channel i % 4, so adding whole rows byte by byte keeps the
      // channels apart.
      for (size_t i = 0; i < n; ++i) cs[i] += srow[i];
    }
    uint8_t* drow = dst.GetRow(r.y + j) + 4 * int64_t(r.x);
    for (int32_t i = 0; i < r.w; ++i) {
      uint32_t sum[4] = {0, 0, 0, 0};
      // The column sums of destination pixel i start at source column i x 2^a, four sums per
      // column.
      const uint32_t* block = cs + size_t(i) * size_t(blockW) * 4;
      for (int t = 0; t < blockW; ++t) {
        for (int c = 0; c < 4; ++c) sum[c] += block[t * 4 + c];
      }
      StoreMean(drow + 4 * size_t(i), sum, shift, r.blend);
    }
  }
}

// Sums every block pixel by pixel through GetPixel, taking byte c of each value as channel c,
// instead of the flat byte loop; the final store is shared through StoreMean.
void RunReductionReference(const DuzImage& src, DuzImage& dst, const Reduction& r) {
  const int blockW = 1 << r.a, blockH = 1 << r.b, shift = r.a + r.b;
  for (int32_t j = 0; j < r.h; ++j) {
    for (int32_t i = 0; i < r.w; ++i) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int v = 0; v < blockH; ++v) {
        for (int u = 0; u < blockW; ++u) {
          const uint32_t p = src.GetPixel(r.sx + i * blockW + u, r.sy + j * blockH + v);
          for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
        }
      }
      StoreMean(dst.GetRow(r.y + j) + 4 * int64_t(r.x + i), sum, shift, r.blend);
    }
  }
}

}  // namespace

// Draws the whole source into d.
void DrawScaled(const DuzImage& src, DuzImage& dst, const IntRect& d, uint32_t flags) {
  DrawScaled(src, FloatRect(0, 0, float(src.width), float(src.height)), dst, d, flags);
}

// Point-sampled drawing tries three nearest-neighbour row paths first; anything else, and every
// filtered mode, goes pixel by pixel.
void DrawScaled(const DuzImage& src, const FloatRect& s, DuzImage& dst, const IntRect& d, uint32_t flags) {
  if (src.IsEmpty() || dst.IsEmpty()) return;
  ScaledSpan sp;
  if (!PrepareScaled(s, d, dst, sp)) return;
  const uint32_t mode = flags & DrawSampleMask;
  const uint32_t op = flags & DrawOpMask;
  const bool wrap = (flags & DrawWrap) != 0;
  const bool blend = (flags & DrawBlend) && src.format.HasAlpha();
  // Without source alpha, DrawBlend is removed so that the pixel calls copy instead of blending.
  const uint32_t drawFlags = blend ? flags : (flags & ~uint32_t(DrawBlend));
  const int sbpp = src.format.GetBitsPerPixel();

  if (mode == DrawSampleNearest) {
    // Source columns are worked out once per draw as the integer part of the 16.16 position, e.g.
    // x0 0 and stepX 0x8000 give columns 0, 0, 1, 1, ...
    std::vector<int64_t> cols(size_t(sp.w));
    for (int32_t i = 0; i < sp.w; ++i) {
      cols[size_t(i)] = MapIndex((sp.x0 + i * sp.stepX) >> 16, src.width, wrap);
    }
    auto sourceRow = [&](int32_t j) {
      return src.GetRow(int32_t(MapIndex((sp.y0 + j * sp.stepY) >> 16, src.height, wrap)));
    };
    // A raw copy is possible when the formats are equal, there is no raster op or blend, and
    // pixels are 1, 2, 3, 4, 6 or 8 whole bytes; the default case takes 8.
    if (src.format == dst.format && op == 0 && !blend && sbpp % 8 == 0 && sbpp >= 8 && sbpp <= 64 && sbpp != 40 &&
        sbpp != 56) {
      for (int32_t j = 0; j < sp.h; ++j) {
        const uint8_t* srow = sourceRow(j);
        uint8_t* drow = dst.GetRow(sp.y + j) + int64_t(sp.x) * (sbpp / 8);
        switch (sbpp) {
          case 8:
            CopyPointSampled<1>(srow, drow, cols.data(), sp.w);
            break;
          case 16:
            CopyPointSampled<2>(srow, drow, cols.data(), sp.w);
            break;
          case 24:
            CopyPointSampled<3>(srow, drow, cols.data(), sp.w);
            break;
          case 32:
            CopyPointSampled<4>(srow, drow, cols.data(), sp.w);
            break;
          case 48:
            CopyPointSampled<6>(srow, drow, cols.data(), sp.w);
            break;
          default:
            CopyPointSampled<8>(srow, drow, cols.data(), sp.w);
            break;
        }
      }
      return;
    }
    // Same-format 32-bit pixels with copy or saturating add combine through CombinePixel32, which
    // also handles blend.
    if (src.format == dst.format && sbpp == 32 && (op == RopCopy || op == RopAddSaturate)) {
      for (int32_t j = 0; j < sp.h; ++j) {
        const uint8_t* srow = sourceRow(j);
        uint8_t* drow = dst.GetRow(sp.y + j) + 4 * int64_t(sp.x);
        for (int32_t i = 0; i < sp.w; ++i) {
          const uint32_t c = rawpixel::Load32(srow + 4 * cols[size_t(i)]);
          const uint32_t dv = rawpixel::Load32(drow + 4 * size_t(i));
          rawpixel::Store32(drow + 4 * size_t(i), drawutil::CombinePixel32(c, dv, blend, op == RopAddSaturate));
        }
      }
      return;
    }
    // 32-bit to 24-bit without an op or blend reshuffles each sampled pixel's bytes on its own.
    if ((src.format.IsType(PixelArgb32) || src.format.IsType(PixelRgb32)) && dst.format.IsType(PixelBgr24) && op == 0 &&
        !blend) {
      for (int32_t j = 0; j < sp.h; ++j) {
        const uint8_t* srow = sourceRow(j);
        uint8_t* drow = dst.GetRow(sp.y + j) + 3 * int64_t(sp.x);
        for (int32_t i = 0; i < sp.w; ++i) {
          rawpixel::Shuffle32To24(srow + 4 * cols[size_t(i)], drow + 3 * size_t(i), 1);
        }
      }
      return;
    }
  }

  // A nonzero sample mode filters at the exact 16.16 position; mode 0 uses the nearest pixel
  // through MapIndex.
  for (int32_t j = 0; j < sp.h; ++j) {
    const int64_t py = sp.y0 + j * sp.stepY;
    for (int32_t i = 0; i < sp.w; ++i) {
      const int64_t px = sp.x0 + i * sp.stepX;
      // Formats over 32 bits per pixel go through the 64-bit pixel calls.
      if (sbpp > 32) {
        const uint64_t v = mode ? src.Sample64(px, py, flags)
                                : src.GetPixel64(int32_t(MapIndex(px >> 16, src.width, wrap)),
                                                 int32_t(MapIndex(py >> 16, src.height, wrap)));
        dst.DrawPixel64(sp.x + i, sp.y + j, v, drawFlags);
      } else {
        const uint32_t c = mode ? src.SampleArgb(px, py, flags)
                                : src.GetPixelArgb(int32_t(MapIndex(px >> 16, src.width, wrap)),
                                                   int32_t(MapIndex(py >> 16, src.height, wrap)));
        dst.DrawPixel(sp.x + i, sp.y + j, c, drawFlags);
      }
    }
  }
}

// Resamples the whole source into d.
void DrawResampled(const DuzImage& src, DuzImage& dst, const IntRect& d, uint32_t flags) {
  DrawResampled(src, FloatRect(0, 0, float(src.width), float(src.height)), dst, d, flags);
}

// Chooses the cheapest path in order: exact copy, enlargement, power-of-two reduction, then the
// general area average.
void DrawResampled(const DuzImage& src, const FloatRect& s, DuzImage& dst, const IntRect& d, uint32_t flags) {
  if (d.width <= 0 || d.height <= 0 || src.IsEmpty() || dst.IsEmpty()) return;
  if (IsWhole(s.x, 1e-5) && IsWhole(s.y, 1e-5) && s.width == float(d.width) && s.height == float(d.height)) {
    CopyRegion(src, IntRect(int32_t(std::lround(s.x)), int32_t(std::lround(s.y)), d.width, d.height), dst, d.x, d.y,
               flags);
    return;
  }
  // The point-sampled path is used only when both axes grow; a draw that grows on one axis and
  // shrinks on the other is averaged.
  if (float(d.width) > s.width && float(d.height) > s.height) {
    DrawScaled(src, s, dst, d, flags);
    return;
  }
  Reduction r;
  if (PrepareReduction(src, s, dst, d, flags, r)) {
    RunReduction(src, dst, r);
    return;
  }

  // General area average: destination row j covers the source rows from
  // floor(sy x 1024) + floor(j x 1024 x ry) over floor((j + 1) x 1024 x ry) - floor(j x 1024 x ry),
  // in 1/1024 pixel; columns likewise.
  const bool blend = (flags & DrawBlend) && src.format.HasAlpha();
  const uint32_t drawFlags = blend ? flags : (flags & ~uint32_t(DrawBlend));
  // k x 1024 x ratio is evaluated as (k x 1024 x source size) / destination size, which is exact
  // in doubles for whole sizes, so that area edges do not drift by the rounding of the ratio.
  const int64_t baseX = int64_t(std::floor(double(s.x) * 1024.0));
  const int64_t baseY = int64_t(std::floor(double(s.y) * 1024.0));
  // Gives area edges in 1/1024 pixel. With size 10 and n 4, edge(1) = 2560 and edge(2) = 5120, so
  // each column covers 2560, that is 2.5 source pixels.
  auto edge = [](int32_t k, float size, int32_t n) {
    return int64_t(std::floor(double(k) * 1024.0 * double(size) / double(n)));
  };
  // [i0, i1) and [j0, j1) are the destination columns and rows that fall inside dst.
  const int32_t i0 = std::max(0, -d.x), i1 = int32_t(std::min<int64_t>(d.width, int64_t(dst.width) - d.x));
  const int32_t j0 = std::max(0, -d.y), j1 = int32_t(std::min<int64_t>(d.height, int64_t(dst.height) - d.y));
  if (i1 <= i0 || j1 <= j0) return;
  // Column starts and widths are the same on every row, so they are computed once.
  std::vector<int32_t> colX(size_t(i1 - i0)), colW(size_t(i1 - i0));
  for (int32_t i = i0; i < i1; ++i) {
    colX[size_t(i - i0)] = int32_t(baseX + edge(i, s.width, d.width));
    colW[size_t(i - i0)] = int32_t(edge(i + 1, s.width, d.width) - edge(i, s.width, d.width));
  }
  // When both sides have samples of at most 8 bits, 32-bit ARGB averages suffice; otherwise 64-bit
  // averages are used.
  const bool narrow = src.format.GetBitsPerSample() <= 8 && dst.format.GetBitsPerSample() <= 8;
  for (int32_t j = j0; j < j1; ++j) {
    const int32_t yy = int32_t(baseY + edge(j, s.height, d.height));
    const int32_t hh = int32_t(edge(j + 1, s.height, d.height) - edge(j, s.height, d.height));
    for (int32_t i = i0; i < i1; ++i) {
      const int32_t xx = colX[size_t(i - i0)], ww = colW[size_t(i - i0)];
      if (narrow) {
        dst.DrawPixel(d.x + i, d.y + j, src.AreaAverageArgb(xx, yy, ww, hh), drawFlags);
      } else {
        dst.DrawPixel64(d.x + i, d.y + j, src.AreaAverage64(xx, yy, ww, hh), drawFlags);
      }
    }
  }
}

// Draws nothing and returns false when the reduction conditions fail; otherwise it draws through
// the per-pixel reference loop.
bool DrawReducedReference(const DuzImage& src, const FloatRect& s, DuzImage& dst, const IntRect& d, uint32_t flags) {
  Reduction r;
  if (!PrepareReduction(src, s, dst, d, flags, r)) return false;
  RunReductionReference(src, dst, r);
  return true;
}

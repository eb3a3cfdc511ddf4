// Tessel core arithmetic: window set-up numbers, kernel tables, the shared interpolation, the
// samplers, and the edge and envelope rows. Everything per pixel is integer arithmetic with
// 14-bit fractions; the loops over taps and channels have fixed trip counts so that the compiler
// can vectorise them.

#include "methods/tesselcore.h"
#include "methods/tesseledgerow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

const double kPi = 3.14159265358979323846;

// std::round sends halfway cases away from zero, so the kernel tables round symmetrically. For
// example, 2.5 becomes 3 and -2.5 becomes -3.
inline int32_t RoundHalfAway(double v) {
  return int32_t(std::round(v));
}

inline int32_t Clamp255(int32_t v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Callers pass only absolute distances, so the early return covers x = 0, where the quotient would
// be zero over zero.
double Sinc(double x) {
  if (x < 0.0001) return 1.0;
  return std::sin(kPi * x) / (kPi * x);
}

// w[j * T + k] = (wx[k] * wy[j]) >> 14: the 2-D weights of one position.
template <int T>
inline void WeightProducts(const int32_t* wx, const int32_t* wy, int32_t* w) {
  // Each product of two 14-bit fractions is shifted back to 14 bits. For example, 8192 x 8192 >>
  // 14 = 4096, a quarter.
  for (int j = 0; j < T; ++j)
    for (int k = 0; k < T; ++k) w[j * T + k] = (wx[k] * wy[j]) >> 14;
}

// Sums taps x taps pixels (all four bytes) with precomputed 2-D weights.
template <int T>
inline void Accumulate(const uint8_t* p, size_t stride, const int32_t* w, uint8_t out[4]) {
  int32_t acc[4] = {0, 0, 0, 0};
  for (int j = 0; j < T; ++j) {
    // p is the top-left tap, and pixels are four bytes, so tap k's channel c lies at k * 4 + c.
    const uint8_t* row = p + size_t(j) * stride;
    for (int k = 0; k < T; ++k) {
      const int32_t wt = w[j * T + k];
      for (int c = 0; c < 4; ++c) acc[c] += int32_t(row[k * 4 + c]) * wt;
    }
  }
  // Adding 8192 rounds to nearest before the 14 fraction bits are dropped. The clamp is needed
  // because Lagrange and Lanczos weights can be negative and overshoot 0 ... 255.
  for (int c = 0; c < 4; ++c) out[c] = uint8_t(Clamp255((acc[c] + 8192) >> 14));
}

}  // namespace

// Returns false on any invalid parameter and leaves *setup untouched; only a fully checked set-up
// is written.
bool ComputeTesselSetup(const TesselParams& p, TesselSetup* setup) {
  // Sizes beyond this cannot be addressed with 32-bit window columns and 1/N positions.
  const float kMaxSize = 16777216.0f;
  if (p.channels < 1 || p.channels > 4) return false;
  if (!std::isfinite(p.srcX) || !std::isfinite(p.srcY) || !std::isfinite(p.srcWidth) || !std::isfinite(p.srcHeight))
    return false;
  if (!(p.srcWidth > 0) || !(p.srcHeight > 0) || p.dstWidth < 1 || p.dstHeight < 1) return false;
  if (p.srcWidth > kMaxSize || p.srcHeight > kMaxSize || std::fabs(p.srcX) > kMaxSize || std::fabs(p.srcY) > kMaxSize ||
      p.dstWidth > (1 << 24) || p.dstHeight > (1 << 24))
    return false;

  TesselSetup s;
  const int32_t floorW = int32_t(std::floor(p.srcWidth));
  const int32_t floorH = int32_t(std::floor(p.srcHeight));
  // The window is the source width plus 64 columns, rounded up to a multiple of 8. For example,
  // srcWidth 100.5 gives 100 + 64 = 164, which becomes 168.
  s.winWidth = (floorW + 64 + 7) & ~7;
  // Rows are capped so that 4-byte pixels fit in 262144 bytes, then kept within 76 ... 240 and
  // rounded up to 8. For example, width 168 and floorH 100 give min(390, 164) = 164, which becomes
  // 168.
  int32_t h = std::min(262144 / (4 * s.winWidth), floorH + 64);
  h = std::min(std::max(h, 76), 240);
  s.winHeight = (h + 7) & ~7;

  // Enough phases that every output position of the larger scale gets its own weights.
  const float kMaxPhases = 1.0e9f;
  float n0 = 64;
  // Upscaling in x multiplies the 64 phases by the ratio. For example, 100 to 300 columns gives
  // 192.
  if (float(p.dstWidth) > p.srcWidth) n0 = std::trunc(std::min(64.0f * float(p.dstWidth) / p.srcWidth, kMaxPhases));
  if (std::trunc(std::min(16.0f * float(p.dstHeight) / p.srcHeight, kMaxPhases)) > n0)
    n0 = std::trunc(std::min(64.0f * float(p.dstHeight) / p.srcHeight, kMaxPhases));
  s.phases0 = int32_t(n0);
  s.phases = 1;
  s.phaseBits = 0;
  // phases becomes the smallest power of two strictly above phases0, at most 2^14. For example,
  // 192 gives 256 with 8 bits, and 64 gives 128. The cap keeps 14 - phaseBits non-negative for the
  // smooth-step lookups.
  while (s.phases <= s.phases0 && s.phaseBits < 14) {
    s.phases <<= 1;
    ++s.phaseBits;
  }
  *setup = s;
  return true;
}

void BuildTesselKernels(int32_t phases, TesselKernels* k) {
  k->phases = phases;
  k->phaseBits = 0;
  while ((1 << k->phaseBits) < phases) ++k->phaseBits;
  k->lagrange.assign(size_t(phases) * 4, 0);
  k->bspline.assign(size_t(phases) * 4, 0);
  k->lanczos.assign(size_t(phases) * 6, 0);
  k->smoothStep.assign(size_t(phases) + 1, 0);
  for (int32_t i = 0; i < phases; ++i) {
    const double f = double(i) / phases;
    for (int j = 0; j < 4; ++j) {
      // Taps j = 0 ... 3 sit at offsets -1 ... 2 from the sample's column, matching the samplers'
      // reads from column - 1. At f = 0 the B-spline weights are 2731, 10923, 2731, 0, and the
      // Lagrange weights are 0, 16384, 0, 0, so Lagrange reproduces the source exactly.
      const double a = std::fabs(j - 1 - f);
      double b = 0, l = 0;
      if (a < 1) {
        b = a * a * a / 2 - a * a + 2.0 / 3.0;
        l = 1 - a * a + (a * a * a - a) / 2;
      } else if (a < 2) {
        b = (2 - a) * (2 - a) * (2 - a) / 6;
        l = ((2 - a) * (2 - a) * (2 - a) - (2 - a)) / 6;
      }
      k->bspline[size_t(i) * 4 + j] = RoundHalfAway(16384 * b);
      k->lagrange[size_t(i) * 4 + j] = RoundHalfAway(16384 * l);
    }
    int32_t c[6];
    int32_t sum = 0;
    for (int t = 0; t < 6; ++t) {
      // The six Lanczos taps sit at offsets -2 ... 3, matching reads from column - 2.
      const double a = std::fabs(t - 2 - f);
      c[t] = a < 3 ? RoundHalfAway(16384 * Sinc(a) * Sinc(a / 3)) : 0;
      sum += c[t];
    }
    // Normalise so that the six taps sum to about 16384.
    const int64_t scale = (int64_t(1) << 30) / sum;
    // scale is 2^30 / sum, so c * scale >> 16 is about c * 16384 / sum. At f = 0 only the centre
    // tap is non-zero, so sum is 16384 and the weights stay 0, 0, 16384, 0, 0, 0.
    for (int t = 0; t < 6; ++t) k->lanczos[size_t(i) * 6 + t] = int32_t((int64_t(c[t]) * scale) >> 16);
  }
  // The table has phases + 1 entries, so that the fraction 16384 (index phases) is valid. The sine
  // S-curve runs from 0 at i = 0, through 8192 at phases / 2, to 16384 at phases.
  for (int32_t i = 0; i <= phases; ++i)
    k->smoothStep[size_t(i)] = RoundHalfAway(16384 * (std::sin(double(i - phases / 2) * kPi / phases) + 1) / 2);
}

// Entry [m][i] packs, in its low 16 bits, the fraction after m curve steps from index i (0 when m
// is 0). Its high 16 bits hold the smooth value one step further. Both are at most 16384, so they
// fit.
void BuildTesselCurveTable(const TesselKernels& k, std::vector<int32_t>* table) {
  const size_t entries = size_t(k.phases) + 1;
  const int shift = 14 - k.phaseBits;
  table->assign(entries * kTesselCurveSteps, 0);
  for (int m = 0; m < kTesselCurveSteps; ++m)
    for (size_t i = 0; i < entries; ++i) {
      // As the curve's loop: m steps from index i, then the last step's smooth value.
      int32_t t = 0;
      size_t index = i;
      for (int step = 0; step < m; ++step) {
        t = k.smoothStep[index];
        index = size_t(t >> shift);
      }
      const int32_t u = k.smoothStep[index];
      (*table)[size_t(m) * entries + i] = int32_t(uint32_t(t) | (uint32_t(u) << 16));
    }
}

void InterpolateTaps(const uint8_t* topLeft, size_t stride, int taps, const int32_t* wx, const int32_t* wy,
                     uint8_t out[4]) {
  // Any tap count other than 6 takes the 4 x 4 path.
  if (taps == 6) {
    int32_t w[36];
    WeightProducts<6>(wx, wy, w);
    Accumulate<6>(topLeft, stride, w, out);
  } else {
    int32_t w[16];
    WeightProducts<4>(wx, wy, w);
    Accumulate<4>(topLeft, stride, w, out);
  }
}

void TesselEngine::SampleNearest(int64_t x, int64_t y, uint8_t out[4]) const {
  // Positions are in 1/phases source pixels. Adding half a pixel before the shift rounds to
  // nearest. For example, with 7 bits, x = 1000 gives 1064 >> 7 = 8, where plain truncation would
  // give 7.
  const int column = int((x + phases / 2) >> phaseBits) - winLeft;
  const int row = int((y + phases / 2) >> phaseBits) - winTop;
  const uint8_t* p = At(*work, column, row);
  for (int c = 0; c < 4; ++c) out[c] = p[c];
}

void TesselEngine::SampleCubic(const int32_t* table, int64_t x, int64_t y, uint8_t out[4]) const {
  const int column = int(x >> phaseBits) - winLeft;
  const int row = int(y >> phaseBits) - winTop;
  // The integer parts pick the top-left tap. The masked low bits of x and y each select one
  // four-weight row of the table.
  InterpolateTaps(At(*work, column - 1, row - 1), RowBytes(), 4, table + (x & phaseMask) * 4,
                  table + (y & phaseMask) * 4, out);
}

void TesselEngine::SampleLanczos(int64_t x, int64_t y, uint8_t out[4]) const {
  const int column = int(x >> phaseBits) - winLeft;
  const int row = int(y >> phaseBits) - winTop;
  const int32_t* lz = kernels.lanczos.data();
  InterpolateTaps(At(*work, column - 2, row - 2), RowBytes(), 6, lz + (x & phaseMask) * 6, lz + (y & phaseMask) * 6,
                  out);
}

void TesselEngine::SampleTessel(int64_t x, int64_t y, uint8_t out[4]) const {
  const int column = int(x >> phaseBits) - winLeft;
  const int row = int(y >> phaseBits) - winTop;
  const size_t stride = RowBytes();
  int32_t wb[16], wl[36];
  WeightProducts<4>(kernels.bspline.data() + (x & phaseMask) * 4, kernels.bspline.data() + (y & phaseMask) * 4, wb);
  WeightProducts<6>(kernels.lanczos.data() + (x & phaseMask) * 6, kernels.lanczos.data() + (y & phaseMask) * 6, wl);
  uint8_t hiEnv[4], loEnv[4], edge[4], smooth[4], sharp[4];
  Accumulate<4>(At(maxMap, column - 1, row - 1), stride, wb, hiEnv);
  Accumulate<4>(At(minMap, column - 1, row - 1), stride, wb, loEnv);
  Accumulate<4>(At(edgeMap, column - 1, row - 1), stride, wb, edge);
  Accumulate<4>(At(*work, column - 1, row - 1), stride, wb, smooth);
  Accumulate<6>(At(*work, column - 2, row - 2), stride, wl, sharp);

  const int32_t* sst = kernels.smoothStep.data();
  const int shift = 14 - phaseBits;
  for (int c = 0; c < 4; ++c) {
    const int32_t e = edge[c];
    const int32_t l = sharp[c];
    // Flat areas take the sharp value, edges the smooth one.
    int32_t v = (l * 256 + (int32_t(smooth[c]) - l) * e) >> 8;
    const int32_t lo = loEnv[c], hi = hiEnv[c];
    // lo < hi also rules out division by zero when the envelope is a single value.
    if (lo <= v && v <= hi && lo < hi) {
      // S-curve within the envelope, applied about 0.2 (flat) to 3.3 (strong edge) times.
      int32_t t = ((v - lo) * 16384) / (hi - lo);
      // n is how many times the curve is applied, as a 14-bit count. For e = 0 it is 3276; for e =
      // 255 it is 53803, which means three full steps and then 4651 / 16384 of a fourth, blended
      // at 245.
      int32_t n = ((64 * e + 32768) * (64 * e + 1638)) >> 14;
      while (n > 16384) {
        n -= 16384;
        t = sst[t >> shift];
      }
      const int32_t u = sst[t >> shift];
      t = t + (((u - t) * n) >> 14);
      // The curved fraction is mapped back into [lo, hi].
      v = Clamp255(lo + (((hi - lo) * t) >> 14));
    }
    out[c] = uint8_t(v);
  }
}

void TesselEngine::Sample(int method, int64_t x, int64_t y, uint8_t out[4]) const {
  // Any method value not listed falls through to the Tessel sampler.
  switch (method) {
    case TesselNearest:
      SampleNearest(x, y, out);
      break;
    case TesselLagrange:
      SampleCubic(kernels.lagrange.data(), x, y, out);
      break;
    case TesselBSpline:
      SampleCubic(kernels.bspline.data(), x, y, out);
      break;
    case TesselLanczos:
      SampleLanczos(x, y, out);
      break;
    default:
      SampleTessel(x, y, out);
      break;
  }
}

void TesselEngine::ComputeEdgeRow(int row) {
  const size_t stride = RowBytes();
  // Reads source rows row - 1 ... row + 1, so the row must have a neighbour on each side.
  const uint8_t* up = At(source, 0, row - 1);
  const uint8_t* mid = up + stride;
  const uint8_t* down = mid + stride;
  uint8_t* out = At(edgeMap, 0, row);
  // Diagonal weights are 0.7 of the axis weights, truncated toward zero.
  const int64_t h = int64_t(0.7 * gradWeight);
  const int64_t k = int64_t(0.7 * lapWeight);
  // With end = (winWidth - 1) * 4, the i + 4 reads stay inside the row. Only columns 1 ...
  // winWidth - 2 are written.
  const int end = (winWidth - 1) * 4;
  // |weights| up to 2^19 keep every sum below 2^31.
  const int64_t small = int64_t(1) << 19;
  if (std::abs(int64_t(gradWeight)) <= small && std::abs(int64_t(lapWeight)) <= small) {
    if (simd && simd->edgeRow)
      simd->edgeRow(up, mid, down, out, end, gradWeight, lapWeight, int32_t(h), int32_t(k));
    else
      EdgeRow<int32_t>(up, mid, down, out, end, gradWeight, lapWeight, int32_t(h), int32_t(k));
  } else
    EdgeRow<int64_t>(up, mid, down, out, end, gradWeight, lapWeight, h, k);
}

void TesselEngine::ComputeEnvelopeRow(int row) {
  // Uses the engine's own scratch; the two-argument form accepts any caller's buffer instead.
  ComputeEnvelopeRow(row, envelopeScratch);
}

void TesselEngine::ComputeEnvelopeRow(int row, std::vector<int32_t>& scratch) {
  const size_t stride = RowBytes();
  // Offset 8 is column 2, so the ±2 neighbours of every written sample stay inside the row.
  const uint8_t* centre = At(*work, 0, row) + 8;
  uint8_t* lo = At(minMap, 0, row) + 8;
  uint8_t* hi = At(maxMap, 0, row) + 8;
  // Columns 2 ... W - 3, all four bytes of each.
  const int count = (winWidth - 4) * 4;
  // Every v below is 16384 c plus the neighbour's w (p - c), so its extremes shifted by 14 are
  // c plus the extremes of 0 and floor(w (p - c) / 16384): the vectorised kernel's 16-bit form
  // (cone weights of the method's settings never exceed 16384).
  if (simd && simd->envelopeRow && coneFits16) {
    simd->envelopeRow(centre, ptrdiff_t(stride), cone, lo, hi, count);
    return;
  }
  // The first half of scratch holds the minima and the second half the maxima.
  scratch.resize(size_t(count) * 2);
  int32_t* __restrict vmin = scratch.data();
  int32_t* __restrict vmax = vmin + count;
  // Starting both extremes at 16384 c equals the weight-0 value, which is why zero-weight
  // neighbours can be skipped.
  for (int i = 0; i < count; ++i) vmin[i] = vmax[i] = int32_t(centre[i]) * 16384;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      // Each neighbour is pulled toward the centre by its distance; weight 0 gives the centre.
      const int32_t w = cone[(dy + 2) * 5 + dx + 2];
      if (w == 0) continue;
      const uint8_t* __restrict p = centre + dy * ptrdiff_t(stride) + dx * 4;
      for (int i = 0; i < count; ++i) {
        const int32_t c = centre[i];
        // For example, c = 100, neighbour 200 and w = 8192 give a v whose top bits are 150,
        // halfway to the neighbour.
        const int32_t v = c * 16384 + w * (int32_t(p[i]) - c);
        vmin[i] = vmin[i] < v ? vmin[i] : v;
        vmax[i] = vmax[i] > v ? vmax[i] : v;
      }
    }
  for (int i = 0; i < count; ++i) {
    lo[i] = uint8_t(Clamp255(vmin[i] >> 14));
    hi[i] = uint8_t(Clamp255(vmax[i] >> 14));
  }
}

// Keeps only non-zero, off-centre taps, at most 24. Weights are narrowed to 16 bits, so they must
// stay within 32767.
EnvelopeNeighbours::EnvelopeNeighbours(const int32_t* cone, ptrdiff_t stride) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int32_t w = cone[(dy + 2) * 5 + dx + 2];
      if (w == 0 || (dx == 0 && dy == 0)) continue;
      offsets[count] = dy * stride + dx * 4;
      weights[count] = int16_t(w);
      ++count;
    }
}

void EnvelopeNeighbours::Tail(const uint8_t* centre, uint8_t* lo, uint8_t* hi, int32_t from, int32_t end) const {
  for (int32_t i = from; i < end; ++i) {
    const int32_t c = centre[i];
    int32_t mn = 0, mx = 0;
    for (int n = 0; n < count; ++n) {
      // (4 d w) >> 16 is floor(d w / 16384). For example, d = -3 and w = 8192 give -1.5, which
      // floors to -2. mn and mx start at 0, so the centre always lies within the envelope.
      const int32_t t = ((int32_t(centre[i + offsets[n]]) - c) * 4 * weights[n]) >> 16;
      mn = t < mn ? t : mn;
      mx = t > mx ? t : mx;
    }
    lo[i] = uint8_t(Clamp255(c + mn));
    hi[i] = uint8_t(Clamp255(c + mx));
  }
}

// Loops of Tessel XL's fast path that need no hand-written vector code: each translation unit
// that includes this header gets its own copy (internal linkage, always inlined), compiled
// for that unit's instruction set, so the compiler vectorises them for SSE2 in the portable
// kernels and for AVX2 in the AVX2 kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "methods/tesselxltiles.h"

#define TESSELXL_INLINE static inline __attribute__((always_inline))

namespace tesselxl {

// The spans filterNeighbours works on, carved out of its scratch: the vertical difference and
// the 3-row and 3 x 3 minimum and maximum of a source span.
struct NeighbourSpans {
  int16_t* vd;
  uint8_t *vmin, *vmax, *hmin, *hmax;
  NeighbourSpans(uint8_t* scratch, int len) {
    const size_t stride = (static_cast<size_t>(len) + 63) & ~size_t(31);
    vd = reinterpret_cast<int16_t*>(scratch);
    vmin = scratch + 2 * stride;
    vmax = vmin + stride;
    hmin = vmax + stride;
    hmax = hmin + stride;
  }
};

namespace generic {

// Copies the strip's span of a source line to scratch and `pad` zero bytes after it, for the
// vector loads that read beyond the span's last byte.
TESSELXL_INLINE void CopySpan(const Strip& strip, const uint8_t* line, uint8_t* scratch, int pad) {
  const int len = strip.spanEnd - strip.spanBegin;
  std::memcpy(scratch, line + strip.spanBegin, len);
  std::memset(scratch + len, 0, pad);
}

// Base value S of a Mitchell sum: the sum / 2^20 truncated toward zero, limited to 0 … 255
// (below 1 gives 0).
TESSELXL_INLINE uint8_t BaseByte(int32_t sum) {
  const int32_t v = sum / 1048576;
  return static_cast<uint8_t>(v < 1 ? 0 : (v > 255 ? 255 : v));
}

TESSELXL_INLINE void SpanMinMax(const uint8_t* a, const uint8_t* b, const uint8_t* c, int len, int n,
                                const NeighbourSpans& s) {
  int16_t* vd = s.vd;
  uint8_t *vmin = s.vmin, *vmax = s.vmax, *hmin = s.hmin, *hmax = s.hmax;
  for (int i = 0; i < len; ++i) {
    vd[i] = static_cast<int16_t>(c[i] - a[i]);
    vmin[i] = std::min(std::min(a[i], b[i]), c[i]);
    vmax[i] = std::max(std::max(a[i], b[i]), c[i]);
  }
  for (int i = n; i < len - n; ++i) {
    hmin[i] = std::min(std::min(vmin[i - n], vmin[i]), vmin[i + n]);
    hmax[i] = std::max(std::max(vmax[i - n], vmax[i]), vmax[i + n]);
  }
}

// The x-blend of the envelope: extremes of the window around the centre column (m0) and of
// the one on the sample point's side (m1).
TESSELXL_INLINE double BlendX(double fx, int m0, int m1) {
  const double ax = std::fabs(fx);
  return (1 - ax) * m0 + ax * m1;
}

// Envelope bound from the x-blends of the centred rows (x0) and of the rows toward the point
// (x1), blended by the point's vertical offset.
TESSELXL_INLINE int32_t Bound(double ay, double x0, double x1) {
  return static_cast<int32_t>(std::floor(x0 * (1 - ay) + x1 * ay + 0.5));
}

// out[j] = Σ w[k] a[k][j] over k < N, for j < m. Separate loops over plain pointers, so the
// compiler sees that nothing overlaps and vectorises each.
template <int N>
TESSELXL_INLINE void WeightedSum(int32_t* __restrict out, const int32_t* const a[N], const int32_t w[N], int m) {
  const int32_t* __restrict a0 = a[0];
  const int32_t* __restrict a1 = a[1];
  const int32_t* __restrict a2 = a[2];
  const int32_t* __restrict a3 = N > 3 ? a[3] : a[0];
  const int32_t* __restrict a4 = N > 4 ? a[4] : a[0];
  const int32_t* __restrict a5 = N > 5 ? a[5] : a[0];
  if (N == 3)
    for (int j = 0; j < m; ++j) out[j] = w[0] * a0[j] + w[1] * a1[j] + w[2] * a2[j];
  else if (N == 4)
    for (int j = 0; j < m; ++j) out[j] = w[0] * a0[j] + w[1] * a1[j] + w[2] * a2[j] + w[3] * a3[j];
  else
    for (int j = 0; j < m; ++j)
      out[j] = w[0] * a0[j] + w[1] * a1[j] + w[2] * a2[j] + w[3] * a3[j] + w[4] * a4[j] + w[5] * a5[j];
}

TESSELXL_INLINE void BaseBytes(uint8_t* __restrict out, const int32_t* __restrict sum, int m) {
  for (int j = 0; j < m; ++j) out[j] = BaseByte(sum[j]);
}

TESSELXL_INLINE void Bounds(int32_t* __restrict out, double ay, const double* __restrict x0,
                            const double* __restrict x1, int m) {
  for (int j = 0; j < m; ++j) out[j] = Bound(ay, x0[j], x1[j]);
}

// The plain bounds loop, for Combine.
struct PlainBounds {
  __attribute__((always_inline)) static void Run(int32_t* out, double ay, const double* x0, const double* x1, int m) {
    Bounds(out, ay, x0, x1, m);
  }
};

// The vertical combination of one output row of a strip: S, and the envelope bounds computed
// by BoundsLoop::Run; with kAllSums the other sums too. S goes through st.lo as scratch before
// the bounds are computed.
template <class BoundsLoop, bool kAllSums>
TESSELXL_INLINE void Combine(const Strip& strip, const RowTerms& t, uint8_t* out, const RowStats& st) {
  const TesselXlTaps& rt = *t.taps;
  const int m = strip.m;
  const int32_t* rows[6];
  for (int k = 0; k < 4; ++k) rows[k] = t.mitchell[k]->hm;
  WeightedSum<4>(st.lo, rows, rt.mitchell, m);
  BaseBytes(out, st.lo, m);
  const double ay = std::fabs(rt.frac);
  BoundsLoop::Run(st.lo, ay, t.env[0]->envLo, t.env[1]->envLo, m);
  BoundsLoop::Run(st.hi, ay, t.env[0]->envHi, t.env[1]->envHi, m);
  if (!kAllSums) return;
  for (int k = 0; k < 4; ++k) rows[k] = t.mitchell[k]->hb;
  WeightedSum<4>(st.bs, rows, rt.bspline, m);
  const int32_t lw[6] = {rt.lanczos[0], rt.lanczos[1], rt.lanczos[2], rt.lanczos[3], rt.lanczos[4], rt.sixthWeight};
  for (int k = 0; k < 6; ++k) rows[k] = t.lanczos[k]->hl;
  WeightedSum<6>(st.l, rows, lw, m);
  const FilteredRow* const* g = t.grad;
  const int32_t* gxa[3] = {g[0]->hxa, g[1]->hxa, g[2]->hxa};
  const int32_t* gxs[3] = {g[0]->hxs, g[1]->hxs, g[2]->hxs};
  const int32_t* gya[3] = {g[0]->vya, g[1]->vya, g[2]->vya};
  const int32_t* gys[3] = {g[0]->vys, g[1]->vys, g[2]->vys};
  WeightedSum<3>(st.gxa, gxa, rt.quad, m);
  WeightedSum<3>(st.gxs, gxs, rt.quad, m);
  WeightedSum<3>(st.gya, gya, rt.quad, m);
  WeightedSum<3>(st.gys, gys, rt.quad, m);
}

// Base, Lanczos and horizontal gradient sums of sample j (plan sample J) from the bytes of
// its seven taps, `n` apart from x.
TESSELXL_INLINE void FilterBaseSample(const Plan& p, size_t J, const uint8_t* x, int n, const FilteredRow& out, int j) {
  int32_t v[7];
  for (int k = 0; k < 7; ++k) v[k] = x[k * n];
  int32_t hm = 0, hb = 0, hl = 0;
  for (int k = 0; k < 5; ++k) {
    hm += p.wm[k][J] * v[k + 1];
    hb += p.wb[k][J] * v[k + 1];
  }
  for (int k = 0; k < 7; ++k) hl += p.wl[k][J] * v[k];
  int32_t hxa = 0, hxs = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t d = v[k + 3] - v[k + 1];
    hxa += p.wq[k][J] * (d < 0 ? -d : d);
    hxs += p.wq[k][J] * d;
  }
  out.hm[j] = hm;
  out.hb[j] = hb;
  out.hl[j] = hl;
  out.hxa[j] = hxa;
  out.hxs[j] = hxs;
}

// Vertical gradient sums and envelope of sample j from the spans (c: the sample's tap 0).
TESSELXL_INLINE void FilterNeighboursSample(const Plan& p, size_t J, const NeighbourSpans& s, int c, int n,
                                            const FilteredRow& out, int j) {
  const int centre = c + 3 * n;
  out.envLo[j] = BlendX(p.fx[J], s.hmin[centre], s.hmin[centre + p.side[J]]);
  out.envHi[j] = BlendX(p.fx[J], s.hmax[centre], s.hmax[centre + p.side[J]]);
  int32_t vya = 0, vys = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t d = s.vd[c + (k + 2) * n];
    vya += p.wq[k][J] * (d < 0 ? -d : d);
    vys += p.wq[k][J] * d;
  }
  out.vya[j] = vya;
  out.vys[j] = vys;
}

}  // namespace generic
}  // namespace tesselxl

// Loops of Tessel XL's fast path that need no hand-written vector code: each translation unit
// that includes this header gets its own copy (internal linkage, always inlined), compiled
// for that unit's instruction set, so the compiler vectorises them for SSE2 in the portable
// kernels and for AVX2 in the AVX2 kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// Base value S of a Mitchell sum: the sum / 2^20 truncated toward zero, limited to 0 … 255
// (below 1 gives 0).
TESSELXL_INLINE uint8_t BaseByte(int32_t sum) {
    const int32_t v = sum / 1048576;
    return static_cast<uint8_t>(v < 1 ? 0 : (v > 255 ? 255 : v));
}

TESSELXL_INLINE void SpanMinMax(const uint8_t* a, const uint8_t* b, const uint8_t* c, int len,
                                int n, const NeighbourSpans& s) {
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

// Envelope bound from the four window extremes: centred, shifted toward the point in x, in y,
// and both, blended by the point's offsets.
TESSELXL_INLINE int32_t Bound(double ax, double ay, int m0, int m1, int m2, int m3) {
    return static_cast<int32_t>(std::floor(((1 - ax) * m0 + ax * m1) * (1 - ay) +
                                           ((1 - ax) * m2 + ax * m3) * ay + 0.5));
}

TESSELXL_INLINE void Combine(const Strip& strip, const RowTerms& t, uint8_t* out,
                             const RowStats& st) {
    const Plan& p = *strip.plan;
    const TesselXlTaps& rt = *t.taps;
    const int32_t m0 = rt.mitchell[0], m1 = rt.mitchell[1], m2 = rt.mitchell[2],
                  m3 = rt.mitchell[3];
    const int32_t b0 = rt.bspline[0], b1 = rt.bspline[1], b2 = rt.bspline[2], b3 = rt.bspline[3];
    const int32_t l0 = rt.lanczos[0], l1 = rt.lanczos[1], l2 = rt.lanczos[2], l3 = rt.lanczos[3],
                  l4 = rt.lanczos[4], l5 = rt.sixthWeight;
    const int32_t q0 = rt.quad[0], q1 = rt.quad[1], q2 = rt.quad[2];
    const int32_t *M0 = t.mitchell[0]->hm, *M1 = t.mitchell[1]->hm, *M2 = t.mitchell[2]->hm,
                  *M3 = t.mitchell[3]->hm;
    const int32_t *B0 = t.mitchell[0]->hb, *B1 = t.mitchell[1]->hb, *B2 = t.mitchell[2]->hb,
                  *B3 = t.mitchell[3]->hb;
    const int32_t *L0 = t.lanczos[0]->hl, *L1 = t.lanczos[1]->hl, *L2 = t.lanczos[2]->hl,
                  *L3 = t.lanczos[3]->hl, *L4 = t.lanczos[4]->hl, *L5 = t.lanczos[5]->hl;
    const FilteredRow &g0 = *t.grad[0], &g1 = *t.grad[1], &g2 = *t.grad[2];
    const FilteredRow &e0 = *t.env[0], &e1 = *t.env[1];
    const double* fx = p.fx.data() + strip.j0;
    const double ay = std::fabs(rt.frac);
    for (int j = 0; j < strip.m; ++j) {
        out[j] = BaseByte(m0 * M0[j] + m1 * M1[j] + m2 * M2[j] + m3 * M3[j]);
        st.bs[j] = b0 * B0[j] + b1 * B1[j] + b2 * B2[j] + b3 * B3[j];
        st.l[j] = l0 * L0[j] + l1 * L1[j] + l2 * L2[j] + l3 * L3[j] + l4 * L4[j] + l5 * L5[j];
        st.gxa[j] = q0 * g0.hxa[j] + q1 * g1.hxa[j] + q2 * g2.hxa[j];
        st.gxs[j] = q0 * g0.hxs[j] + q1 * g1.hxs[j] + q2 * g2.hxs[j];
        st.gya[j] = q0 * g0.vya[j] + q1 * g1.vya[j] + q2 * g2.vya[j];
        st.gys[j] = q0 * g0.vys[j] + q1 * g1.vys[j] + q2 * g2.vys[j];
    }
    for (int j = 0; j < strip.m; ++j) {
        const double ax = std::fabs(fx[j]);
        st.lo[j] = Bound(ax, ay, e0.mn0[j], e0.mn1[j], e1.mn0[j], e1.mn1[j]);
        st.hi[j] = Bound(ax, ay, e0.mx0[j], e0.mx1[j], e1.mx0[j], e1.mx1[j]);
    }
}

}  // namespace generic
}  // namespace tesselxl

// Tessel XL's AVX2 kernels. Only this unit is compiled for AVX2 (the pragma below, after every
// include but the refinement's, which is written for it); the run takes them only at the AVX2
// level or above (ChooseKernels, util/simdlevel.h). The pragma names AVX2 alone, not FMA: a
// fused multiply-add rounds once where the reference rounds twice, so the compiler must not
// contract the floating-point expressions here.
#include "methods/tesselxltiles.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "methods/tesselxlgeneric.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "methods/tesselxlrefine.h"

namespace tesselxl {
namespace {

// Eight samples' bytes at byte offsets `index` from `base` (reads four bytes at each).
inline __m256i GatherBytes(const uint8_t* base, __m256i index) {
  // The gather's scale of 1 makes each index a byte offset, and each lane loads four bytes
  // starting at that offset. The mask keeps only the first byte, so a lane can read up to three
  // bytes past its tap. This is why CopySpan pads the span with 8 zero bytes.
  return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 1),
                          _mm256_set1_epi32(0xFF));
}

// Eight 16-bit weights widened to 32 bits.
inline __m256i Weights(const int16_t* w) {
  // Sign-extends the sixteen bytes at w, eight int16 weights, to eight int32 lanes for
  // _mm256_mullo_epi32.
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// (1 - ax) m0 + ax m1 for eight samples: ax of the first four in a0, of the others in a1.
inline void BlendX8(double* out, __m256d a0, __m256d a1, __m256i m0, __m256i m1) {
  const __m256d one = _mm256_set1_pd(1.0);
  // Converts the low four 32-bit extremes of m0 and m1 to doubles. The weights and operand order
  // are those of generic::BlendX, multiplied and added separately, so each of the eight results
  // rounds exactly as the scalar tail does.
  const __m256d lo =
      _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, a0), _mm256_cvtepi32_pd(_mm256_castsi256_si128(m0))),
                    _mm256_mul_pd(a0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(m1))));
  const __m256d hi =
      _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, a1), _mm256_cvtepi32_pd(_mm256_extracti128_si256(m0, 1))),
                    _mm256_mul_pd(a1, _mm256_cvtepi32_pd(_mm256_extracti128_si256(m1, 1))));
  _mm256_storeu_pd(out, lo);
  _mm256_storeu_pd(out + 4, hi);
}

// Handles eight samples per step. Sample j's seven taps lie at tap0 + k·n bytes, k = 0 … 6. The
// products are int32 like generic::FilterBaseSample's, so the vector and scalar samples agree.
void FilterBaseAvx2(const Strip& strip, const uint8_t* line, uint8_t* scratch, const FilteredRow& out) {
  const Plan& p = *strip.plan;
  const int n = p.samples;
  // The gathers read four bytes from each tap: copy the span into padded scratch.
  generic::CopySpan(strip, line, scratch, 8);
  const int* base = p.base.data() + strip.j0;
  const __m256i begin = _mm256_set1_epi32(strip.spanBegin);
  int j = 0;
  for (; j + 8 <= strip.m; j += 8) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    // Makes tap 0 relative to the span start so it indexes scratch: base[j] = 100 with spanBegin =
    // 96 gives offset 4.
    const __m256i tap0 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + j)), begin);
    __m256i v[7];
    // With n = 3, tap 6 of a sample is 18 bytes after its tap 0.
    for (int k = 0; k < 7; ++k) v[k] = GatherBytes(scratch, _mm256_add_epi32(tap0, _mm256_set1_epi32(k * n)));
    __m256i hm = _mm256_setzero_si256(), hb = hm, hl = hm, hxa = hm, hxs = hm;
    // The hm and hb weights cover taps 1 … 5; hl covers all seven taps.
    for (int k = 0; k < 5; ++k) {
      hm = _mm256_add_epi32(hm, _mm256_mullo_epi32(Weights(&p.wm[k][J]), v[k + 1]));
      hb = _mm256_add_epi32(hb, _mm256_mullo_epi32(Weights(&p.wb[k][J]), v[k + 1]));
    }
    for (int k = 0; k < 7; ++k) hl = _mm256_add_epi32(hl, _mm256_mullo_epi32(Weights(&p.wl[k][J]), v[k]));
    for (int k = 0; k < 3; ++k) {
      const __m256i q = Weights(&p.wq[k][J]);
      // Each difference spans two taps, 2n bytes: tap k + 3 minus tap k + 1.
      const __m256i d = _mm256_sub_epi32(v[k + 3], v[k + 1]);
      hxa = _mm256_add_epi32(hxa, _mm256_mullo_epi32(q, _mm256_abs_epi32(d)));
      hxs = _mm256_add_epi32(hxs, _mm256_mullo_epi32(q, d));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.hm + j), hm);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.hb + j), hb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.hl + j), hl);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.hxa + j), hxa);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.hxs + j), hxs);
  }
  // Samples left after the last full group of eight go through the scalar code: with m = 21, the
  // vector steps cover samples 0 … 15 and the scalar loop covers 16 … 20.
  for (; j < strip.m; ++j) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    generic::FilterBaseSample(p, J, scratch + (base[j] - strip.spanBegin), n, out, j);
  }
}

void FilterNeighboursAvx2(const Strip& strip, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                          uint8_t* scratch, const FilteredRow& out) {
  const Plan& p = *strip.plan;
  const int n = p.samples;
  const int len = strip.spanEnd - strip.spanBegin;
  const NeighbourSpans spans(scratch, len);
  // The minima, maxima and vertical differences must be in scratch before the gathers below read
  // them.
  generic::SpanMinMax(above + strip.spanBegin, line + strip.spanBegin, below + strip.spanBegin, len, n, spans);
  const int* base = p.base.data() + strip.j0;
  const int* side = p.side.data() + strip.j0;
  const __m256i begin = _mm256_set1_epi32(strip.spanBegin);
  const __m256i three = _mm256_set1_epi32(3 * n);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  int j = 0;
  for (; j + 8 <= strip.m; j += 8) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    const __m256i tap0 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + j)), begin);
    // The envelope's centre column is tap 3 of the sample.
    const __m256i centre = _mm256_add_epi32(tap0, three);
    // side[J] moves from the centre column to the window on the sample point's side.
    const __m256i beside = _mm256_add_epi32(centre, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(side + j)));
    // Clearing the sign bit gives |fx|, which matches the fabs in generic::BlendX.
    const __m256d x0 = _mm256_andnot_pd(signBit, _mm256_loadu_pd(&p.fx[J]));
    const __m256d x1 = _mm256_andnot_pd(signBit, _mm256_loadu_pd(&p.fx[J + 4]));
    BlendX8(out.envLo + j, x0, x1, GatherBytes(spans.hmin, centre), GatherBytes(spans.hmin, beside));
    BlendX8(out.envHi + j, x0, x1, GatherBytes(spans.hmax, centre), GatherBytes(spans.hmax, beside));
    __m256i vya = _mm256_setzero_si256(), vys = vya;
    for (int k = 0; k < 3; ++k) {
      const __m256i at = _mm256_add_epi32(tap0, _mm256_set1_epi32((k + 2) * n));
      // Signed 16-bit differences: gather 32 bits at each and keep the low half.
      const __m256i raw = _mm256_i32gather_epi32(reinterpret_cast<const int*>(spans.vd), at, 2);
      // Shifting left then arithmetically right by 16 sign-extends the low half and discards the
      // next difference held in the upper half: a low half of 0xFFFE becomes -2.
      const __m256i d = _mm256_srai_epi32(_mm256_slli_epi32(raw, 16), 16);
      const __m256i q = Weights(&p.wq[k][J]);
      vya = _mm256_add_epi32(vya, _mm256_mullo_epi32(q, _mm256_abs_epi32(d)));
      vys = _mm256_add_epi32(vys, _mm256_mullo_epi32(q, d));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.vya + j), vya);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.vys + j), vys);
  }
  for (; j < strip.m; ++j) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    generic::FilterNeighboursSample(p, J, spans, base[j] - strip.spanBegin, n, out, j);
  }
}

struct BoundsAvx2 {
  // Computes four bounds per step in the operation order of generic::Bound and passes the
  // remainder to generic::Bounds: with m = 10, j reaches 8 and two samples go through the scalar
  // code.
  static void Run(int32_t* out, double ay, const double* x0, const double* x1, int m) {
    const __m256d y = _mm256_set1_pd(ay), y1 = _mm256_sub_pd(_mm256_set1_pd(1.0), y);
    const __m256d half = _mm256_set1_pd(0.5);
    int j = 0;
    for (; j + 4 <= m; j += 4) {
      const __m256d v = _mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(x0 + j), y1), _mm256_mul_pd(_mm256_loadu_pd(x1 + j), y)), half);
      // After floor the value is integral, so truncation keeps it: 1.5 floors to 1 and -0.3 floors
      // to -1.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_cvttpd_epi32(_mm256_floor_pd(v)));
    }
    generic::Bounds(out + j, ay, x0 + j, x1 + j, m - j);
  }
};

void CombineAvx2(const Strip& strip, const RowTerms& terms, uint8_t* out, const RowStats& st) {
  // With kAllSums false, only S and the two envelope bounds are computed.
  generic::Combine<BoundsAvx2, false>(strip, terms, out, st);
}

void ThresholdsAvx2(const Strip& strip, const TesselXlParams& params, const uint8_t* out, const RowStats& st) {
  Thresholds<Lanes4>(strip, params, out, st);
}

void RefineAvx2(const Strip& strip, const TesselXlParams& params, const RowTerms& terms, const uint8_t* const window[5],
                uint8_t* out, const RowStats& st) {
  Refine<Lanes4>(strip, params, terms, window, out, st);
}

// The five entries are listed in the order the table's members take them, tagged with
// SimdLevel::Avx2.
const Kernels kAvx2 = {FilterBaseAvx2, FilterNeighboursAvx2, CombineAvx2, ThresholdsAvx2, RefineAvx2, SimdLevel::Avx2};

}  // namespace

const Kernels* Avx2Kernels() {
  return &kAvx2;
}

}  // namespace tesselxl

#pragma GCC pop_options

#else

namespace tesselxl {

// Built for anything other than x86-64 with GCC or Clang, this unit supplies no AVX2 table.
const Kernels* Avx2Kernels() {
  return nullptr;
}

}  // namespace tesselxl

#endif

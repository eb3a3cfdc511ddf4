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
  return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 1),
                          _mm256_set1_epi32(0xFF));
}

// Eight 16-bit weights widened to 32 bits.
inline __m256i Weights(const int16_t* w) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// (1 - ax) m0 + ax m1 for eight samples: ax of the first four in a0, of the others in a1.
inline void BlendX8(double* out, __m256d a0, __m256d a1, __m256i m0, __m256i m1) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d lo =
      _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, a0), _mm256_cvtepi32_pd(_mm256_castsi256_si128(m0))),
                    _mm256_mul_pd(a0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(m1))));
  const __m256d hi =
      _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, a1), _mm256_cvtepi32_pd(_mm256_extracti128_si256(m0, 1))),
                    _mm256_mul_pd(a1, _mm256_cvtepi32_pd(_mm256_extracti128_si256(m1, 1))));
  _mm256_storeu_pd(out, lo);
  _mm256_storeu_pd(out + 4, hi);
}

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
    const __m256i tap0 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + j)), begin);
    __m256i v[7];
    for (int k = 0; k < 7; ++k) v[k] = GatherBytes(scratch, _mm256_add_epi32(tap0, _mm256_set1_epi32(k * n)));
    __m256i hm = _mm256_setzero_si256(), hb = hm, hl = hm, hxa = hm, hxs = hm;
    for (int k = 0; k < 5; ++k) {
      hm = _mm256_add_epi32(hm, _mm256_mullo_epi32(Weights(&p.wm[k][J]), v[k + 1]));
      hb = _mm256_add_epi32(hb, _mm256_mullo_epi32(Weights(&p.wb[k][J]), v[k + 1]));
    }
    for (int k = 0; k < 7; ++k) hl = _mm256_add_epi32(hl, _mm256_mullo_epi32(Weights(&p.wl[k][J]), v[k]));
    for (int k = 0; k < 3; ++k) {
      const __m256i q = Weights(&p.wq[k][J]);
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
    const __m256i centre = _mm256_add_epi32(tap0, three);
    const __m256i beside = _mm256_add_epi32(centre, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(side + j)));
    const __m256d x0 = _mm256_andnot_pd(signBit, _mm256_loadu_pd(&p.fx[J]));
    const __m256d x1 = _mm256_andnot_pd(signBit, _mm256_loadu_pd(&p.fx[J + 4]));
    BlendX8(out.envLo + j, x0, x1, GatherBytes(spans.hmin, centre), GatherBytes(spans.hmin, beside));
    BlendX8(out.envHi + j, x0, x1, GatherBytes(spans.hmax, centre), GatherBytes(spans.hmax, beside));
    __m256i vya = _mm256_setzero_si256(), vys = vya;
    for (int k = 0; k < 3; ++k) {
      const __m256i at = _mm256_add_epi32(tap0, _mm256_set1_epi32((k + 2) * n));
      // Signed 16-bit differences: gather 32 bits at each and keep the low half.
      const __m256i raw = _mm256_i32gather_epi32(reinterpret_cast<const int*>(spans.vd), at, 2);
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
  static void Run(int32_t* out, double ay, const double* x0, const double* x1, int m) {
    const __m256d y = _mm256_set1_pd(ay), y1 = _mm256_sub_pd(_mm256_set1_pd(1.0), y);
    const __m256d half = _mm256_set1_pd(0.5);
    int j = 0;
    for (; j + 4 <= m; j += 4) {
      const __m256d v = _mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(x0 + j), y1), _mm256_mul_pd(_mm256_loadu_pd(x1 + j), y)), half);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_cvttpd_epi32(_mm256_floor_pd(v)));
    }
    generic::Bounds(out + j, ay, x0 + j, x1 + j, m - j);
  }
};

void CombineAvx2(const Strip& strip, const RowTerms& terms, uint8_t* out, const RowStats& st) {
  generic::Combine<BoundsAvx2, false>(strip, terms, out, st);
}

// Stores four per-pixel values for the n samples of each pixel.
inline void StorePerSample(double* out, __m256d v, int n) {
  if (n == 3) {
    _mm256_storeu_pd(out, _mm256_permute4x64_pd(v, 0x40));      // 0 0 0 1
    _mm256_storeu_pd(out + 4, _mm256_permute4x64_pd(v, 0xA5));  // 1 1 2 2
    _mm256_storeu_pd(out + 8, _mm256_permute4x64_pd(v, 0xFE));  // 2 3 3 3
  } else if (n == 4) {
    _mm256_storeu_pd(out, _mm256_permute4x64_pd(v, 0x00));
    _mm256_storeu_pd(out + 4, _mm256_permute4x64_pd(v, 0x55));
    _mm256_storeu_pd(out + 8, _mm256_permute4x64_pd(v, 0xAA));
    _mm256_storeu_pd(out + 12, _mm256_permute4x64_pd(v, 0xFF));
  } else {
    alignas(32) double t[4];
    _mm256_store_pd(t, v);
    for (int q = 0; q < 4; ++q)
      for (int ch = 0; ch < n; ++ch) out[q * n + ch] = t[q];
  }
}

void ThresholdsAvx2(const Strip& strip, const TesselXlParams& params, const uint8_t* out, const RowStats& st) {
  const Plan& p = *strip.plan;
  const int n = p.samples;
  const int pixels = strip.m / n;
  const __m256d plain = _mm256_set1_pd(8 * 1.0 + params.t1Extra);
  const __m256d t1Extra = _mm256_set1_pd(params.t1Extra);
  int i = 0;
  if (p.skin[0] < 0) {
    for (; i + 4 <= pixels; i += 4) StorePerSample(st.t1 + i * n, plain, n);
  }
  // Red, green and blue of four pixels at once from 16 bytes, for pixels of up to 4 bytes.
  __m128i pick[3];
  for (int c = 0; c < 3; ++c) {
    alignas(16) int8_t mask[16];
    for (int q = 0; q < 16; ++q) mask[q] = static_cast<int8_t>(q % 4 == 0 && n <= 4 ? (q / 4) * n + p.skin[c] : -1);
    pick[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
  }
  for (; p.skin[0] >= 0 && n <= 4 && i * n + 16 <= strip.m; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i * n));
    const __m128i r = _mm_shuffle_epi8(px, pick[0]);
    const __m128i g = _mm_shuffle_epi8(px, pick[1]);
    const __m128i b = _mm_shuffle_epi8(px, pick[2]);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(r, g), b);
    const __m256d inRange = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_andnot_si128(
        _mm_or_si128(_mm_cmplt_epi32(sum, _mm_set1_epi32(130)), _mm_cmpgt_epi32(sum, _mm_set1_epi32(750))),
        _mm_set1_epi32(-1))));
    if (_mm256_movemask_pd(inRange) == 0) {
      StorePerSample(st.t1 + i * n, plain, n);
      continue;
    }
    const __m256d sd = _mm256_cvtepi32_pd(sum);
    const __m256d rd = _mm256_cvtepi32_pd(r), bd = _mm256_cvtepi32_pd(b);
    // A quick test without divisions: with H = R - 0.42 S and K = B - 0.26 S,
    // t = (H² + 1.94 H K + K²) / (0.05 S)² / (2 x 0.05909997). Where t lies clearly beyond
    // 1.5 (the margin is far above the rounding of either form) the spline is 0 and the
    // factor exactly 1.
    {
      const __m256d hh = _mm256_sub_pd(rd, _mm256_mul_pd(_mm256_set1_pd(0.42), sd));
      const __m256d kk = _mm256_sub_pd(bd, _mm256_mul_pd(_mm256_set1_pd(0.26), sd));
      const __m256d form = _mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(hh, hh), _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(1.94), hh), kk)),
          _mm256_mul_pd(kk, kk));
      const __m256d s5 = _mm256_mul_pd(_mm256_set1_pd(0.05), sd);
      const __m256d limit = _mm256_mul_pd(_mm256_mul_pd(s5, s5), _mm256_set1_pd(1.5 * 2 * 0.05909997 * 1.001));
      const __m256d near = _mm256_and_pd(inRange, _mm256_cmp_pd(form, limit, _CMP_LE_OQ));
      if (_mm256_movemask_pd(near) == 0) {
        StorePerSample(st.t1 + i * n, plain, n);
        continue;
      }
    }
    const __m256d h = _mm256_div_pd(_mm256_sub_pd(_mm256_div_pd(rd, sd), _mm256_set1_pd(0.42)), _mm256_set1_pd(0.05));
    const __m256d k = _mm256_div_pd(_mm256_sub_pd(_mm256_div_pd(bd, sd), _mm256_set1_pd(0.26)), _mm256_set1_pd(0.05));
    const __m256d form =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h, h), _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(1.94), h), k)),
                      _mm256_mul_pd(k, k));
    const __m256d t = _mm256_div_pd(_mm256_mul_pd(form, _mm256_set1_pd(0.5)), _mm256_set1_pd(0.05909997));
    const __m256d skin = _mm256_add_pd(
        _mm256_set1_pd(1.0), _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), QuadBSpline4(t)), _mm256_set1_pd(0.75)));
    const __m256d a = _mm256_blendv_pd(_mm256_set1_pd(1.0), skin, inRange);
    StorePerSample(st.t1 + i * n, _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(8.0), a), t1Extra), n);
  }
  for (; i < pixels; ++i) {
    const uint8_t* px = out + i * n;
    const double a = p.skin[0] >= 0 ? TesselXlSkinFactor(px[p.skin[0]], px[p.skin[1]], px[p.skin[2]]) : 1.0;
    for (int ch = 0; ch < n; ++ch) st.t1[i * n + ch] = 8 * a + params.t1Extra;
  }
}

void RefineAvx2(const Strip& strip, const TesselXlParams& params, const RowTerms& terms, const uint8_t* const window[5],
                uint8_t* out, const RowStats& st) {
  Refine<Lanes4>(strip, params, terms, window, out, st);
}

const Kernels kAvx2 = {FilterBaseAvx2, FilterNeighboursAvx2, CombineAvx2, ThresholdsAvx2, RefineAvx2, SimdLevel::Avx2};

}  // namespace

const Kernels* Avx2Kernels() {
  return &kAvx2;
}

}  // namespace tesselxl

#pragma GCC pop_options

#else

namespace tesselxl {

const Kernels* Avx2Kernels() {
  return nullptr;
}

}  // namespace tesselxl

#endif

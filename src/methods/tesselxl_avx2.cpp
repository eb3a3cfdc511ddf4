// Tessel XL's AVX2 kernels. Every function that uses AVX2 carries the target attribute
// itself, so the rest of the program (and of this file) stays plain x86-64 and the kernels are
// only called at the AVX2 level or above (ChooseKernels, util/simdlevel.h). The attribute names
// AVX2 alone, not FMA: a fused multiply-add rounds once where the reference rounds twice, so the
// compiler must not contract the floating-point expressions here.
#include "methods/tesselxltiles.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "methods/tesselxlgeneric.h"

#define AVX2_FN __attribute__((target("avx2")))

namespace tesselxl {
namespace {

// Eight samples' bytes at byte offsets `index` from `base` (reads four bytes at each).
AVX2_FN inline __m256i GatherBytes(const uint8_t* base, __m256i index) {
  return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 1),
                          _mm256_set1_epi32(0xFF));
}

// Eight 16-bit weights widened to 32 bits.
AVX2_FN inline __m256i Weights(const int16_t* w) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// (1 - ax) m0 + ax m1 for eight samples: ax of the first four in a0, of the others in a1.
AVX2_FN inline void BlendX8(double* out, __m256d a0, __m256d a1, __m256i m0, __m256i m1) {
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

AVX2_FN void FilterBaseAvx2(const Strip& strip, const uint8_t* line, uint8_t* scratch, const FilteredRow& out) {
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

AVX2_FN void FilterNeighboursAvx2(const Strip& strip, const uint8_t* above, const uint8_t* line, const uint8_t* below,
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
  AVX2_FN static void Run(int32_t* out, double ay, const double* x0, const double* x1, int m) {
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

AVX2_FN void CombineAvx2(const Strip& strip, const RowTerms& terms, uint8_t* out, const RowStats& st) {
  generic::Combine<BoundsAvx2, false>(strip, terms, out, st);
}

// Quadratic B-spline of a non-negative distance, both branches evaluated and chosen per lane.
AVX2_FN inline __m256d QuadBSpline4(__m256d d) {
  const __m256d inner = _mm256_sub_pd(_mm256_set1_pd(0.75), _mm256_mul_pd(d, d));
  const __m256d e = _mm256_sub_pd(_mm256_set1_pd(1.5), d);
  const __m256d outer = _mm256_div_pd(_mm256_mul_pd(e, e), _mm256_set1_pd(2.0));
  const __m256d far = _mm256_and_pd(outer, _mm256_cmp_pd(d, _mm256_set1_pd(1.5), _CMP_LT_OQ));
  return _mm256_blendv_pd(far, inner, _mm256_cmp_pd(d, _mm256_set1_pd(0.5), _CMP_LT_OQ));
}

// Stores four per-pixel values for the n samples of each pixel.
AVX2_FN inline void StorePerSample(double* out, __m256d v, int n) {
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

AVX2_FN void ThresholdsAvx2(const Strip& strip, const TesselXlParams& params, const uint8_t* out, const RowStats& st) {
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

// A mask of four 64-bit lanes as four 32-bit lanes.
AVX2_FN inline __m128i LaneMask32(__m256d mask) {
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

AVX2_FN inline __m128i Load4(const int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x / 255 for non-negative 32-bit x: the product with 0x80808081 shifted right by 39.
AVX2_FN inline __m128i Div255(__m128i x) {
  const __m256i q = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_cvtepu32_epi64(x), _mm256_set1_epi64x(0x80808081LL)), 39);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// One of the row's vertical sums for samples j … j + 3: Σ w[k] rows[k][j].
template <int N>
AVX2_FN inline __m128i Sum4(const int32_t* const (&rows)[N], const int32_t* w, int j) {
  __m128i acc = _mm_mullo_epi32(_mm_set1_epi32(w[0]), Load4(rows[0] + j));
  for (int k = 1; k < N; ++k) acc = _mm_add_epi32(acc, _mm_mullo_epi32(_mm_set1_epi32(w[k]), Load4(rows[k] + j)));
  return acc;
}

// Two sums with the same three weights at once: the low half from rows a, the high from b.
AVX2_FN inline __m256i SumPair3(const int32_t* const (&a)[3], const int32_t* const (&b)[3], const int32_t* w, int j) {
  __m256i acc = _mm256_setzero_si256();
  for (int k = 0; k < 3; ++k)
    acc = _mm256_add_epi32(
        acc, _mm256_mullo_epi32(_mm256_set1_epi32(w[k]), _mm256_set_m128i(Load4(b[k] + j), Load4(a[k] + j))));
  return acc;
}

// The steps of RefineWithStats on four lanes at once; each lane follows the scalar operations
// in their order.

// Below the high threshold the estimate leans toward S:
// e = gp e + (1 - gp) S with gp = min(1, (d - t1) / (t2 - t1)).
AVX2_FN inline __m256d LeanTowardBase(__m256d e, __m256d base, __m256d d, __m256d t1, __m256d t2) {
  const __m256d low = _mm256_cmp_pd(d, t2, _CMP_LT_OQ);
  if (!_mm256_movemask_pd(low)) return e;
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d gp = _mm256_min_pd(_mm256_div_pd(_mm256_sub_pd(d, t1), _mm256_sub_pd(t2, t1)), one);
  const __m256d mixed = _mm256_add_pd(_mm256_mul_pd(gp, e), _mm256_mul_pd(_mm256_sub_pd(one, gp), base));
  return _mm256_blendv_pd(e, mixed, low);
}

// Outside the envelope the value is pulled toward the bound it crossed: mk bound + (1 - mk) e
// with mk = min(1, d < 64 ? 0.8 d / 64 : 0.8 + 0.2 (d - 64) / 192). (Dividing by 64 is exact as
// a multiplication; the division by 192 is only made when some lane needs it.)
AVX2_FN inline __m256d PullToBound(__m256d e, __m256d lo, __m256d hi, __m256d d, __m256d above, __m256d outside) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d steep = _mm256_cmp_pd(d, _mm256_set1_pd(64), _CMP_GE_OQ);
  __m256d mk = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.8), d), _mm256_set1_pd(1.0 / 64));
  if (_mm256_movemask_pd(_mm256_and_pd(steep, outside)))
    mk = _mm256_blendv_pd(
        mk,
        _mm256_add_pd(_mm256_set1_pd(0.8),
                      _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(0.2), _mm256_sub_pd(d, _mm256_set1_pd(64))),
                                    _mm256_set1_pd(192))),
        steep);
  mk = _mm256_min_pd(mk, one);
  const __m256d bound = _mm256_blendv_pd(lo, hi, above);
  return _mm256_add_pd(_mm256_mul_pd(mk, bound), _mm256_mul_pd(_mm256_sub_pd(one, mk), e));
}

// The detail boost of the value: the output bytes as 32-bit lanes.
AVX2_FN inline __m128i DetailBoost(__m256d value, __m128i bs, __m128i lo32, __m128i hi32, __m128i db) {
  __m128i v = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(value, _mm256_set1_pd(0.5))));
  v = _mm_and_si128(_mm_min_epi32(v, _mm_set1_epi32(255)), _mm_cmpgt_epi32(v, _mm_setzero_si128()));
  __m128i c = _mm_srai_epi32(_mm_mullo_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 10), _mm_srai_epi32(bs, 10)), db), 17);
  c = _mm_add_epi32(c, _mm_set1_epi32(256));
  c = _mm_max_epi32(_mm_min_epi32(c, _mm_set1_epi32(511)), _mm_setzero_si128());
  const __m128i a = _mm_mullo_epi32(v, _mm_add_epi32(v, c));
  const __m128i b = _mm_mullo_epi32(_mm_mullo_epi32(c, v), v);
  // Integer quotients of non-negative values; by 65025 = 255² as two divisions by 255.
  __m128i vp = _mm_sub_epi32(Div255(a), Div255(Div255(b)));
  // Overshoot beyond the envelope is cut to a tenth.
  const __m128i under = _mm_cmplt_epi32(vp, lo32);
  const __m128i over = _mm_cmpgt_epi32(vp, hi32);
  const __m128i down =
      _mm_sub_epi32(lo32, _mm_srai_epi32(_mm_mullo_epi32(_mm_sub_epi32(lo32, vp), _mm_set1_epi32(25)), 8));
  const __m128i up =
      _mm_add_epi32(hi32, _mm_srai_epi32(_mm_mullo_epi32(_mm_sub_epi32(vp, hi32), _mm_set1_epi32(25)), 8));
  vp = _mm_blendv_epi8(_mm_blendv_epi8(vp, up, over), down, under);
  return _mm_and_si128(_mm_min_epi32(vp, _mm_set1_epi32(255)), _mm_cmpgt_epi32(vp, _mm_setzero_si128()));
}

// std::round (halves away from zero) of small values: x minus its truncation is exact.
AVX2_FN inline __m256d RoundHalfAway(__m256d x) {
  const __m256d t = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d f = _mm256_sub_pd(x, t);
  const __m256d one = _mm256_set1_pd(1.0);
  return _mm256_sub_pd(_mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(0.5), _CMP_GE_OQ), one)),
                       _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one));
}

// Quadratic B-spline interpolation of each lane's 5 x 5 neighbourhood at (col, row), over the
// 3 x 3 samples around the rounded point. `win` holds the four neighbourhoods interleaved:
// sample (r, c) of lane q at win[(5 r + c) x 4 + q].
AVX2_FN inline __m256d QuadSample4(const double* win, __m256d col, __m256d row) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d cx = RoundHalfAway(col), cy = RoundHalfAway(row);
  __m256d wx[3], wy[3];
  for (int o = 0; o < 3; ++o) {
    const __m256d off = _mm256_set1_pd(o);
    wx[o] = QuadBSpline4(_mm256_andnot_pd(signBit, _mm256_sub_pd(col, _mm256_sub_pd(_mm256_add_pd(cx, off), one))));
    wy[o] = QuadBSpline4(_mm256_andnot_pd(signBit, _mm256_sub_pd(row, _mm256_sub_pd(_mm256_add_pd(cy, off), one))));
  }
  const __m128i ix = _mm256_cvttpd_epi32(cx), iy = _mm256_cvttpd_epi32(cy);
  const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi32(4);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  __m128i cols[3];
  for (int c = 0; c < 3; ++c)
    cols[c] = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(ix, _mm_set1_epi32(c - 1)), zero), four);
  __m256d sum = _mm256_setzero_pd();
  for (int r = 0; r < 3; ++r) {
    const __m128i line = _mm_mullo_epi32(
        _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(iy, _mm_set1_epi32(r - 1)), zero), four), _mm_set1_epi32(5));
    __m256d h = _mm256_setzero_pd();
    for (int c = 0; c < 3; ++c) {
      const __m128i at = _mm_add_epi32(_mm_slli_epi32(_mm_add_epi32(line, cols[c]), 2), lanes);
      // (The masked form with a defined source: the plain one trips GCC's
      // uninitialised-value warning.)
      const __m256d v =
          _mm256_mask_i32gather_pd(_mm256_setzero_pd(), win, at, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
      h = _mm256_add_pd(h, _mm256_mul_pd(wx[c], v));
    }
    sum = _mm256_add_pd(sum, _mm256_mul_pd(wy[r], h));
  }
  return sum;
}

// Lanes whose gradient is clear, queued by a row's refinement and finished four at a time.
struct EdgeLanes {
  int count = 0;
  int32_t *j, *s, *lo, *hi, *bs;
  double *t1, *d, *gx, *gy, *d2, *e;
};

// The value before the detail boost of four queued lanes (from `first` on): the estimate on
// axes turned along the gradient, blended in by the edge strength, kept in the envelope and
// shaped by the S-curve, as RefineWithStats computes it.
AVX2_FN __m256d EdgeValues(const TesselXlParams& pr, const EdgeLanes& q, int first, const double* win, __m256d fx,
                           double fy) {
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d gx = _mm256_loadu_pd(q.gx + first), gy = _mm256_loadu_pd(q.gy + first);
  const __m256d d2 = _mm256_loadu_pd(q.d2 + first), d = _mm256_loadu_pd(q.d + first);
  const __m256d t1 = _mm256_loadu_pd(q.t1 + first);
  const __m128i lo32 = Load4(q.lo + first), hi32 = Load4(q.hi + first);
  const __m256d lo = _mm256_cvtepi32_pd(lo32), hi = _mm256_cvtepi32_pd(hi32);
  const __m256d base = _mm256_cvtepi32_pd(Load4(q.s + first));

  // Unit direction (G, H) of the gradient.
  const __m256d ax = _mm256_andnot_pd(signBit, gx), ay = _mm256_andnot_pd(signBit, gy);
  __m256d G = _mm256_div_pd(ax, d2), H = _mm256_div_pd(ay, d2);
  const __m256d flip = _mm256_xor_pd(_mm256_cmp_pd(gx, zero, _CMP_GE_OQ), _mm256_cmp_pd(gy, zero, _CMP_GE_OQ));
  G = _mm256_xor_pd(G, _mm256_and_pd(flip, signBit));
  const __m256d tiny = _mm256_set1_pd(1e-6);
  const __m256d flatX = _mm256_cmp_pd(ax, tiny, _CMP_LT_OQ);
  G = _mm256_blendv_pd(G, zero, flatX);
  H = _mm256_blendv_pd(H, one, flatX);
  const __m256d flatY = _mm256_cmp_pd(ay, tiny, _CMP_LT_OQ);
  G = _mm256_blendv_pd(G, _mm256_blendv_pd(_mm256_set1_pd(-1.0), one, _mm256_cmp_pd(gx, zero, _CMP_GT_OQ)), flatY);
  H = _mm256_blendv_pd(H, zero, flatY);

  // 3 x 3 grid on axes turned along the gradient.
  const __m256d col0 = _mm256_add_pd(_mm256_set1_pd(2.0), fx);
  const __m256d row0 = _mm256_add_pd(_mm256_set1_pd(2.0), _mm256_set1_pd(fy));
  __m256d g[4][3];
  for (int j = 1; j <= 3; ++j)
    for (int k = 0; k <= 2; ++k) {
      const __m256d jj = _mm256_set1_pd(j - 2), kk = _mm256_set1_pd(k - 1);
      const __m256d col = _mm256_sub_pd(_mm256_add_pd(col0, _mm256_mul_pd(H, jj)), _mm256_mul_pd(G, kk));
      const __m256d row = _mm256_add_pd(_mm256_add_pd(row0, _mm256_mul_pd(G, jj)), _mm256_mul_pd(H, kk));
      g[j][k] = QuadSample4(win, col, row);
    }
  const __m256d i = _mm256_min_pd(
      _mm256_div_pd(
          _mm256_andnot_pd(signBit,
                           _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), g[2][1]), g[1][1]), g[3][1])),
          _mm256_set1_pd(384)),
      one);
  __m256d f = _mm256_min_pd(_mm256_add_pd(_mm256_div_pd(d2, _mm256_set1_pd(144)), i), one);
  const __m256d e0 = _mm256_set1_pd(pr.e0), e1 = _mm256_set1_pd(pr.e1);
  f = _mm256_blendv_pd(f, _mm256_mul_pd(f, _mm256_div_pd(_mm256_sub_pd(d2, e0), e1)),
                       _mm256_cmp_pd(d2, _mm256_set1_pd(pr.e0 + pr.e1), _CMP_LT_OQ));
  const __m256d rr = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(i, _mm256_set1_pd(pr.s / 3)), _mm256_set1_pd(0.8)), f);
  const __m256d ip = _mm256_add_pd(i, _mm256_set1_pd(1.0 / 3));
  const __m256d half = _mm256_set1_pd(0.5);  // halving is exact as a multiplication
  const __m256d w = _mm256_mul_pd(_mm256_sub_pd(one, ip), half);
  const __m256d m = _mm256_add_pd(
      _mm256_mul_pd(rr, _mm256_add_pd(_mm256_mul_pd(ip, g[2][1]), _mm256_mul_pd(w, _mm256_add_pd(g[1][1], g[3][1])))),
      _mm256_mul_pd(
          _mm256_mul_pd(_mm256_sub_pd(one, rr), half),
          _mm256_add_pd(
              _mm256_mul_pd(ip, _mm256_add_pd(g[2][0], g[2][2])),
              _mm256_mul_pd(w, _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(g[1][0], g[3][0]), g[1][2]), g[3][2])))));

  // The blends: toward S at low contrast, toward the turned estimate by the edge strength.
  __m256d e = LeanTowardBase(_mm256_loadu_pd(q.e + first), base, d, t1, _mm256_set1_pd(pr.t2));
  const __m256d ratio = _mm256_div_pd(d2, d);
  f = _mm256_mul_pd(f, _mm256_mul_pd(ratio, ratio));  // f > 0 on every queued lane
  e = _mm256_blendv_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, f), e), _mm256_mul_pd(f, m)), m,
                       _mm256_cmp_pd(f, one, _CMP_GE_OQ));

  // The envelope with its knee, and inside it the S-curve.
  const __m256d above = _mm256_cmp_pd(e, hi, _CMP_GT_OQ);
  const __m256d outside = _mm256_or_pd(above, _mm256_cmp_pd(e, lo, _CMP_LT_OQ));
  const __m256d pulled = PullToBound(e, lo, hi, d, above, outside);
  const __m256d span = _mm256_cvtepi32_pd(_mm_sub_epi32(hi32, lo32));
  const __m256d k = _mm256_set1_pd(pr.k);
  const __m256d strength = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(f, k), zero), k);
  __m256d t = _mm256_div_pd(_mm256_sub_pd(e, lo), span);
  const int curved = _mm256_movemask_pd(_mm256_andnot_pd(outside, _mm256_cmp_pd(strength, zero, _CMP_NEQ_UQ)));
  if (curved) {
    alignas(32) double tt[4], ss[4];
    _mm256_store_pd(tt, t);
    _mm256_store_pd(ss, strength);
    for (int l = 0; l < 4; ++l)
      if (curved >> l & 1) tt[l] = EdgeCurve(tt[l], ss[l]);
    t = _mm256_load_pd(tt);
  }
  const __m256d inside = _mm256_add_pd(lo, _mm256_mul_pd(span, t));
  return _mm256_blendv_pd(inside, pulled, outside);
}

// What the refinement of one output row reads, gathered once per row.
struct RefineRow {
  const Plan* plan;
  const TesselXlParams* params;
  const RowStats* st;
  const uint8_t* const* window;
  const TesselXlTaps* taps;
  const int32_t* hb[4];
  const int32_t* hl[6];
  int32_t lw[6];
  const int32_t* hxa[3];
  const int32_t* vya[3];
  const int32_t* hxs[3];
  const int32_t* vys[3];
  const double* fx;
  const int* base;
  EdgeLanes* edges;
};

// Samples j … j + 3 of the refinement (the lanes in `valid`), in place in `s`, which holds
// their bases S. The vertical sums are computed only when some lane does not keep S. Lanes with
// a clear gradient are queued for FinishEdges; with a negative edge boost, lanes that need the
// S-curve go to the scalar refinement; the others follow the same steps with f = 0.
AVX2_FN __attribute__((always_inline)) inline void RefineGroup(const RefineRow& row, int j, int valid, uint8_t* s) {
  const Plan& p = *row.plan;
  const TesselXlParams& params = *row.params;
  const RowStats& st = *row.st;
  const TesselXlTaps& rt = *row.taps;
  const int n = p.samples;
  const __m256d scale = _mm256_set1_pd(1.0 / 1048576.0);
  const __m256d e0 = _mm256_set1_pd(params.e0);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  int refined = valid;  // lanes of channels that are refined
  if (p.refineChannels < n)
    for (int q = 0; q < 4; ++q)
      if ((j + q) % n >= p.refineChannels) refined &= ~(1 << q);

  uint32_t s4;
  std::memcpy(&s4, s, 4);
  const __m128i s32 = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(s4)));
  const __m128i lo32 = Load4(st.lo + j), hi32 = Load4(st.hi + j);
  const __m256d base = _mm256_cvtepi32_pd(s32);
  const __m256d lo = _mm256_cvtepi32_pd(lo32), hi = _mm256_cvtepi32_pd(hi32);
  const __m256d t1 = _mm256_loadu_pd(st.t1 + j);
  const __m256d span = _mm256_cvtepi32_pd(_mm_sub_epi32(hi32, lo32));
  const __m256d flat = _mm256_cmp_pd(span, t1, _CMP_LE_OQ);
  if ((~_mm256_movemask_pd(flat) & refined) == 0) return;  // every lane keeps S

  const __m128i bs = Sum4(row.hb, rt.bspline, j);
  const __m256i ga = SumPair3(row.hxa, row.vya, rt.quad, j);
  const __m256d gxa = _mm256_cvtepi32_pd(_mm256_castsi256_si128(ga));
  const __m256d gya = _mm256_cvtepi32_pd(_mm256_extracti128_si256(ga, 1));
  const __m256d d =
      _mm256_mul_pd(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(gxa, gxa), _mm256_mul_pd(gya, gya))), scale);
  const __m256d refine = _mm256_andnot_pd(flat, _mm256_cmp_pd(d, t1, _CMP_GT_OQ));
  const int refineMask = _mm256_movemask_pd(refine) & refined;
  int edges = 0, curve = 0;
  __m256d value = base;
  __m128i l32 = _mm_setzero_si128(), gxs32 = l32, gys32 = l32;
  if (refineMask) {
    l32 = Sum4(row.hl, row.lw, j);
    const __m256d e = _mm256_mul_pd(_mm256_cvtepi32_pd(l32), scale);
    const __m256d candidate = _mm256_and_pd(refine, _mm256_cmp_pd(d, e0, _CMP_GT_OQ));
    if (_mm256_movemask_pd(candidate) & refined) {
      const __m256i gs = SumPair3(row.hxs, row.vys, rt.quad, j);
      gxs32 = _mm256_castsi256_si128(gs);
      gys32 = _mm256_extracti128_si256(gs, 1);
      const __m256d gx = _mm256_mul_pd(_mm256_cvtepi32_pd(gxs32), scale);
      const __m256d gy = _mm256_xor_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(gys32), scale), signBit);
      const __m256d d2 = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy)));
      const __m256d l1 = _mm256_add_pd(_mm256_andnot_pd(signBit, gx), _mm256_andnot_pd(signBit, gy));
      edges = _mm256_movemask_pd(_mm256_and_pd(
                  candidate, _mm256_and_pd(_mm256_cmp_pd(l1, e0, _CMP_GT_OQ), _mm256_cmp_pd(d2, e0, _CMP_GT_OQ)))) &
              refined;
      if (edges) {
        alignas(32) double vals[6][4];
        alignas(16) int32_t ints[4][4];
        const __m256d dv[6] = {t1, d, gx, gy, d2, e};
        for (int k = 0; k < 6; ++k) _mm256_store_pd(vals[k], dv[k]);
        const __m128i iv[4] = {s32, lo32, hi32, bs};
        for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(ints[k]), iv[k]);
        EdgeLanes& q = *row.edges;
        for (int l = 0; l < 4; ++l) {
          if (!(edges >> l & 1)) continue;
          const int at = q.count++;
          q.j[at] = j + l;
          q.s[at] = ints[0][l];
          q.lo[at] = ints[1][l];
          q.hi[at] = ints[2][l];
          q.bs[at] = ints[3][l];
          q.t1[at] = vals[0][l];
          q.d[at] = vals[1][l];
          q.gx[at] = vals[2][l];
          q.gy[at] = vals[3][l];
          q.d2[at] = vals[4][l];
          q.e[at] = vals[5][l];
        }
      }
    }
    if (refineMask & ~edges) {
      const __m256d leaned = LeanTowardBase(e, base, d, t1, _mm256_set1_pd(params.t2));
      const __m256d above = _mm256_cmp_pd(leaned, hi, _CMP_GT_OQ);
      const __m256d outside = _mm256_or_pd(above, _mm256_cmp_pd(leaned, lo, _CMP_LT_OQ));
      const __m256d pulled = PullToBound(leaned, lo, hi, d, above, outside);
      // Inside: the position within the envelope, unchanged at strength 0.
      const __m256d t = _mm256_div_pd(_mm256_sub_pd(leaned, lo), span);
      const __m256d inside = _mm256_add_pd(lo, _mm256_mul_pd(span, t));
      value = _mm256_blendv_pd(base, _mm256_blendv_pd(inside, pulled, outside), refine);
      // With a negative edge boost the curve bends every value inside the envelope.
      if (params.k < 0) curve = refineMask & ~edges & ~_mm256_movemask_pd(outside);
    }
  }
  __m128i vp = DetailBoost(value, bs, lo32, hi32, _mm_set1_epi32(params.db));
  vp = _mm_blendv_epi8(vp, s32, LaneMask32(flat));
  if (curve) {
    alignas(16) int32_t values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), vp);
    alignas(16) int32_t vals[9][4];
    const __m128i all[9] = {lo32, hi32, _mm256_castsi256_si128(ga), _mm256_extracti128_si256(ga, 1), gxs32, gys32, s32,
                            bs,   l32};
    for (int k = 0; k < 9; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(vals[k]), all[k]);
    for (int q = 0; q < 4; ++q) {
      if (!(curve >> q & 1)) continue;
      const uint8_t* w[5];
      for (int r = 0; r < 5; ++r) w[r] = row.window[r] + row.base[j + q] + n;
      values[q] =
          RefineSample(params, st.t1[j + q], vals[0][q], vals[1][q], vals[2][q], vals[3][q], vals[4][q], vals[5][q],
                       row.fx[j + q], rt.frac, vals[6][q], vals[7][q], vals[8][q] / 1048576.0, w, n);
    }
    vp = _mm_load_si128(reinterpret_cast<const __m128i*>(values));
  }
  // Lanes that are not refined keep S (queued lanes are finished later).
  if (refined != 0xF) {
    const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
    vp = _mm_blendv_epi8(s32, vp, _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(refined), bit), bit));
  }
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(vp, vp), _mm_setzero_si128());
  const uint32_t out4 = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(s, &out4, 4);
}

// Finishes the queued lanes of a row four at a time (the last group repeats its last lane).
AVX2_FN void FinishEdges(const RefineRow& row, uint8_t* out) {
  const EdgeLanes& q = *row.edges;
  const Plan& p = *row.plan;
  const int n = p.samples;
  alignas(32) double win[25 * 4];
  for (int first = 0; first < q.count; first += 4) {
    const int lanes = std::min(4, q.count - first);
    alignas(32) double fx[4];
    for (int l = 0; l < 4; ++l) {
      const int at = first + std::min(l, lanes - 1);
      const int j = q.j[at];
      fx[l] = row.fx[j];
      const int offset = row.base[j] + n;  // column centre - 2
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) win[(5 * r + c) * 4 + l] = row.window[r][offset + c * n];
    }
    if (lanes < 4)
      for (int l = lanes; l < 4; ++l) {
        // Padding lanes compute the last lane again from its own copies.
        const int last = first + lanes - 1;
        q.j[first + l] = q.j[last];
        q.s[first + l] = q.s[last];
        q.lo[first + l] = q.lo[last];
        q.hi[first + l] = q.hi[last];
        q.bs[first + l] = q.bs[last];
        q.t1[first + l] = q.t1[last];
        q.d[first + l] = q.d[last];
        q.gx[first + l] = q.gx[last];
        q.gy[first + l] = q.gy[last];
        q.d2[first + l] = q.d2[last];
        q.e[first + l] = q.e[last];
      }
    const __m256d value = EdgeValues(*row.params, q, first, win, _mm256_load_pd(fx), row.taps->frac);
    const __m128i v = DetailBoost(value, Load4(q.bs + first), Load4(q.lo + first), Load4(q.hi + first),
                                  _mm_set1_epi32(row.params->db));
    alignas(16) int32_t bytes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), v);
    for (int l = 0; l < lanes; ++l) out[q.j[first + l]] = static_cast<uint8_t>(bytes[l]);
  }
}

AVX2_FN void RefineAvx2(const Strip& strip, const TesselXlParams& params, const RowTerms& terms,
                        const uint8_t* const window[5], uint8_t* out, const RowStats& st) {
  const Plan& p = *strip.plan;
  const TesselXlTaps& rt = *terms.taps;
  EdgeLanes edges;
  int32_t* ints = st.edgeInts;  // sized for a strip's samples and a group
  for (int32_t** a : {&edges.j, &edges.s, &edges.lo, &edges.hi, &edges.bs}) {
    *a = ints;
    ints += strip.m + 4;
  }
  double* doubles = st.edgeDoubles;
  for (double** a : {&edges.t1, &edges.d, &edges.gx, &edges.gy, &edges.d2, &edges.e}) {
    *a = doubles;
    doubles += strip.m + 4;
  }
  RefineRow row;
  row.plan = &p;
  row.params = &params;
  row.st = &st;
  row.window = window;
  row.taps = &rt;
  for (int k = 0; k < 4; ++k) row.hb[k] = terms.mitchell[k]->hb;
  for (int k = 0; k < 6; ++k) row.hl[k] = terms.lanczos[k]->hl;
  for (int k = 0; k < 5; ++k) row.lw[k] = rt.lanczos[k];
  row.lw[5] = rt.sixthWeight;
  for (int k = 0; k < 3; ++k) {
    row.hxa[k] = terms.grad[k]->hxa;
    row.vya[k] = terms.grad[k]->vya;
    row.hxs[k] = terms.grad[k]->hxs;
    row.vys[k] = terms.grad[k]->vys;
  }
  row.fx = p.fx.data() + strip.j0;
  row.base = p.base.data() + strip.j0;
  row.edges = &edges;
  int j = 0;
  for (; j + 4 <= strip.m; j += 4) RefineGroup(row, j, 0xF, out + j);
  if (j < strip.m) {
    // The last samples: the filtered rows and statistics extend beyond them, the output row
    // may not.
    uint8_t s[4] = {0, 0, 0, 0};
    const int rest = strip.m - j;
    std::memcpy(s, out + j, rest);
    RefineGroup(row, j, (1 << rest) - 1, s);
    std::memcpy(out + j, s, rest);
  }
  FinishEdges(row, out);
}

const Kernels kAvx2 = {FilterBaseAvx2, FilterNeighboursAvx2, CombineAvx2, ThresholdsAvx2, RefineAvx2, SimdLevel::Avx2};

}  // namespace

const Kernels* Avx2Kernels() {
  return &kAvx2;
}

}  // namespace tesselxl

#else

namespace tesselxl {

const Kernels* Avx2Kernels() {
  return nullptr;
}

}  // namespace tesselxl

#endif

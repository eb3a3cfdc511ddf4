// Tessel XL's vector refinement and its thresholds, shared by the AVX2 and the AVX-512
// kernels: the steps of RefineWithStats (and of TesselXlSkinFactor) on a group of lanes at
// once, each lane following the scalar operations in their order, written once over a lane set
// (Lanes4 here: four lanes in AVX2 registers; the AVX-512 unit adds Lanes8). Lanes whose
// gradient is clear are queued and finished four at a time by the same code at both levels.
//
// Only the units of those kernels include this header, after their target pragma (its own
// includes are made before it), so that it is compiled for each unit's instruction set.
// Everything here lies in an unnamed namespace and no library template is used, so that no
// function compiled for one set can stand in for another's.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "methods/tesselxlpixel.h"
#include "methods/tesselxltiles.h"

namespace tesselxl {
namespace {

// A lane set V gives the lanes' types and the operations that have no operator. V::D holds
// V::kLanes doubles and V::I as many 32-bit integers, both vector types of the compiler, so the
// steps below use its operators lane by lane: + - * / round as the scalar operations do
// (neither unit lets the compiler fuse a multiplication and an addition), and a comparison
// gives a mask of all-ones lanes that picks with ?: (a vector of integers the size of its
// lanes).
template <class V>
using MaskOf = decltype(typename V::D{} < typename V::D{});
template <class V>
using IntMaskOf = decltype(typename V::I{} < typename V::I{});

template <class T>
inline T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
// The lesser (greater) lane by lane, as the min (max) instructions choose.
template <class T>
inline T Lesser(T a, T b) {
  return a < b ? a : b;
}
template <class T>
inline T Greater(T a, T b) {
  return a > b ? a : b;
}

// Four lanes in AVX2 registers.
struct Lanes4 {
  static constexpr int kLanes = 4;
  using D = __m256d;
  typedef int32_t I __attribute__((vector_size(16)));

  static D Sqrt(D a) { return _mm256_sqrt_pd(a); }
  static D Abs(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static int Bits(MaskOf<Lanes4> m) { return _mm256_movemask_pd(__m256d(m)); }
  // The conversions by one instruction each (the compiler's own conversions of vector types
  // take several).
  static D ToDouble(I a) { return _mm256_cvtepi32_pd(__m128i(a)); }
  static MaskOf<Lanes4> WideMask(IntMaskOf<Lanes4> m) { return MaskOf<Lanes4>(_mm256_cvtepi32_epi64(__m128i(m))); }
  static IntMaskOf<Lanes4> NarrowMask(MaskOf<Lanes4> m) {
    const __m256i lows = _mm256_permutevar8x32_epi32(__m256i(m), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return IntMaskOf<Lanes4>(_mm256_castsi256_si128(lows));
  }
  // floor(x) of doubles within the 32-bit range.
  static I FloorI(D x) { return I(_mm256_cvttpd_epi32(_mm256_floor_pd(x))); }
  // x / 255 for non-negative x: the product with 0x80808081 shifted right by 39.
  static I Div255(I x) {
    const __m256i q =
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_cvtepu32_epi64(__m128i(x)), _mm256_set1_epi64x(0x80808081LL)), 39);
    return I(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6))));
  }
  static I LoadBytes(const uint8_t* p) { return I(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(Load<int>(p)))); }
  // Red, green and blue of four pixels of n <= 4 bytes from 16 bytes.
  class Colours {
  public:
    static constexpr int kBytes = 16;
    Colours(int n, const int skin[3]) {
      for (int c = 0; c < 3; ++c) {
        alignas(16) int8_t order[16];
        for (int q = 0; q < 16; ++q) order[q] = static_cast<int8_t>(q % 4 == 0 && n <= 4 ? (q / 4) * n + skin[c] : -1);
        m_pick[c] = Load<__m128i>(order);
      }
    }
    void Pick(const uint8_t* px, I& r, I& g, I& b) const {
      const __m128i bytes = Load<__m128i>(px);
      r = I(_mm_shuffle_epi8(bytes, m_pick[0]));
      g = I(_mm_shuffle_epi8(bytes, m_pick[1]));
      b = I(_mm_shuffle_epi8(bytes, m_pick[2]));
    }

  private:
    __m128i m_pick[3];
  };
  // Stores four per-pixel values for the n samples of each pixel.
  static void StorePerSample(double* out, D v, int n) {
    if (n == 3) {
      Store(out, _mm256_permute4x64_pd(v, 0x40));      // 0 0 0 1
      Store(out + 4, _mm256_permute4x64_pd(v, 0xA5));  // 1 1 2 2
      Store(out + 8, _mm256_permute4x64_pd(v, 0xFE));  // 2 3 3 3
    } else if (n == 4) {
      Store(out, _mm256_permute4x64_pd(v, 0x00));
      Store(out + 4, _mm256_permute4x64_pd(v, 0x55));
      Store(out + 8, _mm256_permute4x64_pd(v, 0xAA));
      Store(out + 12, _mm256_permute4x64_pd(v, 0xFF));
    } else {
      for (int q = 0; q < kLanes; ++q)
        for (int ch = 0; ch < n; ++ch) out[q * n + ch] = v[q];
    }
  }
  // Lanes of 0 … 255 as bytes.
  static void StoreBytes(uint8_t* p, I x) {
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(__m128i(x), __m128i(x)), _mm_setzero_si128());
    Store(p, _mm_cvtsi128_si32(bytes));
  }
};

// The lanes whose bit is set in `bits`, as a mask of V's integer lanes.
template <class V>
inline IntMaskOf<V> LanesOfBits(int bits) {
  alignas(64) int32_t lanes[V::kLanes];
  for (int l = 0; l < V::kLanes; ++l) lanes[l] = 1 << l;
  return (Load<typename V::I>(lanes) & bits) != 0;
}

// One of the row's vertical sums for samples j … j + lanes - 1: Σ w[k] rows[k][j].
template <class V, int N>
inline typename V::I Sum(const int32_t* const (&rows)[N], const int32_t* w, int j) {
  using I = typename V::I;
  I acc = Load<I>(rows[0] + j) * w[0];
  for (int k = 1; k < N; ++k) acc += Load<I>(rows[k] + j) * w[k];
  return acc;
}

// Below the high threshold the estimate leans toward S:
// e = gp e + (1 - gp) S with gp = min(1, (d - t1) / (t2 - t1)).
template <class V>
inline typename V::D LeanTowardBase(typename V::D e, typename V::D base, typename V::D d, typename V::D t1,
                                    typename V::D t2) {
  const MaskOf<V> low = d < t2;
  if (!V::Bits(low)) return e;
  const typename V::D one = typename V::D{} + 1.0;
  const typename V::D gp = Lesser((d - t1) / (t2 - t1), one);
  return low ? gp * e + (one - gp) * base : e;
}

// Outside the envelope the value is pulled toward the bound it crossed: mk bound + (1 - mk) e
// with mk = min(1, d < 64 ? 0.8 d / 64 : 0.8 + 0.2 (d - 64) / 192). (Dividing by 64 is exact as
// a multiplication; the division by 192 is only made when some lane needs it.)
template <class V>
inline typename V::D PullToBound(typename V::D e, typename V::D lo, typename V::D hi, typename V::D d, MaskOf<V> above,
                                 MaskOf<V> outside) {
  using D = typename V::D;
  const D zero{};
  const MaskOf<V> steep = d >= zero + 64;
  D mk = (zero + 0.8) * d * (1.0 / 64);
  if (V::Bits(steep & outside)) mk = steep ? zero + 0.8 + (zero + 0.2) * (d - 64) / 192 : mk;
  mk = Lesser(mk, zero + 1.0);
  return mk * (above ? hi : lo) + (1.0 - mk) * e;
}

// The detail boost of the value: the output bytes as 32-bit lanes.
template <class V>
inline typename V::I DetailBoost(typename V::D value, typename V::I bs, typename V::I lo32, typename V::I hi32,
                                 int32_t db) {
  using I = typename V::I;
  const I zero{};
  const I v = Greater(Lesser(V::FloorI(value + 0.5), zero + 255), zero);
  const I c = Greater(Lesser((((v << 10) - (bs >> 10)) * db >> 17) + 256, zero + 511), zero);
  const I a = v * (v + c);
  const I b = c * v * v;
  // Integer quotients of non-negative values; by 65025 = 255² as two divisions by 255.
  I vp = V::Div255(a) - V::Div255(V::Div255(b));
  // Overshoot beyond the envelope is cut to a tenth.
  const I down = lo32 - ((lo32 - vp) * 25 >> 8);
  const I up = hi32 + ((vp - hi32) * 25 >> 8);
  vp = vp < lo32 ? down : (vp > hi32 ? up : vp);
  return Greater(Lesser(vp, zero + 255), zero);
}

// Quadratic B-spline of a non-negative distance, both branches evaluated and chosen per lane.
template <class D>
inline D QuadBSpline(D d) {
  const D e = 1.5 - d;
  return d < 0.5 ? 0.75 - d * d : (d < 1.5 ? e * e / 2.0 : D{});
}

// The low contrast threshold 8 A + t1Extra of every sample, with the skin factor A of V::kLanes
// pixels at a time for pixels of up to 4 bytes, as TesselXlSkinFactor computes it.
template <class V>
inline void Thresholds(const Strip& strip, const TesselXlParams& params, const uint8_t* out, const RowStats& st) {
  using D = typename V::D;
  using I = typename V::I;
  constexpr int kLanes = V::kLanes;
  const Plan& p = *strip.plan;
  const int n = p.samples;
  const int pixels = strip.m / n;
  const D plain = D{} + (8 * 1.0 + params.t1Extra);
  int i = 0;
  if (p.skin[0] < 0)
    for (; i + kLanes <= pixels; i += kLanes) V::StorePerSample(st.t1 + i * n, plain, n);
  const typename V::Colours colours(n, p.skin);
  for (; p.skin[0] >= 0 && n <= 4 && i * n + V::Colours::kBytes <= strip.m; i += kLanes) {
    I r, g, b;
    colours.Pick(out + i * n, r, g, b);
    const I sum = r + g + b;
    const MaskOf<V> inRange = V::WideMask((sum >= 130) & (sum <= 750));
    if (V::Bits(inRange) == 0) {
      V::StorePerSample(st.t1 + i * n, plain, n);
      continue;
    }
    const D sd = V::ToDouble(sum);
    const D rd = V::ToDouble(r), bd = V::ToDouble(b);
    // A quick test without divisions: with H = R - 0.42 S and K = B - 0.26 S,
    // t = (H² + 1.94 H K + K²) / (0.05 S)² / (2 x 0.05909997). Where t lies clearly beyond
    // 1.5 (the margin is far above the rounding of either form) the spline is 0 and the
    // factor exactly 1.
    {
      const D hh = rd - 0.42 * sd;
      const D kk = bd - 0.26 * sd;
      const D s5 = 0.05 * sd;
      const MaskOf<V> near = inRange & (hh * hh + 1.94 * hh * kk + kk * kk <= s5 * s5 * (1.5 * 2 * 0.05909997 * 1.001));
      if (V::Bits(near) == 0) {
        V::StorePerSample(st.t1 + i * n, plain, n);
        continue;
      }
    }
    const D h = (rd / sd - 0.42) / 0.05;
    const D k = (bd / sd - 0.26) / 0.05;
    const D t = (h * h + 1.94 * h * k + k * k) * 0.5 / 0.05909997;
    const D a = inRange ? 1.0 + 2.0 * QuadBSpline(t) / 0.75 : D{} + 1.0;
    V::StorePerSample(st.t1 + i * n, 8.0 * a + params.t1Extra, n);
  }
  for (; i < pixels; ++i) {
    const uint8_t* px = out + i * n;
    const double a = p.skin[0] >= 0 ? TesselXlSkinFactor(px[p.skin[0]], px[p.skin[1]], px[p.skin[2]]) : 1.0;
    for (int ch = 0; ch < n; ++ch) st.t1[i * n + ch] = 8 * a + params.t1Extra;
  }
}

// std::round (halves away from zero) of small values: x minus its truncation is exact.
inline __m256d RoundHalfAway(__m256d x) {
  const __m256d t = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d f = _mm256_sub_pd(x, t);
  const __m256d one = _mm256_set1_pd(1.0);
  return _mm256_sub_pd(_mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(0.5), _CMP_GE_OQ), one)),
                       _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one));
}

// Quadratic B-spline interpolation of each lane's 5 x 5 neighbourhood at (col, row), over the
// 3 x 3 samples around the rounded point. `win` holds the four neighbourhoods interleaved:
// sample (r, c) of lane q at win[(5 r + c) x 4 + q].
inline __m256d QuadSample4(const double* win, __m256d col, __m256d row) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d cx = RoundHalfAway(col), cy = RoundHalfAway(row);
  __m256d wx[3], wy[3];
  for (int o = 0; o < 3; ++o) {
    const __m256d off = _mm256_set1_pd(o);
    wx[o] = QuadBSpline(_mm256_andnot_pd(signBit, _mm256_sub_pd(col, _mm256_sub_pd(_mm256_add_pd(cx, off), one))));
    wy[o] = QuadBSpline(_mm256_andnot_pd(signBit, _mm256_sub_pd(row, _mm256_sub_pd(_mm256_add_pd(cy, off), one))));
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
inline __m256d EdgeValues(const TesselXlParams& pr, const EdgeLanes& q, int first, const double* win, __m256d fx,
                          double fy) {
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d gx = _mm256_loadu_pd(q.gx + first), gy = _mm256_loadu_pd(q.gy + first);
  const __m256d d2 = _mm256_loadu_pd(q.d2 + first), d = _mm256_loadu_pd(q.d + first);
  const __m256d t1 = _mm256_loadu_pd(q.t1 + first);
  const Lanes4::I lo32 = Load<Lanes4::I>(q.lo + first), hi32 = Load<Lanes4::I>(q.hi + first);
  const __m256d lo = Lanes4::ToDouble(lo32), hi = Lanes4::ToDouble(hi32);
  const __m256d base = Lanes4::ToDouble(Load<Lanes4::I>(q.s + first));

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
  __m256d e = LeanTowardBase<Lanes4>(_mm256_loadu_pd(q.e + first), base, d, t1, _mm256_set1_pd(pr.t2));
  const __m256d ratio = _mm256_div_pd(d2, d);
  f = _mm256_mul_pd(f, _mm256_mul_pd(ratio, ratio));  // f > 0 on every queued lane
  e = _mm256_blendv_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, f), e), _mm256_mul_pd(f, m)), m,
                       _mm256_cmp_pd(f, one, _CMP_GE_OQ));

  // The envelope with its knee, and inside it the S-curve.
  const MaskOf<Lanes4> above = e > hi;
  const MaskOf<Lanes4> outside = above | (e < lo);
  const __m256d pulled = PullToBound<Lanes4>(e, lo, hi, d, above, outside);
  const __m256d span = Lanes4::ToDouble(hi32 - lo32);
  const __m256d k = _mm256_set1_pd(pr.k);
  const __m256d strength = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(f, k), zero), k);
  __m256d t = _mm256_div_pd(_mm256_sub_pd(e, lo), span);
  const int curved = Lanes4::Bits(~outside & (strength != zero));
  if (curved) {
    alignas(32) double tt[4], ss[4];
    _mm256_store_pd(tt, t);
    _mm256_store_pd(ss, strength);
    for (int l = 0; l < 4; ++l)
      if (curved >> l & 1) tt[l] = EdgeCurve(tt[l], ss[l]);
    t = _mm256_load_pd(tt);
  }
  const __m256d inside = _mm256_add_pd(lo, _mm256_mul_pd(span, t));
  return outside ? pulled : inside;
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

// Samples j … j + V::kLanes - 1 of the refinement (the lanes in `valid`), in place in `s`,
// which holds their bases S. The vertical sums are computed only when some lane does not keep
// S. Lanes with a clear gradient are queued for FinishEdges; with a negative edge boost, lanes
// that need the S-curve go to the scalar refinement; the others follow the same steps with
// f = 0.
template <class V>
__attribute__((always_inline)) inline void RefineGroup(const RefineRow& row, int j, int valid, uint8_t* s) {
  using D = typename V::D;
  using I = typename V::I;
  using M = MaskOf<V>;
  constexpr int kLanes = V::kLanes;
  const Plan& p = *row.plan;
  const TesselXlParams& params = *row.params;
  const RowStats& st = *row.st;
  const TesselXlTaps& rt = *row.taps;
  const int n = p.samples;
  const double scale = 1.0 / 1048576.0;
  const D e0 = D{} + params.e0;
  int refined = valid;  // lanes of channels that are refined
  if (p.refineChannels < n)
    for (int q = 0; q < kLanes; ++q)
      if ((j + q) % n >= p.refineChannels) refined &= ~(1 << q);

  const I s32 = V::LoadBytes(s);
  const I lo32 = Load<I>(st.lo + j), hi32 = Load<I>(st.hi + j);
  const D base = V::ToDouble(s32);
  const D lo = V::ToDouble(lo32), hi = V::ToDouble(hi32);
  const D t1 = Load<D>(st.t1 + j);
  const D span = V::ToDouble(hi32 - lo32);
  const M flat = span <= t1;
  if ((~V::Bits(flat) & refined) == 0) return;  // every lane keeps S

  const I bs = Sum<V>(row.hb, rt.bspline, j);
  const I gxa32 = Sum<V>(row.hxa, rt.quad, j), gya32 = Sum<V>(row.vya, rt.quad, j);
  const D gxa = V::ToDouble(gxa32), gya = V::ToDouble(gya32);
  const D d = V::Sqrt(gxa * gxa + gya * gya) * scale;
  const M refine = ~flat & (d > t1);
  const int refineMask = V::Bits(refine) & refined;
  int edges = 0, curve = 0;
  D value = base;
  I l32{}, gxs32{}, gys32{};
  if (refineMask) {
    l32 = Sum<V>(row.hl, row.lw, j);
    const D e = V::ToDouble(l32) * scale;
    const M candidate = refine & (d > e0);
    if (V::Bits(candidate) & refined) {
      gxs32 = Sum<V>(row.hxs, rt.quad, j);
      gys32 = Sum<V>(row.vys, rt.quad, j);
      const D gx = V::ToDouble(gxs32) * scale;
      const D gy = -(V::ToDouble(gys32) * scale);
      const D d2 = V::Sqrt(gx * gx + gy * gy);
      const D l1 = V::Abs(gx) + V::Abs(gy);
      edges = V::Bits(candidate & (l1 > e0) & (d2 > e0)) & refined;
      if (edges) {
        alignas(64) double vals[6][kLanes];
        alignas(64) int32_t ints[4][kLanes];
        const D dv[6] = {t1, d, gx, gy, d2, e};
        for (int k = 0; k < 6; ++k) Store(vals[k], dv[k]);
        const I iv[4] = {s32, lo32, hi32, bs};
        for (int k = 0; k < 4; ++k) Store(ints[k], iv[k]);
        EdgeLanes& q = *row.edges;
        for (int l = 0; l < kLanes; ++l) {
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
      const D leaned = LeanTowardBase<V>(e, base, d, t1, D{} + params.t2);
      const M above = leaned > hi;
      const M outside = above | (leaned < lo);
      const D pulled = PullToBound<V>(leaned, lo, hi, d, above, outside);
      // Inside: the position within the envelope, unchanged at strength 0.
      const D t = (leaned - lo) / span;
      const D inside = lo + span * t;
      value = refine ? (outside ? pulled : inside) : base;
      // With a negative edge boost the curve bends every value inside the envelope.
      if (params.k < 0) curve = refineMask & ~edges & ~V::Bits(outside);
    }
  }
  I vp = DetailBoost<V>(value, bs, lo32, hi32, params.db);
  vp = V::NarrowMask(flat) ? s32 : vp;
  if (curve) {
    alignas(64) int32_t values[kLanes];
    Store(values, vp);
    alignas(64) int32_t vals[9][kLanes];
    const I all[9] = {lo32, hi32, gxa32, gya32, gxs32, gys32, s32, bs, l32};
    for (int k = 0; k < 9; ++k) Store(vals[k], all[k]);
    for (int q = 0; q < kLanes; ++q) {
      if (!(curve >> q & 1)) continue;
      const uint8_t* w[5];
      for (int r = 0; r < 5; ++r) w[r] = row.window[r] + row.base[j + q] + n;
      values[q] =
          RefineSample(params, st.t1[j + q], vals[0][q], vals[1][q], vals[2][q], vals[3][q], vals[4][q], vals[5][q],
                       row.fx[j + q], rt.frac, vals[6][q], vals[7][q], vals[8][q] / 1048576.0, w, n);
    }
    vp = Load<I>(values);
  }
  // Lanes that are not refined keep S (queued lanes are finished later).
  if (refined != (1 << kLanes) - 1) vp = LanesOfBits<V>(refined) ? vp : s32;
  V::StoreBytes(s, vp);
}

// Finishes the queued lanes of a row four at a time (the last group repeats its last lane).
inline void FinishEdges(const RefineRow& row, uint8_t* out) {
  const EdgeLanes& q = *row.edges;
  const Plan& p = *row.plan;
  const int n = p.samples;
  alignas(32) double win[25 * 4];
  for (int first = 0; first < q.count; first += 4) {
    const int lanes = q.count - first < 4 ? q.count - first : 4;
    alignas(32) double fx[4];
    for (int l = 0; l < 4; ++l) {
      const int at = first + (l < lanes ? l : lanes - 1);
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
    const Lanes4::I v = DetailBoost<Lanes4>(value, Load<Lanes4::I>(q.bs + first), Load<Lanes4::I>(q.lo + first),
                                            Load<Lanes4::I>(q.hi + first), row.params->db);
    alignas(16) int32_t bytes[4];
    Store(bytes, v);
    for (int l = 0; l < lanes; ++l) out[q.j[first + l]] = static_cast<uint8_t>(bytes[l]);
  }
}

// The refinement of a strip's output row, V::kLanes samples at a time.
template <class V>
inline void Refine(const Strip& strip, const TesselXlParams& params, const RowTerms& terms,
                   const uint8_t* const window[5], uint8_t* out, const RowStats& st) {
  constexpr int kLanes = V::kLanes;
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
  for (; j + kLanes <= strip.m; j += kLanes) RefineGroup<V>(row, j, (1 << kLanes) - 1, out + j);
  if (j < strip.m) {
    // The last samples: the filtered rows and statistics extend beyond them (a strip's
    // capacity is a multiple of every group size), the output row may not.
    uint8_t s[kLanes] = {};
    const int rest = strip.m - j;
    std::memcpy(s, out + j, rest);
    RefineGroup<V>(row, j, (1 << rest) - 1, s);
    std::memcpy(out + j, s, rest);
  }
  FinishEdges(row, out);
}

}  // namespace
}  // namespace tesselxl

// Tessel XL's kernels for processors with AVX-512 (F, BW, VL, DQ, VBMI) and VNNI. Only this
// unit is compiled for them (the pragma below, after every include but the refinement's, which
// is written for it); the run takes them only at the AVX-512 level (ChooseKernels,
// util/simdlevel.h). Everything here has internal linkage but the table's entry and uses no
// library templates, so no function compiled for AVX-512 can stand in for another. The loops
// of tesselxlgeneric.h are inlined here and compiled for AVX-512 with the rest.
//
// The filters work on sixteen samples at a time. A group's taps lie within a few bytes of each
// other, so instead of gathering them one byte permutation per tap picks them out of one
// 64-byte load of the source span (a gather where a group's taps are spread wider, as in a
// reduction), and each weighted tap is one 16-bit multiply-add with accumulation: the taps and
// differences fit 16 bits, and the weights are zero-extended so that the upper halves add 0.
// The sums are the plain code's integers, so the bytes are the same. The neighbourhood minima
// and maxima of filterNeighbours are taken 64 bytes at a time, and the combination makes one
// pass over a row's samples. The refinement and the thresholds are the AVX2 level's
// (tesselxlrefine.h) on eight lanes.
//
// AVX-512 brings the fused multiply-add, which rounds once where the plain code rounds twice:
// the unit forbids the compiler to contract a multiplication and an addition into one, so the
// floating-point steps round exactly as the plain code's do.
#include "methods/tesselxltiles.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics (the "undefined"
// registers of unmasked forms); the warning points into the intrinsics header, so it is switched
// off before that header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "methods/tesselxlgeneric.h"

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,avx512vbmi")
#pragma GCC optimize("fp-contract=off")

#include "methods/tesselxlrefine.h"

namespace tesselxl {
namespace {

constexpr int kLanes = 16;

// Sixteen 16-bit weights zero-extended to 32 bits.
inline __m512i Weights16(const int16_t* w) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
}

// acc + x w per 32-bit lane, for x that fits 16 bits signed and w from Weights16.
inline __m512i MulAdd(__m512i acc, __m512i x, __m512i w) {
  return _mm512_dpwssd_epi32(acc, x, w);
}

// A group's taps (bytes, or the signed 16-bit vertical differences) at offsets `at` (one per
// 32-bit lane, counted in taps) from the group's first, in the low half of each lane: out of
// one 64-byte load when the group's taps lie within `reach` taps of it, else gathered. What the
// high half holds (0 from the permutation, the sign of a gathered difference) does not matter:
// the multiply-adds weight it by 0.
template <typename T>
class TapWindow {
public:
  TapWindow(const T* first, int reach) : m_first(first), m_near(reach <= int(64 / sizeof(T))) {
    if (m_near) m_window = _mm512_loadu_si512(first);
  }
  __m512i At(__m512i at) const {
    // The permutations read the low byte (word) of each index lane; the mask keeps the low
    // byte (word) of each result lane and clears the others.
    if (sizeof(T) == 1) {
      if (m_near) return _mm512_maskz_permutexvar_epi8(0x1111111111111111ULL, at, m_window);
      return _mm512_and_si512(_mm512_i32gather_epi32(at, m_first, 1), _mm512_set1_epi32(0xFF));
    }
    if (m_near) return _mm512_maskz_permutexvar_epi16(0x55555555u, at, m_window);
    return _mm512_i32gather_epi32(at, m_first, 2);
  }

private:
  const T* m_first;
  bool m_near;
  __m512i m_window{};
};

// Where the taps 0 of the group of samples j … j + 15 lie: from `first` (the group's lowest
// tap 0) to first + spread, and each lane's offset from `first`. A group may begin and end
// inside a pixel, and the samples of a pixel lie in channel order above its tap 0 column, so
// the group's first and last lanes need not hold its lowest and highest tap.
struct GroupTaps {
  int first, spread;
  __m512i rel;
  GroupTaps(const Strip& strip, int j) {
    const int n = strip.plan->samples;
    const int* base = strip.plan->base.data() + strip.j0;
    first = base[j] - (strip.j0 + j) % n;
    spread = base[j + kLanes - 1] - (strip.j0 + j + kLanes - 1) % n + n - 1 - first;
    rel = _mm512_sub_epi32(_mm512_loadu_si512(base + j), _mm512_set1_epi32(first));
  }
};

void FilterBaseAvx512(const Strip& strip, const uint8_t* line, uint8_t* scratch, const FilteredRow& out) {
  // The windows and gathers read beyond the span: copy it into padded scratch.
  generic::CopySpan(strip, line, scratch, 64);
  const Plan& p = *strip.plan;
  const int* base = p.base.data() + strip.j0;
  const int n = p.samples;
  int j = 0;
  for (; j + kLanes <= strip.m; j += kLanes) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    const GroupTaps g(strip, j);
    const TapWindow<uint8_t> taps(scratch + (g.first - strip.spanBegin), g.spread + 6 * n + 1);
    __m512i v[7];
    for (int k = 0; k < 7; ++k) v[k] = taps.At(_mm512_add_epi32(g.rel, _mm512_set1_epi32(k * n)));
    __m512i hm = _mm512_setzero_si512(), hb = hm, hl = hm, hxa = hm, hxs = hm;
    for (int k = 0; k < 5; ++k) {
      hm = MulAdd(hm, v[k + 1], Weights16(&p.wm[k][J]));
      hb = MulAdd(hb, v[k + 1], Weights16(&p.wb[k][J]));
    }
    for (int k = 0; k < 7; ++k) hl = MulAdd(hl, v[k], Weights16(&p.wl[k][J]));
    for (int k = 0; k < 3; ++k) {
      const __m512i q = Weights16(&p.wq[k][J]);
      const __m512i d = _mm512_sub_epi32(v[k + 3], v[k + 1]);
      hxa = MulAdd(hxa, _mm512_abs_epi32(d), q);
      hxs = MulAdd(hxs, d, q);
    }
    _mm512_storeu_si512(out.hm + j, hm);
    _mm512_storeu_si512(out.hb + j, hb);
    _mm512_storeu_si512(out.hl + j, hl);
    _mm512_storeu_si512(out.hxa + j, hxa);
    _mm512_storeu_si512(out.hxs + j, hxs);
  }
  for (; j < strip.m; ++j) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    generic::FilterBaseSample(p, J, scratch + (base[j] - strip.spanBegin), n, out, j);
  }
}

// (1 - ax) m0 + ax m1 for eight samples.
inline __m512d BlendX(__m512d ax, __m256i m0, __m256i m1) {
  const __m512d rest = _mm512_sub_pd(_mm512_set1_pd(1.0), ax);
  return _mm512_add_pd(_mm512_mul_pd(rest, _mm512_cvtepi32_pd(m0)), _mm512_mul_pd(ax, _mm512_cvtepi32_pd(m1)));
}

// The same for sixteen samples into out: ax of the first eight in a0, of the others in a1.
inline void BlendX16(double* out, __m512d a0, __m512d a1, __m512i m0, __m512i m1) {
  _mm512_storeu_pd(out, BlendX(a0, _mm512_castsi512_si256(m0), _mm512_castsi512_si256(m1)));
  _mm512_storeu_pd(out + 8, BlendX(a1, _mm512_extracti64x4_epi64(m0, 1), _mm512_extracti64x4_epi64(m1, 1)));
}

// The spans of NeighbourSpans from rows a (above), b and c (below), 64 bytes at a time (the
// last step masked): as generic::SpanMinMax.
void SpanMinMax(const uint8_t* a, const uint8_t* b, const uint8_t* c, int len, int n, const NeighbourSpans& s) {
  for (int i = 0; i < len; i += 64) {
    const __mmask64 k = len - i >= 64 ? ~__mmask64(0) : (__mmask64(1) << (len - i)) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(k, a + i), y = _mm512_maskz_loadu_epi8(k, b + i);
    const __m512i z = _mm512_maskz_loadu_epi8(k, c + i);
    _mm512_mask_storeu_epi8(s.vmin + i, k, _mm512_min_epu8(_mm512_min_epu8(x, y), z));
    _mm512_mask_storeu_epi8(s.vmax + i, k, _mm512_max_epu8(_mm512_max_epu8(x, y), z));
    // The halves by name: an extraction's index must be a constant even where loops are not unrolled.
    const __m256i xHalves[2] = {_mm512_castsi512_si256(x), _mm512_extracti64x4_epi64(x, 1)};
    const __m256i zHalves[2] = {_mm512_castsi512_si256(z), _mm512_extracti64x4_epi64(z, 1)};
    for (int h = 0; h < 2; ++h) {
      const __m512i above = _mm512_cvtepu8_epi16(xHalves[h]);
      const __m512i below = _mm512_cvtepu8_epi16(zHalves[h]);
      _mm512_mask_storeu_epi16(s.vd + i + 32 * h, __mmask32(k >> (32 * h)), _mm512_sub_epi16(below, above));
    }
  }
  const int end = len - n;
  for (int i = n; i < end; i += 64) {
    const __mmask64 k = end - i >= 64 ? ~__mmask64(0) : (__mmask64(1) << (end - i)) - 1;
    const __m512i lo = _mm512_min_epu8(
        _mm512_min_epu8(_mm512_maskz_loadu_epi8(k, s.vmin + i - n), _mm512_maskz_loadu_epi8(k, s.vmin + i)),
        _mm512_maskz_loadu_epi8(k, s.vmin + i + n));
    const __m512i hi = _mm512_max_epu8(
        _mm512_max_epu8(_mm512_maskz_loadu_epi8(k, s.vmax + i - n), _mm512_maskz_loadu_epi8(k, s.vmax + i)),
        _mm512_maskz_loadu_epi8(k, s.vmax + i + n));
    _mm512_mask_storeu_epi8(s.hmin + i, k, lo);
    _mm512_mask_storeu_epi8(s.hmax + i, k, hi);
  }
}

void FilterNeighboursAvx512(const Strip& strip, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                            uint8_t* scratch, const FilteredRow& out) {
  const Plan& p = *strip.plan;
  const int n = p.samples;
  const int len = strip.spanEnd - strip.spanBegin;
  const NeighbourSpans spans(scratch, len);
  SpanMinMax(above + strip.spanBegin, line + strip.spanBegin, below + strip.spanBegin, len, n, spans);
  const int* base = p.base.data() + strip.j0;
  const int* side = p.side.data() + strip.j0;
  const __m512i three = _mm512_set1_epi32(3 * n);
  const __m512d signBit = _mm512_set1_pd(-0.0);
  int j = 0;
  for (; j + kLanes <= strip.m; j += kLanes) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    const GroupTaps g(strip, j);
    const int first = g.first - strip.spanBegin;
    // The envelope reads columns centre and centre ± 1, the differences taps 2 … 4.
    const int reach = g.spread + 4 * n + 1;
    const __m512i centre = _mm512_add_epi32(g.rel, three);
    const __m512i beside = _mm512_add_epi32(centre, _mm512_loadu_si512(side + j));
    const __m512d x0 = _mm512_andnot_pd(signBit, _mm512_loadu_pd(&p.fx[J]));
    const __m512d x1 = _mm512_andnot_pd(signBit, _mm512_loadu_pd(&p.fx[J + 8]));
    const TapWindow<uint8_t> lows(spans.hmin + first, reach), highs(spans.hmax + first, reach);
    BlendX16(out.envLo + j, x0, x1, lows.At(centre), lows.At(beside));
    BlendX16(out.envHi + j, x0, x1, highs.At(centre), highs.At(beside));
    const TapWindow<int16_t> vd(spans.vd + first, reach);
    __m512i vya = _mm512_setzero_si512(), vys = vya;
    for (int k = 0; k < 3; ++k) {
      const __m512i q = Weights16(&p.wq[k][J]);
      const __m512i d = vd.At(_mm512_add_epi32(g.rel, _mm512_set1_epi32((k + 2) * n)));
      vya = MulAdd(vya, _mm512_abs_epi16(d), q);
      vys = MulAdd(vys, d, q);
    }
    _mm512_storeu_si512(out.vya + j, vya);
    _mm512_storeu_si512(out.vys + j, vys);
  }
  for (; j < strip.m; ++j) {
    const size_t J = static_cast<size_t>(strip.j0) + j;
    generic::FilterNeighboursSample(p, J, spans, base[j] - strip.spanBegin, n, out, j);
  }
}

// Envelope bounds floor(x0 (1 - ay) + x1 ay + 0.5) of eight samples (the lanes in k).
inline __m256i Bounds8(__mmask8 k, const double* x0, const double* x1, __m512d y, __m512d y1) {
  const __m512d v = _mm512_add_pd(
      _mm512_add_pd(_mm512_mul_pd(_mm512_maskz_loadu_pd(k, x0), y1), _mm512_mul_pd(_mm512_maskz_loadu_pd(k, x1), y)),
      _mm512_set1_pd(0.5));
  return _mm512_cvttpd_epi32(_mm512_roundscale_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// The combination in one pass over the samples, sixteen at a time (the last step masked): S
// straight to the output, then both bounds.
void CombineAvx512(const Strip& strip, const RowTerms& terms, uint8_t* out, const RowStats& st) {
  const TesselXlTaps& rt = *terms.taps;
  const double ay = std::fabs(rt.frac);
  const __m512d y = _mm512_set1_pd(ay), y1 = _mm512_sub_pd(_mm512_set1_pd(1.0), y);
  const FilteredRow& near = *terms.env[0];
  const FilteredRow& far = *terms.env[1];
  for (int j = 0; j < strip.m; j += kLanes) {
    const __mmask16 k = strip.m - j >= kLanes ? __mmask16(0xFFFF) : __mmask16((1u << (strip.m - j)) - 1);
    __m512i sum = _mm512_setzero_si512();
    for (int r = 0; r < 4; ++r)
      sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(_mm512_set1_epi32(rt.mitchell[r]),
                                                     _mm512_maskz_loadu_epi32(k, terms.mitchell[r]->hm + j)));
    // generic::BaseByte: a negative sum truncates to 0 or below, which gives 0 either way.
    const __m512i base =
        _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(sum, 20), _mm512_setzero_si512()), _mm512_set1_epi32(255));
    _mm_mask_storeu_epi8(out + j, k, _mm512_cvtepi32_epi8(base));
    const __mmask8 k0 = __mmask8(k), k1 = __mmask8(k >> 8);
    const __m512i lo = _mm512_inserti64x4(_mm512_castsi256_si512(Bounds8(k0, near.envLo + j, far.envLo + j, y, y1)),
                                          Bounds8(k1, near.envLo + j + 8, far.envLo + j + 8, y, y1), 1);
    const __m512i hi = _mm512_inserti64x4(_mm512_castsi256_si512(Bounds8(k0, near.envHi + j, far.envHi + j, y, y1)),
                                          Bounds8(k1, near.envHi + j + 8, far.envHi + j + 8, y, y1), 1);
    _mm512_mask_storeu_epi32(st.lo + j, k, lo);
    _mm512_mask_storeu_epi32(st.hi + j, k, hi);
  }
}

// Eight lanes for the refinement (see Lanes4): doubles in a 512-bit register, 32-bit integers
// in a 256-bit one.
struct Lanes8 {
  static constexpr int kLanes = 8;
  using D = __m512d;
  typedef int32_t I __attribute__((vector_size(32)));

  static D Sqrt(D a) { return _mm512_sqrt_pd(a); }
  static D Abs(D a) { return _mm512_abs_pd(a); }
  static int Bits(MaskOf<Lanes8> m) { return _mm512_movepi64_mask(__m512i(m)); }
  static D ToDouble(I a) { return _mm512_cvtepi32_pd(__m256i(a)); }
  static MaskOf<Lanes8> WideMask(IntMaskOf<Lanes8> m) { return MaskOf<Lanes8>(_mm512_cvtepi32_epi64(__m256i(m))); }
  static IntMaskOf<Lanes8> NarrowMask(MaskOf<Lanes8> m) { return IntMaskOf<Lanes8>(_mm512_cvtepi64_epi32(__m512i(m))); }
  static I FloorI(D x) {
    return I(_mm512_cvttpd_epi32(_mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)));
  }
  // x / 255 for non-negative x, as Lanes4::Div255 (the quotients narrowed by one instruction).
  static I Div255(I x) {
    const __m512i wide = _mm512_mul_epu32(_mm512_cvtepu32_epi64(__m256i(x)), _mm512_set1_epi64(0x80808081LL));
    return I(_mm512_cvtepi64_epi32(_mm512_srli_epi64(wide, 39)));
  }
  static I LoadBytes(const uint8_t* p) {
    return I(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static void StoreBytes(uint8_t* p, I x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_cvtepi32_epi8(__m256i(x)));
  }
  // Red, green and blue of eight pixels of n <= 4 bytes from 32 bytes, by byte permutations
  // that keep the low byte of each lane.
  class Colours {
  public:
    static constexpr int kBytes = 32;
    Colours(int n, const int skin[3]) {
      for (int c = 0; c < 3; ++c)
        m_pick[c] = _mm256_add_epi32(_mm256_mullo_epi32(Lanes(), _mm256_set1_epi32(n)), _mm256_set1_epi32(skin[c]));
    }
    void Pick(const uint8_t* px, I& r, I& g, I& b) const {
      const __m256i bytes = Load<__m256i>(px);
      r = I(_mm256_maskz_permutexvar_epi8(0x11111111u, m_pick[0], bytes));
      g = I(_mm256_maskz_permutexvar_epi8(0x11111111u, m_pick[1], bytes));
      b = I(_mm256_maskz_permutexvar_epi8(0x11111111u, m_pick[2], bytes));
    }

  private:
    static __m256i Lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    __m256i m_pick[3];
  };
  // Stores eight per-pixel values for the n samples of each pixel: vector c of the output
  // holds values (8 c + l) / n, l = 0 … 7.
  static void StorePerSample(double* out, D v, int n) {
    alignas(64) static const int64_t kFrom3[3][8] = {
        {0, 0, 0, 1, 1, 1, 2, 2}, {2, 3, 3, 3, 4, 4, 4, 5}, {5, 5, 6, 6, 6, 7, 7, 7}};
    alignas(64) static const int64_t kFrom4[4][8] = {
        {0, 0, 0, 0, 1, 1, 1, 1}, {2, 2, 2, 2, 3, 3, 3, 3}, {4, 4, 4, 4, 5, 5, 5, 5}, {6, 6, 6, 6, 7, 7, 7, 7}};
    if (n == 3 || n == 4) {
      for (int c = 0; c < n; ++c)
        Store(out + 8 * c, _mm512_permutexvar_pd(Load<__m512i>(n == 3 ? kFrom3[c] : kFrom4[c]), v));
    } else {
      for (int q = 0; q < kLanes; ++q)
        for (int ch = 0; ch < n; ++ch) out[q * n + ch] = v[q];
    }
  }
};

void ThresholdsAvx512(const Strip& strip, const TesselXlParams& params, const uint8_t* out, const RowStats& st) {
  Thresholds<Lanes8>(strip, params, out, st);
}

void RefineAvx512(const Strip& strip, const TesselXlParams& params, const RowTerms& terms,
                  const uint8_t* const window[5], uint8_t* out, const RowStats& st) {
  Refine<Lanes8>(strip, params, terms, window, out, st);
}

}  // namespace
}  // namespace tesselxl

#pragma GCC pop_options

#endif

namespace tesselxl {

const Kernels* Avx512Kernels() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const Kernels kAvx512 = {FilterBaseAvx512, FilterNeighboursAvx512, CombineAvx512,
                                  ThresholdsAvx512, RefineAvx512,           SimdLevel::Avx512};
  return &kAvx512;
#else
  return nullptr;
#endif
}

}  // namespace tesselxl

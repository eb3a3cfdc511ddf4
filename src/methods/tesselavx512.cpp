// The Tessel engine's kernels for processors with AVX-512 (F, BW, VL, DQ) and VNNI. Only this
// unit and the AVX-512 detail unit are compiled for them (the pragma below, after every include);
// the engine asks the processor before it uses them. Everything here has internal linkage and
// uses no library templates, so no function compiled for AVX-512 can stand in for another.
//
// The sampler does what the AVX2 one does with twice the width: one 512-bit multiply-add with
// accumulation weights a row pair's four B-spline taps of a map, four channels each. Every sum
// is the plain code's integer sum in another order, so the bytes are the same.
#include <cstddef>
#include <cstdint>

#include "methods/tesselsimd.h"

#if defined(__x86_64__)
// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics (the "undefined"
// registers of unmasked forms); the warning points into the intrinsics header, so it is switched
// off before that header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vnni")

#include "methods/tesselweightsimd.h"

namespace {

const int kPair = kTesselPairedPixelBytes;

// Four row-paired pixels.
inline __m512i Load4(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline __m512i Weights4(const int16_t* w) { return _mm512_loadu_si512(w); }

// The B-spline sums of one row-paired buffer over two row pairs (`pairStride` bytes apart) of
// four pixels from `top`: 128-bit lane k holds tap k's partial sums of the four channels.
inline __m512i SumTaps4(const uint8_t* top, size_t pairStride, const TesselPixelWeights* w) {
  const __m512i a = _mm512_dpwssd_epi32(_mm512_setzero_si512(), Load4(top), Weights4(w->bspline[0]));
  return _mm512_dpwssd_epi32(a, Load4(top + pairStride), Weights4(w->bspline[2]));
}

// Rounds sums of 14-bit fractions and clamps them to 0 ... 255.
inline __m512i Round14(__m512i s) {
  s = _mm512_srai_epi32(_mm512_add_epi32(s, _mm512_set1_epi32(8192)), 14);
  return _mm512_min_epi32(_mm512_max_epi32(s, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}
inline __m128i Round14(__m128i s) {
  s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(8192)), 14);
  return _mm_min_epi32(_mm_max_epi32(s, _mm_setzero_si128()), _mm_set1_epi32(255));
}

// The lanes [a0, a1, b0, b1] of a x b: shorthand for the 128-bit lane shuffles below.
constexpr int kLow = _MM_SHUFFLE(1, 0, 1, 0), kHigh = _MM_SHUFFLE(3, 2, 3, 2);
constexpr int kEven = _MM_SHUFFLE(2, 0, 2, 0), kOdd = _MM_SHUFFLE(3, 1, 3, 1);

// The buffers and tables one output row reads.
struct RowTaps {
  const uint8_t* maxTop;
  const uint8_t* minTop;
  const uint8_t* edgeTop;
  const uint8_t* workTop;
  const uint8_t* sharpTop;
  size_t stride;
};

// One output pixel's interpolations at window column `col`: the smooth ones of the max and min
// envelopes, the edge map and the picture as the lanes [max, min, edge, smooth] (rounded, four
// channels each), and the sharp one of the picture.
inline void Interpolate(const RowTaps& r, int col, const TesselPixelWeights* w, __m512i* maps, __m128i* sharp) {
  const size_t ob = size_t(col - 1) * kPair;
  const size_t pairs = 2 * r.stride;
  const __m512i aMax = SumTaps4(r.maxTop + ob, pairs, w);
  const __m512i aMin = SumTaps4(r.minTop + ob, pairs, w);
  const __m512i aEdge = SumTaps4(r.edgeTop + ob, pairs, w);
  const __m512i aWork = SumTaps4(r.workTop + ob, pairs, w);
  // 6 x 6 taps: per row pair four pixels in 512 bits and two in 256.
  const uint8_t* s = r.sharpTop + size_t(col - 2) * kPair;
  __m512i four = _mm512_setzero_si512();
  __m256i two = _mm256_setzero_si256();
  for (int q = 0; q < 3; ++q, s += pairs) {
    four = _mm512_dpwssd_epi32(four, Load4(s), Weights4(w->lanczos[q * 3]));
    two = _mm256_dpwssd_epi32(two, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * kPair)),
                              _mm256_load_si256(reinterpret_cast<const __m256i*>(w->lanczos[q * 3 + 2])));
  }
  // Taps to whole sums: [max0 + max2, max1 + max3, min0 + min2, ...], then pairs of those.
  const __m512i envelopes = _mm512_add_epi32(_mm512_shuffle_i32x4(aMax, aMin, kLow), _mm512_shuffle_i32x4(aMax, aMin, kHigh));
  const __m512i edgeWork = _mm512_add_epi32(_mm512_shuffle_i32x4(aEdge, aWork, kLow), _mm512_shuffle_i32x4(aEdge, aWork, kHigh));
  *maps = Round14(_mm512_add_epi32(_mm512_shuffle_i32x4(envelopes, edgeWork, kEven),
                                   _mm512_shuffle_i32x4(envelopes, edgeWork, kOdd)));
  const __m256i six = _mm256_add_epi32(_mm256_add_epi32(_mm512_castsi512_si256(four), _mm512_extracti64x4_epi64(four, 1)), two);
  *sharp = Round14(_mm_add_epi32(_mm256_castsi256_si128(six), _mm256_extracti128_si256(six, 1)));
}

void SampleSpanAvx512(const TesselSpanView& v, int64_t y, const int64_t* xs, int32_t first, int32_t end,
                      uint8_t* out) {
  const int pb = v.phaseBits;
  const int64_t mask = (int64_t(1) << pb) - 1;
  const int row = int(y >> pb) - v.winTop;
  const int32_t* by = v.bspline + size_t(y & mask) * 4;
  const int32_t* ly = v.lanczos + size_t(y & mask) * 6;
  const __m256i yb[2] = {PairOf(by[0], by[1]), PairOf(by[2], by[3])};
  const __m256i yl[3] = {PairOf(ly[0], ly[1]), PairOf(ly[2], ly[3]), PairOf(ly[4], ly[5])};
  if (v.cacheWeights)
    for (int32_t s = 0; s < v.slotCount; ++s) MakeWeights(v, v.slotPhase[s], yb, yl, &v.weights[s]);

  RowTaps taps;
  taps.stride = v.pairedStride;
  taps.maxTop = v.pairedMax + size_t(row - 1) * taps.stride;
  taps.minTop = v.pairedMin + size_t(row - 1) * taps.stride;
  taps.edgeTop = v.pairedEdge + size_t(row - 1) * taps.stride;
  taps.workTop = v.pairedWork + size_t(row - 1) * taps.stride;
  taps.sharpTop = v.pairedWork + size_t(row - 2) * taps.stride;

  const __m512i zero = _mm512_setzero_si512();
  const __m512i one14 = _mm512_set1_epi32(16384);
  const __m512i low16 = _mm512_set1_epi32(0xffff);
  const __m512i max255 = _mm512_set1_epi32(255);
  const __m128i shift = _mm_cvtsi32_si128(14 - pb);
  const __m128i entryBits = _mm_cvtsi32_si128(pb);

  // Four pixels at a time: their interpolations, then the contrast curve of their sixteen
  // samples at once, so that the curve's chains of dependent steps overlap.
  for (int32_t c0 = first; c0 < end; c0 += 4) {
    const int count = end - c0 < 4 ? end - c0 : 4;
    __m512i maps[4];
    __m128i sharp[4];
    for (int i = 0; i < 4; ++i) {
      // Pixels past the span's end repeat its last one and are not stored.
      const int32_t c = i < count ? c0 + i : end - 1;
      const int64_t x = xs[c];
      const TesselPixelWeights* w;
      if (v.cacheWeights) {
        w = &v.weights[v.columnSlot[c]];
      } else {
        MakeWeights(v, int32_t(x & mask), yb, yl, v.weights);
        w = v.weights;
      }
      Interpolate(taps, int(x >> pb) - v.winLeft, w, &maps[i], &sharp[i]);
    }
    // Pixels to quantities: [max of pixels 0 ... 3], [min ...], [edge ...], [smooth ...].
    const __m512i mm01 = _mm512_shuffle_i32x4(maps[0], maps[1], kLow), mm23 = _mm512_shuffle_i32x4(maps[2], maps[3], kLow);
    const __m512i es01 = _mm512_shuffle_i32x4(maps[0], maps[1], kHigh), es23 = _mm512_shuffle_i32x4(maps[2], maps[3], kHigh);
    const __m512i hi = _mm512_shuffle_i32x4(mm01, mm23, kEven), lo = _mm512_shuffle_i32x4(mm01, mm23, kOdd);
    const __m512i edge = _mm512_shuffle_i32x4(es01, es23, kEven), smooth = _mm512_shuffle_i32x4(es01, es23, kOdd);
    __m512i sharpValues = _mm512_castsi128_si512(sharp[0]);
    sharpValues = _mm512_inserti32x4(sharpValues, sharp[1], 1);
    sharpValues = _mm512_inserti32x4(sharpValues, sharp[2], 2);
    sharpValues = _mm512_inserti32x4(sharpValues, sharp[3], 3);

    // Flat areas take the sharp value, edges the smooth one.
    const __m512i val = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_slli_epi32(sharpValues, 8),
                         _mm512_mullo_epi32(_mm512_sub_epi32(smooth, sharpValues), edge)),
        8);
    // The S-curve where lo <= v <= hi and lo < hi.
    const __mmask16 inside =
        _mm512_cmple_epi32_mask(lo, val) & _mm512_cmple_epi32_mask(val, hi) & _mm512_cmplt_epi32_mask(lo, hi);
    __m512i result = val;
    if (inside != 0) {
      const __m512i range = _mm512_sub_epi32(hi, lo);
      // t = (v - lo) x 16384 / (hi - lo): the quotient of integers below 2^22 by at most 255 is
      // never within 2^-9 of an integer it is not, so the rounded single-precision quotient
      // truncates to the integer one. Lanes outside divide 0 by 1.
      const __m512 num = _mm512_cvtepi32_ps(_mm512_maskz_slli_epi32(inside, _mm512_sub_epi32(val, lo), 14));
      const __m512 den = _mm512_cvtepi32_ps(_mm512_mask_mov_epi32(one14, inside, range));
      __m512i t = _mm512_cvttps_epi32(_mm512_div_ps(num, den));
      // n from the edge; the extra steps m = (n - 1) >> 14 (n is at least 3276), each taking
      // 16384 off n, and their folded lookup (see the engine's curve table).
      const __m512i e64 = _mm512_slli_epi32(edge, 6);
      __m512i n = _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_add_epi32(e64, _mm512_set1_epi32(32768)),
                                                       _mm512_add_epi32(e64, _mm512_set1_epi32(1638))),
                                    14);
      const __m512i m = _mm512_srli_epi32(_mm512_sub_epi32(n, _mm512_set1_epi32(1)), 14);
      n = _mm512_sub_epi32(n, _mm512_slli_epi32(m, 14));
      const __m512i index = _mm512_add_epi32(_mm512_sra_epi32(t, shift),
                                             _mm512_add_epi32(_mm512_sll_epi32(m, entryBits), m));
      const __m512i folded = _mm512_mask_i32gather_epi32(zero, inside, index, v.curve, 4);
      const __m512i u = _mm512_srli_epi32(folded, 16);
      t = _mm512_mask_mov_epi32(_mm512_and_si512(folded, low16), _mm512_cmpeq_epi32_mask(m, zero), t);
      t = _mm512_add_epi32(t, _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(u, t), n), 14));
      __m512i curved = _mm512_add_epi32(lo, _mm512_srai_epi32(_mm512_mullo_epi32(range, t), 14));
      curved = _mm512_min_epi32(_mm512_max_epi32(curved, zero), max255);
      result = _mm512_mask_mov_epi32(val, inside, curved);
    }
    const __m128i pixels = _mm512_cvtepi32_epi8(result);
    if (count == 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(c0) * 4), pixels);
    else
      _mm_mask_storeu_epi8(out + size_t(c0) * 4, __mmask16((1u << (4 * count)) - 1), pixels);
  }
}

}  // namespace

#pragma GCC pop_options

namespace {

// Asked before any AVX-512 code runs, so compiled for the plain instruction set.
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vnni");
}

}  // namespace

const TesselSimdKernels* TesselAvx512Kernels() {
  static const TesselSimdKernels* const kernels = []() -> const TesselSimdKernels* {
    const TesselSimdKernels* avx2 = TesselAvx2Kernels();
    if (!avx2 || !HasAvx512()) return nullptr;
    static TesselSimdKernels k = *avx2;
    k.sampleSpan = SampleSpanAvx512;
    if (TesselDetailSpanFn detail = TesselAvx512DetailSpan()) k.addDetailSpan = detail;
    return &k;
  }();
  return kernels;
}

#else

const TesselSimdKernels* TesselAvx512Kernels() { return nullptr; }

#endif

// Inline AVX2 helpers of the Tessel sampler, shared by the sampler's unit (tessel_avx2.cpp)
// and the detail stage's (detail_avx2.cpp). Each unit includes this file after its instruction-set
// pragma; everything here has internal linkage, so each keeps its own copy compiled for AVX2.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "methods/tesselsimd.h"

namespace {

// (a x b) >> 14 per 16-bit lane, for products whose result fits 16 bits: bits 14 ... 29 of the
// 32-bit product, from its high and low halves.
inline __m256i Mul14(__m256i a, __m256i b) {
  const __m256i hi = _mm256_mulhi_epi16(a, b);
  const __m256i lo = _mm256_mullo_epi16(a, b);
  return _mm256_or_si256(_mm256_slli_epi16(hi, 2), _mm256_srli_epi16(lo, 14));
}

// Two 16-bit values repeated over the register: (lo, hi, lo, hi, ...).
inline __m256i PairOf(int32_t lo, int32_t hi) {
  return _mm256_set1_epi32(int32_t((uint32_t(uint16_t(lo))) | (uint32_t(uint16_t(hi)) << 16)));
}

// One value per half: the low half holds `lo` eight times, the high half `hi`.
inline __m256i HalvesOf(int32_t lo, int32_t hi) {
  return _mm256_setr_m128i(_mm_set1_epi16(int16_t(lo)), _mm_set1_epi16(int16_t(hi)));
}

// The 4 x 4 weights of cubic x weights cx with the row's y weights (see TesselPixelWeights).
inline void MakeCubicWeights(const int32_t* cx, const __m256i yc[2], int16_t (*out)[16]) {
  for (int h = 0; h < 2; ++h) {
    const __m256i x = HalvesOf(cx[2 * h], cx[2 * h + 1]);
    for (int q = 0; q < 2; ++q) _mm256_store_si256(reinterpret_cast<__m256i*>(out[q * 2 + h]), Mul14(x, yc[q]));
  }
}

// The same for B-spline weights, which lie within 0 ... 16384 x 2 / 3: 4 x the x weight fits 16
// bits unsigned, so the high half of its unsigned product is (x weight x y weight) >> 14.
inline void MakeBsplineWeights(const int32_t* bx, const __m256i yb[2], int16_t (*out)[16]) {
  for (int h = 0; h < 2; ++h) {
    const __m256i x4 = HalvesOf(4 * bx[2 * h], 4 * bx[2 * h + 1]);
    for (int q = 0; q < 2; ++q)
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[q * 2 + h]), _mm256_mulhi_epu16(x4, yb[q]));
  }
}

// Two row-paired pixels.
inline __m256i Load2(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
const int kPair = kTesselPairedPixelBytes;

inline __m256i W(const int16_t* w) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
}

// The 4 x 4 B-spline sum of one row-paired buffer: rows from `top` (two paired rows, `stride`
// apart), pixels from byte offset `o`. Low and high halves hold partial sums per channel.
inline __m256i Sum4(const uint8_t* top, size_t stride, size_t o, const TesselPixelWeights* w) {
  const uint8_t* r0 = top + o;
  const uint8_t* r1 = r0 + 2 * stride;
  __m256i a = _mm256_madd_epi16(Load2(r0), W(w->bspline[0]));
  a = _mm256_add_epi32(a, _mm256_madd_epi16(Load2(r0 + 2 * kPair), W(w->bspline[1])));
  a = _mm256_add_epi32(a, _mm256_madd_epi16(Load2(r1), W(w->bspline[2])));
  return _mm256_add_epi32(a, _mm256_madd_epi16(Load2(r1 + 2 * kPair), W(w->bspline[3])));
}

}  // namespace

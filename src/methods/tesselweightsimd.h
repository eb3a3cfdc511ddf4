// The Tessel sampler's weight sets (TesselPixelWeights) made from the kernel tables, shared by
// the AVX2 and AVX-512 units: each includes this file after its instruction-set pragma, and
// everything here has internal linkage, so each unit keeps its own copy for its own instruction
// set (a copy compiled for AVX-512 can never stand in for the AVX2 one).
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

// The 4 x 4 B-spline weights of x weights bx with the row's y weights (see TesselPixelWeights).
inline void MakeBsplineWeights(const int32_t* bx, const __m256i yb[2], int16_t (*out)[16]) {
  for (int h = 0; h < 2; ++h) {
    const __m256i x = HalvesOf(bx[2 * h], bx[2 * h + 1]);
    for (int q = 0; q < 2; ++q)
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[q * 2 + h]), Mul14(x, yb[q]));
  }
}

// Weights of the x phase `phase` with the y weights of the row (see TesselPixelWeights).
inline void MakeWeights(const TesselSpanView& v, int32_t phase, const __m256i yb[2],
                        const __m256i yl[3], TesselPixelWeights* w) {
  const int32_t* lx = v.lanczos + size_t(phase) * 6;
  MakeBsplineWeights(v.bspline + size_t(phase) * 4, yb, w->bspline);
  for (int h = 0; h < 3; ++h) {
    const __m256i x = HalvesOf(lx[2 * h], lx[2 * h + 1]);
    for (int q = 0; q < 3; ++q)
      _mm256_store_si256(reinterpret_cast<__m256i*>(w->lanczos[q * 3 + h]), Mul14(x, yl[q]));
  }
}

}  // namespace

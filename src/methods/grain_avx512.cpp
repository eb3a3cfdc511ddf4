// The grain's kernel for processors with AVX-512 (F, BW, VL): 8-bit pixels of three colour
// samples, sixteen pixels (48 bytes) at a time. Only this unit is compiled for AVX-512 (the
// pragma below, after every include); AddGrain calls it only at the AVX-512 level
// (util/simdlevel.h). Each sample is the plain code's clamp(sample + value, 0, 255) in 32-bit
// lanes, so the bytes are the same.
#include <cstddef>
#include <cstdint>

#include "methods/grain.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics (the "undefined"
// registers of unmasked forms); the warning points into the intrinsics header, so it is switched
// off before that header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")

namespace {

// Sixteen 8-bit samples plus their values, limited to 0 … 255.
inline __m128i AddToSamples(__m128i samples, __m512i values) {
  const __m512i sums = _mm512_add_epi32(_mm512_cvtepu8_epi32(samples), values);
  return _mm512_cvtusepi32_epi8(_mm512_max_epi32(sums, _mm512_setzero_si512()));  // above 255 gives 255
}

}  // namespace

int32_t AddGrainRgb8Avx512(const uint8_t* in, uint8_t* out, const int32_t* values, int32_t count) {
  // Sample k of a group of sixteen pixels belongs to pixel k / 3: the values spread over the
  // group's three registers of sixteen samples.
  alignas(64) int32_t spread[3][16];
  for (int part = 0; part < 3; ++part)
    for (int l = 0; l < 16; ++l) spread[part][l] = (16 * part + l) / 3;
  const __m512i pick0 = _mm512_load_si512(spread[0]), pick1 = _mm512_load_si512(spread[1]);
  const __m512i pick2 = _mm512_load_si512(spread[2]);
  const __mmask64 bytes48 = (uint64_t(1) << 48) - 1;
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512i v = _mm512_loadu_si512(values + i);
    const __m512i samples = _mm512_maskz_loadu_epi8(bytes48, in + size_t(i) * 3);
    const __m128i s0 = AddToSamples(_mm512_castsi512_si128(samples), _mm512_permutexvar_epi32(pick0, v));
    const __m128i s1 = AddToSamples(_mm512_extracti32x4_epi32(samples, 1), _mm512_permutexvar_epi32(pick1, v));
    const __m128i s2 = AddToSamples(_mm512_extracti32x4_epi32(samples, 2), _mm512_permutexvar_epi32(pick2, v));
    __m128i* to = reinterpret_cast<__m128i*>(out + size_t(i) * 3);
    _mm_storeu_si128(to, s0);
    _mm_storeu_si128(to + 1, s1);
    _mm_storeu_si128(to + 2, s2);
  }
  return i;
}

#pragma GCC pop_options

#else

int32_t AddGrainRgb8Avx512(const uint8_t*, uint8_t*, const int32_t*, int32_t) {
  return 0;
}

#endif

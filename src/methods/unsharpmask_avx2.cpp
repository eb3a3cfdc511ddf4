// The unsharp mask's row filter for processors with AVX2. Only this unit is compiled for AVX2
// (the pragma below); the post-process calls in here only at the AVX2 level or above
// (util/simdlevel.h), so the program still runs on any x86-64. On other architectures the entry
// answers false and the portable filter runs.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#define MAGNORA_UNSHARP_KERNELS
#include "methods/unsharpkernels.h"
#include "methods/unsharpsimd.h"

bool UnsharpFilterRowAvx2(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideRing, bool wideOut,
                          const UnsharpScratch& scratch, uint8_t* out) {
  using Vec = UnsharpVec256<false>;
  return UnsharpFilterRowSimd<Vec, Vec>(plan, ring, wideRing, wideOut, scratch, out);
}

void UnsharpPackRgbAvx2(const uint8_t* in, uint8_t* out, size_t count) {
  // Eight pixels at a time: each 128-bit lane packs its four pixels into its low 12 bytes, and
  // the two lanes' 12 bytes are joined by a permutation of 32-bit words.
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(x, pick), join);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i + 16), _mm256_extracti128_si256(packed, 1));
  }
  UnsharpPackPixels<uint8_t>(in + 4 * i, 4, out + 3 * i, count - i, 3);
}

#pragma GCC pop_options

#else

#include "methods/unsharpkernels.h"

bool UnsharpFilterRowAvx2(const UnsharpPlan&, const uint8_t* const*, bool, bool, const UnsharpScratch&, uint8_t*) {
  return false;
}

void UnsharpPackRgbAvx2(const uint8_t*, uint8_t*, size_t) {}

#endif

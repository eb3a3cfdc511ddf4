// The AVX2 kernels of bytesimd.h. Only this unit is compiled for AVX2 (the pragma below, after
// every include).
#include <cstddef>
#include <cstdint>

#include "image/bytesimd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

int32_t SpreadThreeBytesAvx2(const uint8_t* row, int32_t width, int32_t from, int32_t to, uint8_t* dst) {
  // Eight pixels at a time: pixels 0 ... 3 from the low 16 bytes loaded at the first pixel,
  // 4 ... 7 from the 16 loaded at the fifth, each to four bytes with a zero fourth byte.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0, 1, 2, -128,
                                          3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  const __m256i kept = _mm256_set1_epi32(int32_t(0xff000000u));
  int32_t i = from;
  // The second load reads bytes 12 ... 27 from pixel i, within pixels i ... i + 9.
  for (; i + 8 <= to && i + 10 <= width; i += 8) {
    const uint8_t* s = row + size_t(i) * 3;
    const __m256i bytes =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 12), reinterpret_cast<const __m128i*>(s));
    __m256i* d = reinterpret_cast<__m256i*>(dst + size_t(i - from) * 4);
    const __m256i old = _mm256_and_si256(_mm256_loadu_si256(d), kept);
    _mm256_storeu_si256(d, _mm256_or_si256(_mm256_shuffle_epi8(bytes, spread), old));
  }
  return i;
}

int32_t ReverseThreeBytesAvx2(const uint8_t* src, uint8_t* dst, int32_t count) {
  // Eight pixels at a time, as in SpreadThreeBytesAvx2: each half reverses its four pixels in
  // place; the low half's 16 bytes go to the first pixel, whose last four the high half's 16
  // from the fifth pixel overwrite (its own last four the next block's, or they lie within the
  // row: the loads and stores reach pixel i + 9).
  const __m256i reverse = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15, 2, 1, 0, 5, 4, 3, 8, 7,
                                           6, 11, 10, 9, 12, 13, 14, 15);
  int32_t i = 0;
  for (; i + 10 <= count; i += 8) {
    const uint8_t* s = src + size_t(i) * 3;
    uint8_t* d = dst + size_t(i) * 3;
    const __m256i bytes = _mm256_shuffle_epi8(
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 12), reinterpret_cast<const __m128i*>(s)), reverse);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}

#pragma GCC pop_options

#else

int32_t SpreadThreeBytesAvx2(const uint8_t*, int32_t, int32_t from, int32_t, uint8_t*) {
  return from;
}

int32_t ReverseThreeBytesAvx2(const uint8_t*, uint8_t*, int32_t) {
  return 0;
}

#endif

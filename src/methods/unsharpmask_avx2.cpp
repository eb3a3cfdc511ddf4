// The unsharp mask's row filter for processors with AVX2. Only this unit is compiled for AVX2
// (the pragma below); the caller checks the processor before it calls in here, so the program
// still runs on any x86-64. On other architectures the entry answers false and the portable
// filter runs.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#define MAGNORA_UNSHARP_KERNELS
#include "methods/unsharpkernels.h"

namespace {

// The taps of one distinct weight, summed over 16 output samples.
inline __m256i TermSum(const UnsharpTerm& term, const int16_t* at) {
  auto load = [at](int32_t offset) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + offset)); };
  const int32_t* o = term.offsets;
  switch (term.count) {
    case 1:
      return load(o[0]);
    case 2:
      return _mm256_add_epi16(load(o[0]), load(o[1]));
    case 3:
      return _mm256_add_epi16(_mm256_add_epi16(load(o[0]), load(o[1])), load(o[2]));
    default:
      return _mm256_add_epi16(_mm256_add_epi16(load(o[0]), load(o[1])), _mm256_add_epi16(load(o[2]), load(o[3])));
  }
}

inline __m256i Load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Products of 16 unsigned 16-bit lanes with a constant below 65536, widened to 32 bits in the
// order of unpacklo/unpackhi.
inline void Multiply16(__m256i x, __m256i k, __m256i& productLo, __m256i& productHi) {
  const __m256i low = _mm256_mullo_epi16(x, k), high = _mm256_mulhi_epu16(x, k);
  productLo = _mm256_unpacklo_epi16(low, high);
  productHi = _mm256_unpackhi_epi16(low, high);
}

// Sixteen output samples at a time: the weighted sums of two distinct weights go through one
// multiply-add of interleaved 16-bit lanes.
template <typename Sample>
void HorizontalAvx2(const UnsharpPlan& plan, const UnsharpScratch& s, size_t count, uint8_t* outBytes) {
  const size_t base = size_t(plan.pad) * size_t(plan.spp);
  const size_t step = size_t(plan.spp);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rangeFactor = _mm256_set1_epi16(int16_t(kUnsharpRangeFactor));
  const __m256i ceilAdd = _mm256_set1_epi32(kUnsharpScaleFactor * plan.maxValue);
  const bool wide = sizeof(Sample) == 2;
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const int16_t* at = s.v + base + i;
    __m256i accLo = zero, accHi = zero;
    int32_t t = 0;
    for (; t + 1 < plan.termCount; t += 2) {
      const __m256i a = TermSum(plan.terms[t], at);
      const __m256i b = TermSum(plan.terms[t + 1], at);
      const __m256i w = _mm256_set1_epi32(plan.pairWeights[t / 2]);
      accLo = _mm256_add_epi32(accLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
      accHi = _mm256_add_epi32(accHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    if (t < plan.termCount) {
      const __m256i a = TermSum(plan.terms[t], at);
      const __m256i w = _mm256_set1_epi32(plan.pairWeights[t / 2]);
      accLo = _mm256_add_epi32(accLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), w));
      accHi = _mm256_add_epi32(accHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), w));
    }
    const int16_t* lo0 = s.vmin + base + i - 2 * step;
    const int16_t* hi0 = s.vmax + base + i - 2 * step;
    __m256i lo = Load16(lo0), hi = Load16(hi0);
    for (size_t j = 1; j < 5; ++j) {
      lo = _mm256_min_epi16(lo, Load16(lo0 + j * step));
      hi = _mm256_max_epi16(hi, Load16(hi0 + j * step));
    }
    // 16-bit rows: the sum and the range in sample units, 257 times those of the bytes (the
    // bytes' range times 257 still fits 16 bits unsigned).
    if (wide) {
      accLo = _mm256_add_epi32(_mm256_slli_epi32(accLo, 8), accLo);
      accHi = _mm256_add_epi32(_mm256_slli_epi32(accHi, 8), accHi);
      lo = _mm256_or_si256(_mm256_slli_epi16(lo, 8), lo);
      hi = _mm256_or_si256(_mm256_slli_epi16(hi, 8), hi);
    }
    __m256i floorLo, floorHi, ceilLo, ceilHi;
    Multiply16(lo, rangeFactor, floorLo, floorHi);
    Multiply16(hi, rangeFactor, ceilLo, ceilHi);
    auto finish = [&](__m256i acc, __m256i floorProduct, __m256i ceilProduct) {
      const __m256i v = _mm256_srai_epi32(acc, 12);
      const __m256i floorValue = _mm256_srai_epi32(floorProduct, 12);
      const __m256i ceilValue = _mm256_srai_epi32(_mm256_add_epi32(ceilProduct, ceilAdd), 12);
      return _mm256_min_epi32(_mm256_max_epi32(v, floorValue), ceilValue);
    };
    // Interleaving within 128-bit halves and packing back with saturation restore the sample
    // order; the range limits keep every value inside the sample range, so the saturation never
    // changes a value.
    const __m256i packed = _mm256_packus_epi32(finish(accLo, floorLo, ceilLo), finish(accHi, floorHi, ceilHi));
    if (wide) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(outBytes + i * 2), packed);
    } else {
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(packed, packed), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outBytes + i), _mm256_castsi256_si128(bytes));
    }
  }
  UnsharpHorizontalScalar<Sample>(plan, s, i, count, outBytes);
}

}  // namespace

bool UnsharpFilterRowAvx2(const UnsharpPlan& plan, const uint8_t* const* ring, bool wideSamples,
                          const UnsharpScratch& scratch, uint8_t* out) {
  if (wideSamples) return UnsharpBlocks<uint16_t>(plan, ring, scratch, out, HorizontalAvx2<uint16_t>);
  return UnsharpBlocks<uint8_t>(plan, ring, scratch, out, HorizontalAvx2<uint8_t>);
}

#pragma GCC pop_options

#else

#include "methods/unsharpkernels.h"

bool UnsharpFilterRowAvx2(const UnsharpPlan&, const uint8_t* const*, bool, const UnsharpScratch&, uint8_t*) {
  return false;
}

#endif

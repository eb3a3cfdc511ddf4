// The staircase search's line kernel for processors with AVX2 (see steppattern.h). Only this unit
// is compiled for AVX2 (the pragma below, after every include); the engine picks it by the
// processor's level (see util/simdlevel.h). Everything here has internal linkage but the two
// entries, and uses no library templates, so no function compiled for AVX2 can stand in for a
// portable one.
#include <cstddef>
#include <cstdint>

#include "methods/tesselsimd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// floor(s / cells) for block sums s <= 24 x 255 as (s x M) >> (16 + shift), for blocks of
// 3 x w cells, w = run + 1 = 3 ... 8 (checked once against the division, see StepLineAvx2Exact).
struct MeanDivisor {
  uint16_t multiplier;
  int shift;
};
const MeanDivisor kMeanDivisors[9] = {{0, 0},     {0, 0},     {0, 0},     {58255, 3}, {43691, 3},
                                      {34953, 3}, {58255, 4}, {49933, 4}, {43691, 4}};

// Unsigned byte lanes: all ones where a <= b.
inline __m256i AtMost(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256());
}

// floor((a + b) / 2) per byte.
inline __m256i HalfSum(__m256i a, __m256i b) {
  const __m256i half = _mm256_and_si256(_mm256_srli_epi16(_mm256_xor_si256(a, b), 1), _mm256_set1_epi8(0x7f));
  return _mm256_add_epi8(_mm256_and_si256(a, b), half);
}

inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

void StepLineAvx2(const StepLineView& v, uint8_t* best) {
  // Per 32 lanes: minima and maxima of every run length 1 ... 8 on the three lines, and the
  // sums of the three lines' columns over run lengths 1 ... 8. Entry k stands for lane k - 8.
  alignas(32) uint8_t lineMin[3][9][64];
  alignas(32) uint8_t lineMax[3][9][64];
  alignas(32) uint16_t columnSum[64];
  alignas(32) uint16_t blockSum[9][48];
  alignas(32) uint8_t out[32];
  const __m256i laneIndex = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const uint8_t* lines[3] = {v.above, v.line, v.below};
  for (int32_t p0 = 0; p0 < v.count; p0 += 32) {
    for (int l = 0; l < 3; ++l) {
      const uint8_t* base = lines[l] + p0 - 8;
      for (int h = 0; h < 64; h += 32) {
        __m256i mn = Load32(base + h), mx = mn;
        _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMin[l][1][h]), mn);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMax[l][1][h]), mx);
        for (int len = 2; len <= 8; ++len) {
          const __m256i next = Load32(base + h + len - 1);
          mn = _mm256_min_epu8(mn, next);
          mx = _mm256_max_epu8(mx, next);
          _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMin[l][len][h]), mn);
          _mm256_store_si256(reinterpret_cast<__m256i*>(&lineMax[l][len][h]), mx);
        }
      }
    }
    for (int h = 0; h < 64; h += 16) {
      auto wide = [&](int l) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[l] + p0 - 8 + h)));
      };
      _mm256_store_si256(reinterpret_cast<__m256i*>(&columnSum[h]),
                         _mm256_add_epi16(_mm256_add_epi16(wide(0), wide(1)), wide(2)));
    }
    for (int h = 0; h < 48; h += 16) {
      __m256i sum = _mm256_load_si256(reinterpret_cast<const __m256i*>(&columnSum[h]));
      for (int len = 2; len <= 8; ++len) {
        sum = _mm256_add_epi16(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&columnSum[h + len - 1])));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&blockSum[len][h]), sum);
      }
    }

    const int32_t at = v.first + p0;  // position of this chunk's lane 0
    __m256i found = _mm256_setzero_si256();
    for (int32_t n = 0; n < v.blockCount; ++n) {
      const StepKernelBlock& block = v.blocks[n];
      const int run = block.run, originX = block.originX, w = run + 1;
      const int k0 = 8 - originX;  // entry of lane 0's block start
      // The block's quantisation levels.
      const __m256i lo = _mm256_min_epu8(_mm256_min_epu8(Load32(&lineMin[0][w][k0]), Load32(&lineMin[1][w][k0])),
                                         Load32(&lineMin[2][w][k0]));
      const __m256i hi = _mm256_max_epu8(_mm256_max_epu8(Load32(&lineMax[0][w][k0]), Load32(&lineMax[1][w][k0])),
                                         Load32(&lineMax[2][w][k0]));
      const MeanDivisor d = kMeanDivisors[w];
      const __m256i m = _mm256_set1_epi16(int16_t(d.multiplier));
      const __m128i shift = _mm_cvtsi32_si128(d.shift);
      const __m256i mean0 = _mm256_srl_epi16(
          _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&blockSum[w][k0])), m), shift);
      const __m256i mean1 = _mm256_srl_epi16(
          _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&blockSum[w][k0 + 16])), m), shift);
      const __m256i mean = _mm256_permute4x64_epi64(_mm256_packus_epi16(mean0, mean1), 0xd8);
      const __m256i low = HalfSum(lo, mean), high = HalfSum(hi, mean);
      // Positive cells beyond `high` and negative ones below `low`, or the other way round: the
      // run and the bright line against the dark line and the step, in each orientation.
      __m256i match = _mm256_setzero_si256();
      for (int orientation = 0; orientation < 4; ++orientation) {
        if (!(block.orientations & (1 << orientation))) continue;
        const int dark = (orientation & 2) ? 0 : 2, bright = 2 - dark;
        const bool stepRight = orientation & 1;
        const int runStart = k0 + (stepRight ? 0 : 1);
        const int step = k0 + (stepRight ? run : 0);
        const __m256i stepValue = Load32(&lineMin[1][1][step]);
        const __m256i positiveMin =
            _mm256_min_epu8(Load32(&lineMin[1][run][runStart]), Load32(&lineMin[bright][w][k0]));
        const __m256i positiveMax =
            _mm256_max_epu8(Load32(&lineMax[1][run][runStart]), Load32(&lineMax[bright][w][k0]));
        const __m256i negativeMin = _mm256_min_epu8(Load32(&lineMin[dark][run][runStart]), stepValue);
        const __m256i negativeMax = _mm256_max_epu8(Load32(&lineMax[dark][run][runStart]), stepValue);
        const __m256i upFails = _mm256_or_si256(AtMost(positiveMin, high), AtMost(low, negativeMax));
        const __m256i downFails = _mm256_or_si256(AtMost(low, positiveMax), AtMost(negativeMin, high));
        match = _mm256_or_si256(match, _mm256_andnot_si256(_mm256_and_si256(upFails, downFails), _mm256_set1_epi8(-1)));
      }
      // The block fits where originX <= p <= length - run - 1 + originX: lanes from firstFit - at
      // to lastFit - at (bounds beyond the chunk cut to -1 and 32).
      const int32_t firstFit = originX - at, lastFit = v.length - run - 1 + originX - at;
      if (firstFit > 0 || lastFit < 31) {
        const int8_t below = int8_t(firstFit - 1 < -1 ? -1 : (firstFit - 1 > 32 ? 32 : firstFit - 1));
        const int8_t above = int8_t(lastFit + 1 < -1 ? -1 : (lastFit + 1 > 32 ? 32 : lastFit + 1));
        const __m256i fits = _mm256_and_si256(_mm256_cmpgt_epi8(laneIndex, _mm256_set1_epi8(below)),
                                              _mm256_cmpgt_epi8(_mm256_set1_epi8(above), laneIndex));
        match = _mm256_and_si256(match, fits);
      }
      // Blocks come by group, so a later match is of a longer run.
      found = _mm256_blendv_epi8(found, _mm256_set1_epi8(int8_t(block.group + 1)), match);
    }
    const int32_t lanes = v.count - p0 < 32 ? v.count - p0 : 32;
    if (lanes == 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(best + p0), found);
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(out), found);
      for (int32_t i = 0; i < lanes; ++i) best[p0 + i] = out[i];
    }
  }
}

#pragma GCC pop_options

// The block means divide by multiplication; this confirms the multipliers give the quotient for
// every block sum that can occur. Compiled for the plain instruction set.
// The block means of the staircase search divide by multiplication; this confirms the
// multipliers give the quotient for every block sum that can occur.
bool StepLineAvx2Exact() {
  for (int w = 3; w <= 8; ++w) {
    const int cells = 3 * w;
    for (uint32_t s = 0; s <= uint32_t(cells) * 255; ++s)
      if (((s * kMeanDivisors[w].multiplier) >> 16 >> kMeanDivisors[w].shift) != s / uint32_t(cells)) return false;
  }
  return true;
}

#endif

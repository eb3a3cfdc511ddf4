// Film-like grain: the table and the rows it is added to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "methods/filter.h"
#include "methods/grain.h"
#include "support/simdlevels.h"

namespace {

// AddGrain at each instruction-set level (8-bit three-sample pixels have an AVX-512 kernel).
class GrainAtLevel : public SimdLevelTest {};

TEST_P(GrainAtLevel, AddGrainIndexesTheTableFromTheSeedAndClampsSamples) {
  const int32_t* table = GrainTable();
  // Amplitude 65536 adds the table value itself (16 bits); 4096 (8 bits) adds up to 250, so
  // that samples clamp at both ends. Pixel i takes entry (seed + i + 1) mod 32768; samples
  // after the colour channels are copied. Every pixel layout, over the table's end, also in
  // place.
  struct Layout {
    int bits, channels, slots;
  } layouts[] = {{16, 3, 4}, {16, 3, 3}, {16, 1, 2}, {8, 3, 3}, {8, 4, 4}, {8, 1, 1}, {8, 2, 3}};
  for (const Layout& l : layouts)
    for (int32_t seed : {0, 1000, 32766, -5, 139 * 300 + 7}) {
      const int pixels = 1500;
      const int base = l.bits == 8 ? 100 : 30000;
      std::vector<uint16_t> in(size_t(pixels) * l.slots), out(in.size());
      for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(base + int(i % 7));
      std::vector<uint8_t> in8(in.begin(), in.end()), out8(in8.size());
      if (l.bits == 16)
        AddGrain(reinterpret_cast<uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(out.data()), pixels, 16, l.channels,
                 2 * l.slots, 65536, seed);
      else
        AddGrain(in8.data(), out8.data(), pixels, 8, l.channels, l.slots, 4096, seed);
      if (l.bits == 8) {
        std::vector<uint8_t> inPlace = in8;
        AddGrain(inPlace.data(), inPlace.data(), pixels, 8, l.channels, l.slots, 4096, seed);
        EXPECT_EQ(inPlace, out8) << l.channels << " of " << l.slots << ", seed " << seed;
      }
      for (int i = 0; i < pixels; ++i) {
        const int entry = table[((seed + i + 1) % 32768 + 32768) % 32768];
        for (int c = 0; c < l.slots; ++c) {
          const size_t k = size_t(i) * l.slots + c;
          const int expected = c < l.channels
                                   ? std::min(std::max(int(in[k]) + (l.bits == 8 ? (4096 * entry) >> 16 : entry), 0),
                                              l.bits == 8 ? 255 : 65535)
                                   : int(in[k]);
          ASSERT_EQ(l.bits == 8 ? int(out8[k]) : int(out[k]), expected)
              << l.bits << " bits, " << l.channels << " of " << l.slots << ", seed " << seed << ", pixel " << i;
        }
      }
    }
  // Samples are limited to the range at both depths.
  std::vector<uint8_t> dark(200, 0), bright(200, 255), out8(200);
  AddGrain(dark.data(), out8.data(), 200, 8, 1, 1, 100000, 0);
  int64_t sum = 0;
  for (uint8_t v : out8) sum += v;
  EXPECT_GT(sum, 0);  // the positive half of the noise shows
  AddGrain(bright.data(), out8.data(), 200, 8, 1, 1, 100000, 0);
  EXPECT_LT(*std::min_element(out8.begin(), out8.end()), 255);
  std::vector<uint16_t> top(50, 65535), out16(50);
  AddGrain(reinterpret_cast<uint8_t*>(top.data()), reinterpret_cast<uint8_t*>(out16.data()), 50, 16, 1, 2, 1 << 20, 0);
  EXPECT_EQ(*std::max_element(out16.begin(), out16.end()), 65535);
  // Amplitude 0 copies.
  std::vector<uint8_t> any{1, 2, 3, 4}, copy(4);
  AddGrain(any.data(), copy.data(), 1, 8, 3, 4, 0, 9);
  EXPECT_EQ(copy, any);
}

MAGNORA_EVERY_SIMD_LEVEL(GrainAtLevel);

TEST(Grain, TableIsTheSameOnEveryRun) {
  const int32_t* table = GrainTable();
  int32_t lo = 0, hi = 0;
  int64_t sum = 0;
  for (int i = 0; i < kGrainTableSize; ++i) {
    lo = std::min(lo, table[i]);
    hi = std::max(hi, table[i]);
    sum += table[i];
  }
  EXPECT_GE(lo, -4000);
  EXPECT_LE(hi, 4000);
  EXPECT_LT(lo, -3990);  // spread over the whole range
  EXPECT_GT(hi, 3990);
  EXPECT_LT(std::abs(sum / kGrainTableSize), 60);
  // A fixed seed: this run's table is the one every earlier run drew (values recomputed outside
  // the program from the same generator).
  EXPECT_EQ(table[0], 977);
  EXPECT_EQ(table[3], 528);
  EXPECT_EQ(Hash32(table, sizeof(int32_t) * kGrainTableSize), 0xB69794EEu);
}

}  // namespace

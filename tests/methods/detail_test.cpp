// Gradient table, gradient noise and the texture pyramid of the detail stage.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "methods/detail.h"
#include "methods/tesselcore.h"

namespace {

TEST(DetailGradients, UnitVectorsFromAContinuingSequence) {
  SeedDetailRandom(5);
  std::vector<DetailGradient> a, b, c;
  MakeDetailGradients(&a);
  MakeDetailGradients(&b);
  SeedDetailRandom(5);
  MakeDetailGradients(&c);
  ASSERT_EQ(int(a.size()), kDetailGradientCount);
  EXPECT_EQ(int(b.size()), kDetailGradientCount);
  int differing = 0;
  for (int i = 0; i < kDetailGradientCount; ++i) {
    const double len = std::sqrt(double(a[i].gx * a[i].gx + a[i].gy * a[i].gy));
    ASSERT_NEAR(len, 16384, 2) << i;
    EXPECT_EQ(a[i].gx, c[i].gx);
    EXPECT_EQ(a[i].gy, c[i].gy);
    differing += a[i].gx != b[i].gx || a[i].gy != b[i].gy;
  }
  // The sequence goes on: the next run's table is another one.
  EXPECT_GT(differing, kDetailGradientCount / 2);
}

TEST(DetailGradients, SharedTableOutlivesItsRelease) {
  BuildDetailGradients();
  auto held = CurrentDetailGradients();
  ASSERT_TRUE(held);
  FreeDetailGradients();
  EXPECT_EQ(int(held->size()), kDetailGradientCount);
  // A run without a built table gets one on demand.
  auto fresh = CurrentDetailGradients();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.get(), held.get());
  FreeDetailGradients();
}

TEST(DetailNoise, ZeroOnTheLatticeAndSmoothBetween) {
  SeedDetailRandom(9);
  std::vector<DetailGradient> table;
  MakeDetailGradients(&table);
  TesselKernels k;
  BuildTesselKernels(256, &k);
  int nonZero = 0;
  for (int32_t cy = -3; cy < 4; ++cy)
    for (int32_t cx = -3; cx < 4; ++cx) {
      const int32_t u = cx * 16384, v = cy * 16384;
      EXPECT_EQ(GradientNoise(table.data(), k.smoothStep.data(), 8, u, v), 0);
      int64_t prev = 0;
      for (int32_t step = 1; step < 64; ++step) {
        const int64_t n = GradientNoise(table.data(), k.smoothStep.data(), 8, u + step * 256, v + 5000);
        // Bounded, and no jumps between neighbouring positions.
        ASSERT_LT(std::llabs(n), 4 * 32768);
        if (step > 1) {
          ASSERT_LT(std::llabs(n - prev), 3000) << cx << "," << cy << " " << step;
        }
        prev = n;
        nonZero += n != 0;
      }
    }
  EXPECT_GT(nonZero, 49 * 50);
}

TEST(DetailLevels, TextureEnergyPerLevel) {
  const int w = 32, h = 16;
  struct Case {
    const char* name;
    int (*value)(int x, int y);
    int level0, level1;
  } cases[] = {
      {"flat", [](int, int) { return 128; }, 0, 0},
      // Columns alternating 100 and 110: each 2 x 2 block deviates by 4 x 5 from its mean.
      {"fine texture", [](int x, int) { return x % 2 ? 110 : 100; }, 80, 0},
      // Hard black and white: differences of 64 or more count as no texture.
      {"hard checker", [](int x, int y) { return (x + y) % 2 ? 255 : 0; }, 0, 0},
      // Texture of 2-pixel stripes shows on level 1 only: 4 x |100 - 105| + ... = 20.
      {"coarser texture", [](int x, int) { return (x / 2) % 2 ? 110 : 100; }, 0, 80},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> work(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 4; ++ch) work[(size_t(y) * w + x) * 4 + ch] = uint8_t(c.value(x, y));
    std::vector<uint8_t> l0(size_t(w / 2) * (h / 2) * 4, 77), l1(size_t(w / 4) * (h / 4) * 4, 77),
        l2(size_t(w / 8) * (h / 8) * 4, 77);
    uint8_t* const levels[3] = {l0.data(), l1.data(), l2.data()};
    BuildDetailLevels(work.data(), w, h, levels);
    for (uint8_t v : l0) ASSERT_EQ(v, c.level0) << c.name;
    for (uint8_t v : l1) ASSERT_EQ(v, c.level1) << c.name;
    for (uint8_t v : l2) ASSERT_EQ(v, 0) << c.name;
  }
}

}  // namespace

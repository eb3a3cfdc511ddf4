// Staircase pattern tables and the anti-aliasing of a window row.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "methods/steppattern.h"
#include "methods/tesselcore.h"

namespace {

// A window of 4-byte pixels with every channel set alike.
struct Window {
  int width, height;
  std::vector<uint8_t> pixels, smoothed, edges;
  Window(int w, int h, uint8_t fill = 0)
      : width(w), height(h), pixels(size_t(w) * h * 4, fill), smoothed(pixels.size(), 0), edges(pixels.size(), 255) {}
  void Set(int x, int y, uint8_t v) {
    for (int c = 0; c < 4; ++c) pixels[(size_t(y) * width + x) * 4 + c] = v;
  }
  void SetRow(int y, int x0, int x1, uint8_t v) {
    for (int x = x0; x < x1; ++x) Set(x, y, v);
  }
  uint8_t Smoothed(int x, int y, int c = 0) const { return smoothed[(size_t(y) * width + x) * 4 + c]; }
  uint8_t Edge(int x, int y, int c = 0) const { return edges[(size_t(y) * width + x) * 4 + c]; }
  uint8_t Source(int x, int y, int c = 0) const { return pixels[(size_t(y) * width + x) * 4 + c]; }
  bool AntiAlias(int row, int channels = 4) {
    return AntiAliasWindowRow(pixels.data(), smoothed.data(), edges.data(), width, height, channels, row, nullptr);
  }
};

// Dark above, bright below, and on the boundary row a bright run of `run` pixels from column x0
// with dark on both sides: a one-pixel step at each end of the run.
Window StepFixture(int run, uint8_t dark, uint8_t bright, int x0 = 6) {
  Window w(20, 14, dark);
  for (int y = 7; y < 14; ++y) w.SetRow(y, 0, 20, bright);
  w.SetRow(6, x0, x0 + run, bright);
  return w;
}

TEST(StepPatternTables, GroupsOrientationsAndThresholds) {
  const auto& groups = StepPatternGroups();
  ASSERT_EQ(groups.size(), 6u);
  const size_t sizes[] = {8, 16, 16, 24, 24, 32};
  for (int g = 0; g < 6; ++g) {
    const StepPatternGroup& group = groups[size_t(g)];
    const int run = g + 2;
    EXPECT_EQ(group.runLength, run);
    EXPECT_EQ(group.threshold, 1275 + 510 * g);
    ASSERT_EQ(group.patterns.size(), sizes[g]);
    ASSERT_EQ(group.filters.size(), sizes[g]);
    const size_t quarter = size_t(2 * group.count);
    for (size_t n = 0; n < group.patterns.size(); ++n) {
      const StepPattern& p = group.patterns[n];
      // Turned patterns alternate between lying and standing.
      const bool lying = (n / quarter) % 2 == 0;
      EXPECT_EQ(p.width, lying ? run + 1 : 3);
      EXPECT_EQ(p.height, lying ? 3 : run + 1);
      // The ideal step the pattern describes (bright where the weight is 1) correlates at
      // exactly the threshold.
      int32_t corr = 0, sum = 0;
      for (int32_t w : p.weights) corr += w == 1 ? 255 * w : 0, sum += w;
      EXPECT_EQ(corr, group.threshold);
      EXPECT_EQ(sum, 0);
      // Its filter blends along the line through the origin, across the edge.
      const StepPattern& f = group.filters[n];
      int32_t total = 0;
      for (int32_t w : f.weights) total += w;
      EXPECT_LE(total, 512);
      EXPECT_GE(total, 509);
      EXPECT_EQ(f.At(1, 1) > 0, true);
      // The origin lies on the run, next to the dark side.
      const StepPatternCells& cells = group.cells[n];
      ASSERT_GE(cells.negative.size(), 2u);
      EXPECT_GT(p.At(p.originX, p.originY), 0);
      EXPECT_EQ(std::abs(cells.negative[0]) + std::abs(cells.negative[1]), 1);
      EXPECT_EQ(cells.positive.size() / 2, size_t(2 * run + 1));
      EXPECT_EQ(cells.negative.size() / 2, size_t(run + 1));
    }
    // Four quarter turns and two mirrors give the pattern back.
    const StepPattern& base = group.patterns[0];
    StepPattern turned = base;
    for (int t = 0; t < 4; ++t) turned = RotateStepPattern(turned);
    EXPECT_EQ(turned.weights, base.weights);
    EXPECT_EQ(turned.originX, base.originX);
    EXPECT_EQ(turned.originY, base.originY);
    StepPattern mirrored = MirrorStepPattern(MirrorStepPattern(base));
    EXPECT_EQ(mirrored.weights, base.weights);
    EXPECT_EQ(mirrored.originX, base.originX);
  }
  // Run 2, anchored at the run's last pixel: 2 (256 - 172.8), 172.8, 172.8 truncated.
  EXPECT_EQ(groups[0].filters[0].weights, (std::vector<int32_t>{0, 166, 0, 0, 172, 0, 0, 172, 0}));
  EXPECT_EQ(groups[0].patterns[0].originX, 1);
  EXPECT_EQ(groups[0].patterns[1].originX, 1);  // the mirror of a 3-wide kernel
}

TEST(StepAntiAlias, FastSearchEqualsPlainSearch) {
  // Blocky random pictures with few levels make many exact and near matches; noisy ones
  // exercise the rejections.
  uint32_t s = 99;
  auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 16; };
  int matches = 0, tested = 0;
  for (int picture = 0; picture < 6; ++picture) {
    Window w(24, 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) {
        uint8_t v;
        if (picture < 2)
          v = ((x / (1 + next() % 4) + y / 3 + int(next() % 8 == 0)) % 2) ? 200 : 30;
        else if (picture < 4)
          v = uint8_t(next() % 3 * 100 + next() % (picture == 2 ? 2 : 40));
        else
          v = uint8_t(next());
        for (int c = 0; c < 4; ++c) w.pixels[(size_t(y) * 24 + x) * 4 + c] = c == 0 ? v : uint8_t(255 - v + c);
      }
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x)
        for (int c = 0; c < 2; ++c) {
          const StepMatch fast = FindStepPattern(w.pixels.data(), 24, 20, x, y, c);
          const StepMatch plain = FindStepPatternReference(w.pixels.data(), 24, 20, x, y, c);
          ASSERT_EQ(fast.group, plain.group) << picture << " " << x << "," << y;
          ASSERT_EQ(fast.pattern, plain.pattern);
          ASSERT_EQ(fast.correlation, plain.correlation);
          matches += plain.group >= 0;
          ++tested;
        }
  }
  EXPECT_GT(matches, 50);
  EXPECT_EQ(tested, 6 * 20 * 24 * 2);
}

TEST(StepAntiAlias, TwoPixelRunMatchesGroupZero) {
  Window w = StepFixture(2, 0, 255);
  // The last pixel of the run, and the first through the mirrored pattern.
  for (int x : {7, 6}) {
    const StepMatch m = FindStepPattern(w.pixels.data(), w.width, w.height, x, 6, 0);
    EXPECT_EQ(m.group, 0) << x;
    EXPECT_EQ(std::abs(m.correlation), 1275) << x;
  }
  ASSERT_TRUE(w.AntiAlias(6));
  // (172 x 255 + 172 x 255) / 512: the run's end blends with the dark row above.
  for (int x : {6, 7})
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(w.Smoothed(x, 6, c), 171) << x;
      EXPECT_EQ(w.Edge(x, 6, c), 255);
    }
}

TEST(StepAntiAlias, LongestRunWins) {
  for (int run = 2; run <= 7; ++run) {
    Window w = StepFixture(run, 0, 255, 4);
    const StepMatch m = FindStepPattern(w.pixels.data(), w.width, w.height, 4 + run - 1, 6, 0);
    EXPECT_EQ(m.group, run - 2) << run;
    EXPECT_EQ(std::abs(m.correlation), 255 * (2 * run + 1));
  }
  // A run longer than seven only finds the seven-pixel patterns.
  Window w = StepFixture(10, 0, 255, 4);
  EXPECT_EQ(FindStepPattern(w.pixels.data(), w.width, w.height, 13, 6, 0).group, 5);
}

TEST(StepAntiAlias, LeftAloneCases) {
  struct Case {
    const char* name;
    uint8_t dark, bright;
    uint8_t edge;
    int row;  // where the step sits
  } cases[] = {
      {"faint step: correlation 50 is below 1275 >> 4", 100, 110, 255, 6},
      {"edge map not above 16", 0, 255, 16, 6},
  };
  for (const Case& c : cases) {
    Window w = StepFixture(2, c.dark, c.bright);
    std::fill(w.edges.begin(), w.edges.end(), c.edge);
    if (c.dark == 100) {
      // The faint step still matches after quantisation.
      const StepMatch m = FindStepPattern(w.pixels.data(), w.width, w.height, 7, 6, 0);
      EXPECT_EQ(m.group, 0) << c.name;
      EXPECT_EQ(std::abs(m.correlation), 50) << c.name;
    }
    ASSERT_TRUE(w.AntiAlias(c.row));
    for (int x = 0; x < w.width; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(w.Smoothed(x, c.row, ch), w.Source(x, c.row, ch)) << c.name << " x " << x;
        EXPECT_EQ(w.Edge(x, c.row, ch), c.edge) << c.name;
      }
  }
}

TEST(StepAntiAlias, PatternsThatDoNotFitAreSkipped) {
  // The same step with the dark row cut off by the window's top edge: nothing fits above it.
  Window w(20, 8, 255);
  w.SetRow(0, 0, 20, 0);
  w.SetRow(0, 6, 8, 255);
  ASSERT_TRUE(w.AntiAlias(0));
  for (int x = 0; x < 20; ++x) EXPECT_EQ(w.Smoothed(x, 0), w.Source(x, 0));
  EXPECT_EQ(CorrelateStepKernel(StepPatternGroups()[0].patterns[0], w.pixels.data(), 20, 8, 7, 0, 0), -1);
}

TEST(StepAntiAlias, OnlyTheGivenChannelsAreTouched) {
  Window w = StepFixture(2, 0, 255);
  // Channels 1 ... 3 carry something else; with one channel they must not matter.
  Window other = w;
  for (size_t i = 0; i < other.pixels.size(); ++i)
    if (i % 4 != 0) other.pixels[i] = uint8_t(i * 7);
  ASSERT_TRUE(w.AntiAlias(6, 1));
  ASSERT_TRUE(other.AntiAlias(6, 1));
  for (int x = 0; x < w.width; ++x) {
    EXPECT_EQ(w.Smoothed(x, 6, 0), other.Smoothed(x, 6, 0));
    for (int c = 1; c < 4; ++c) {
      EXPECT_EQ(other.Smoothed(x, 6, c), 0);
      EXPECT_EQ(other.Edge(x, 6, c), 255);
    }
  }
  EXPECT_EQ(w.Smoothed(7, 6, 0), 171);
}

TEST(StepAntiAlias, CancelStopsTheRow) {
  class Stop : public TesselParams {
  public:
    void SetSourceWindow(int, int, int, int) override {}
    bool ReadSourceRow(int, uint8_t*) override { return true; }
    bool WriteOutputRow(int, const uint8_t*) override { return true; }
    bool IsCancelled() override { return ++polls > 3; }
    int polls = 0;
  } stop;
  Window w = StepFixture(2, 0, 255);
  EXPECT_FALSE(AntiAliasWindowRow(w.pixels.data(), w.smoothed.data(), w.edges.data(), w.width, w.height, 4, 6, &stop));
  EXPECT_EQ(stop.polls, 4);
}

TEST(StepVectorSearch, LyingPatternsAndTheirTransposes) {
  // Every group's patterns lying along rows, transposed, are exactly its patterns standing along
  // columns, so one search along rows serves both directions.
  const auto& lying = StepLyingPatterns();
  const auto& groups = StepPatternGroups();
  auto transpose = [](const StepPattern& p) {
    StepPattern t;
    t.width = p.height;
    t.height = p.width;
    t.originX = p.originY;
    t.originY = p.originX;
    t.weights.resize(p.weights.size());
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) t.weights[size_t(x) * size_t(t.width) + size_t(y)] = p.At(x, y);
    return t;
  };
  auto same = [](const StepPattern& a, const StepPattern& b) {
    return a.width == b.width && a.height == b.height && a.originX == b.originX && a.originY == b.originY &&
           a.weights == b.weights;
  };
  // A lying pattern rebuilt from its description.
  auto build = [](const StepKernelPattern& k) {
    StepPattern p;
    p.width = k.run + 1;
    p.height = 3;
    p.originX = k.originX;
    p.originY = 1;
    p.weights.assign(size_t(p.width) * 3, 0);
    const int dark = k.darkAbove ? 0 : 2, runStart = k.stepRight ? 0 : 1, step = k.stepRight ? k.run : 0;
    for (int x = 0; x < k.run; ++x) {
      p.weights[size_t(dark * p.width + runStart + x)] = -2;
      p.weights[size_t(p.width + runStart + x)] = 1;
    }
    p.weights[size_t(p.width + step)] = -1;
    for (int x = 0; x <= k.run; ++x) p.weights[size_t((2 - dark) * p.width + x)] = 1;
    return p;
  };
  size_t listed = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<StepPattern> described;
    for (const StepKernelPattern& k : lying)
      if (k.group == int(g)) described.push_back(build(k));
    listed += described.size();
    EXPECT_EQ(described.size(), size_t(4 * groups[g].count)) << g;
    // Lying and standing halves of the group, as kernels.
    size_t lyingCount = 0, standingCount = 0;
    for (const StepPattern& p : groups[g].patterns) {
      bool asLying = false, asStanding = false;
      for (const StepPattern& d : described) {
        asLying = asLying || same(p, d);
        asStanding = asStanding || same(transpose(p), d);
      }
      EXPECT_TRUE(asLying || asStanding) << g;
      lyingCount += asLying;
      standingCount += asStanding;
    }
    EXPECT_EQ(lyingCount, described.size());
    EXPECT_EQ(standingCount, described.size());
  }
  EXPECT_EQ(listed, lying.size());
}

TEST(StepVectorSearch, SameBytesAsTheRowByRowSearch) {
  if (ProcessorSimdLevel() < SimdLevel::Avx2) GTEST_SKIP() << "this processor lacks the avx2 level";
  const TesselSimdKernels* kernels = TesselKernelsAt(SimdLevel::Avx2);
  ASSERT_TRUE(kernels && kernels->stepLine);
  // Windows of odd sizes, blocky (many matches, at the borders too) and noisy, with 1 to 4
  // channels; the rows span the whole window but its two border rows on each side.
  uint32_t s = 5;
  auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 16; };
  int changed = 0;
  for (int picture = 0; picture < 8; ++picture) {
    const int width = 37 + picture * 13, height = 19 + picture * 7, channels = 1 + picture % 4;
    Window w(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
          uint8_t v;
          // Dark as 0, like the space beyond the window's edges: steps at the edges must not
          // be completed by it.
          if (picture % 2 == 0)
            v = ((x / (1 + (y / 4 + c) % 7) + y + int(next() % 23 == 0)) % 10 < 5) ? 210 : 0;
          else
            v = uint8_t(next() % 3 * 100 + next() % 30);
          w.pixels[(size_t(y) * width + x) * 4 + c] = v;
          w.edges[(size_t(y) * width + x) * 4 + c] = uint8_t(next() % 8 == 0 ? 10 : 200);
        }
    Window plain = w;
    const int a = 2, b = height - 2;
    for (int r = a; r < b; ++r) ASSERT_TRUE(plain.AntiAlias(r, channels));
    // Work space used before for other rows of another window keeps their bytes beyond the
    // edges; patterns that do not fit must not see them.
    StepSearchRows search;
    Window before(width, height);
    for (uint8_t& v : before.pixels) v = uint8_t(next() % 2 ? 230 : 0);
    ASSERT_TRUE(search.Prepare(kernels, before.pixels.data(), width, height, channels, 9, b));
    ASSERT_TRUE(search.Prepare(kernels, w.pixels.data(), width, height, channels, a, b));
    for (int r = a; r < b; ++r) search.SearchRow(r);
    for (int x = 0; x < width; ++x) search.SearchColumn(x);
    for (int r = a; r < b; ++r) ASSERT_TRUE(search.FinishRow(r, w.smoothed.data(), w.edges.data(), nullptr));
    for (size_t i = size_t(a) * width * 4; i < size_t(b) * width * 4; ++i) {
      ASSERT_EQ(w.smoothed[i], plain.smoothed[i]) << picture << " at " << i / 4 % width << "," << i / 4 / width;
      ASSERT_EQ(w.edges[i], plain.edges[i]) << picture;
      changed += plain.smoothed[i] != plain.pixels[i] && int(i % 4) < channels;
    }
  }
  EXPECT_GT(changed, 200);
}

}  // namespace

// The Tessel engine on in-memory images: set-up numbers, kernel tables, sampler behaviour,
// the reduction fall-back, cancellation and resumption.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "methods/detail.h"
#include "methods/tesselcore.h"
#include "methods/tesselimage.h"
#include "support/simdlevels.h"

namespace {

std::vector<std::vector<uint8_t>> Resample(const TestImage& img, int dstW, int dstH, int method, float gradient = 0.7f,
                                           float laplace = 0.4f, float cone = 0.22f, bool aa = false,
                                           int channels = 4) {
  ImageParams p(img, dstW, dstH, channels);
  p.gradientWeight = gradient;
  p.laplaceWeight = laplace;
  p.coneSlope = cone;
  p.antiAlias = aa ? 1 : 0;
  EXPECT_TRUE(RunTessel(&p, method));
  EXPECT_EQ(p.startRow, dstH);
  return p.rows;
}

TEST(TesselSetup, WindowAndPhaseNumbers) {
  struct Case {
    float sw, sh;
    int dw, dh;
    int winW, winH, n0, n;
  } cases[] = {
      {100, 100, 200, 200, 168, 168, 128, 256},     {1, 1, 3, 3, 72, 80, 192, 256},
      {100, 100, 100, 300, 168, 168, 64, 128},      {10000, 10, 10000, 10, 10064, 80, 64, 128},
      {100, 100, 50, 50, 168, 168, 64, 128},         // reduction keeps 64
      {10, 10, 3000, 3000, 80, 80, 19200, 16384},    // capped at 16384 phases
      {300.5f, 2000, 301, 2000, 368, 184, 64, 128},  // 262144 / (4 x 368) = 178
  };
  for (const Case& c : cases) {
    TestImage img(1, 1);
    ImageParams p(img, c.dw, c.dh);
    p.srcWidth = c.sw;
    p.srcHeight = c.sh;
    TesselSetup s;
    ASSERT_TRUE(ComputeTesselSetup(p, &s));
    EXPECT_EQ(s.winWidth, c.winW) << c.sw;
    EXPECT_EQ(s.winHeight, c.winH) << c.sw;
    EXPECT_EQ(s.phases0, c.n0) << c.sw;
    EXPECT_EQ(s.phases, c.n) << c.sw;
    EXPECT_EQ(1 << s.phaseBits, s.phases);
  }
}

TEST(TesselSetup, RefusesUnusableRectangles) {
  TestImage img(4, 4);
  struct Case {
    float sw, sh;
    int dw, dh, ch;
  } cases[] = {{0, 4, 8, 8, 4}, {4, -1, 8, 8, 4}, {4, 4, 0, 8, 4},   {4, 4, 8, -3, 4},
               {4, 4, 8, 8, 0}, {4, 4, 8, 8, 5},  {NAN, 4, 8, 8, 4}, {4, INFINITY, 8, 8, 4}};
  for (const Case& c : cases) {
    ImageParams p(img, std::max(c.dw, 0), std::max(c.dh, 0), std::min(std::max(c.ch, 1), 4));
    p.srcWidth = c.sw;
    p.srcHeight = c.sh;
    p.dstWidth = c.dw;
    p.dstHeight = c.dh;
    p.channels = c.ch;
    TesselSetup s;
    EXPECT_FALSE(ComputeTesselSetup(p, &s));
    EXPECT_FALSE(RunTessel(&p, TesselSampler));
    EXPECT_EQ(p.delivered, 0);
  }
}

TEST(TesselKernels, TablesInterpolateAndSumToOne) {
  for (int n : {128, 256, 16384}) {
    TesselKernels k;
    BuildTesselKernels(n, &k);
    EXPECT_EQ(1 << k.phaseBits, n);
    // Phase 0 of the interpolating kernels hits the sample itself.
    EXPECT_EQ(std::vector<int32_t>(k.lagrange.begin(), k.lagrange.begin() + 4), (std::vector<int32_t>{0, 16384, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(k.lanczos.begin(), k.lanczos.begin() + 6),
              (std::vector<int32_t>{0, 0, 16384, 0, 0, 0}));
    // The B-spline smooths: 1/6, 4/6, 1/6 at phase 0.
    EXPECT_EQ(std::vector<int32_t>(k.bspline.begin(), k.bspline.begin() + 4),
              (std::vector<int32_t>{2731, 10923, 2731, 0}));
    for (int i = 0; i < n; ++i) {
      int32_t sl = 0, sb = 0, sz = 0;
      for (int j = 0; j < 4; ++j) sl += k.lagrange[i * 4 + j], sb += k.bspline[i * 4 + j];
      for (int j = 0; j < 6; ++j) sz += k.lanczos[i * 6 + j];
      ASSERT_NEAR(sl, 16384, 2) << i;
      ASSERT_NEAR(sb, 16384, 2) << i;
      ASSERT_NEAR(sz, 16384, 6) << i;
    }
    // Half-way phase: symmetric Lagrange weights -1/16, 9/16, 9/16, -1/16.
    EXPECT_EQ(k.lagrange[(n / 2) * 4 + 0], -1024);
    EXPECT_EQ(k.lagrange[(n / 2) * 4 + 1], 9216);
    ASSERT_EQ(int(k.smoothStep.size()), n + 1);
    EXPECT_EQ(k.smoothStep[0], 0);
    EXPECT_EQ(k.smoothStep[n / 2], 8192);
    EXPECT_EQ(k.smoothStep[n], 16384);
    EXPECT_TRUE(std::is_sorted(k.smoothStep.begin(), k.smoothStep.end()));
  }
}

TEST(TesselEngine, FlatSourceStaysFlatWithEveryMethod) {
  TestImage img(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) img.Fill(x, y, 128);
  for (int method = TesselNearest; method <= TesselSampler; ++method) {
    for (bool aa : {false, true}) {
      for (int ch : {1, 3, 4}) {
        auto rows = Resample(img, 71, 45, method, 0.7f, 0.4f, 0.22f, aa, ch);
        for (const auto& row : rows)
          for (size_t i = 0; i < row.size(); ++i)
            ASSERT_EQ(row[i], int(i % 4) < ch ? 128 : 0) << "method " << method << " ch " << ch;
      }
    }
  }
}

TEST(TesselEngine, EnvelopeConeReach) {
  // One bright pixel on black: the max envelope spreads it over the 5 x 5 neighbourhood, fully
  // with slope 0, fading with distance otherwise; the min envelope stays black.
  TestImage img(9, 9);
  img.Fill(4, 4, 200);
  for (float slope : {0.0f, 0.2304f}) {
    ImageParams p(img, 9, 9, 1);
    p.coneSlope = slope;
    TesselEngine e(&p);
    ASSERT_TRUE(e.Setup());
    e.winLeft = -32;
    e.rowOffset = -32;
    p.SetSourceWindow(e.winLeft, e.rowOffset, e.winWidth, 73);
    e.LoadWindow(-32, 32, 15);
    const int cx = 36, cy = 36;  // the bright pixel in window coordinates
    ASSERT_EQ(e.At(e.source, cx, cy)[0], 200);
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const int hi = e.At(e.maxMap, cx + dx, cy + dy)[0];
        // The bright pixel's own minimum reaches toward its nearest neighbours only as far
        // as the cone lets it.
        const int lo = dx == 0 && dy == 0 ? (slope == 0 ? 0 : (16384 - 12609) * 200 >> 14) : 0;
        EXPECT_EQ(e.At(e.minMap, cx + dx, cy + dy)[0], lo);
        const double dist = std::sqrt(double(dx * dx + dy * dy));
        if (std::abs(dx) > 2 || std::abs(dy) > 2)
          EXPECT_EQ(hi, 0);
        else if (slope == 0)
          EXPECT_EQ(hi, 200);
        else
          EXPECT_EQ(hi, std::max(0, 16384 - int(dist * 3775)) * 200 >> 14) << dx << "," << dy;
      }
  }
}

TEST(TesselEngine, NoEdgeWeightsGiveLanczosOnAFifthOfTheSCurve) {
  // Edge weights 0 ("st" 0) and an unweighted envelope ("se" 100) on a picture where every 5 x 5
  // neighbourhood holds both 0 and 255: each sample is the Lanczos value moved 3276 / 16384 of
  // the way along the S-curve over 0 ... 255.
  TestImage img(24, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const int v = ((x % 3 == 0) && (y % 3 == 0)) ? 255 : ((x + y) % 3 == 1 ? 0 : 40 + 7 * ((x * 5 + y) % 20));
      img.Fill(x, y, uint8_t(v));
    }
  // Make sure both extremes are near every pixel.
  for (int y = 1; y < 24; y += 3)
    for (int x = 0; x < 24; x += 3) img.Fill(x, y, 0);
  const int dw = 48, dh = 48;
  auto lanczos = Resample(img, dw, dh, TesselLanczos, 0, 0, 0);
  auto tessel = Resample(img, dw, dh, TesselSampler, 0, 0, 0);
  TesselKernels k;
  BuildTesselKernels(256, &k);
  int checked = 0, moved = 0;
  for (int y = 8; y < dh - 8; ++y)
    for (int x = 8 * 4; x < (dw - 8) * 4; ++x) {
      const int v = lanczos[size_t(y)][size_t(x)];
      int t = v * 16384 / 255;
      const int u = k.smoothStep[size_t(t >> 6)];
      t = t + (((u - t) * 3276) >> 14);
      const int expected = (255 * t) >> 14;
      ASSERT_EQ(tessel[size_t(y)][size_t(x)], expected) << x << "," << y;
      ++checked;
      moved += expected != v;
    }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(moved, checked / 4);
}

TEST(TesselEngine, HorizontalReductionIsCubicLagrange) {
  // A horizontal ramp with some vertical structure.
  TestImage img(120, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(2 * x + 5);
      p[1] = uint8_t((y * 37) % 251);
      p[2] = uint8_t(x < 60 ? 20 : 230);
      p[3] = uint8_t(3 * y > x ? 220 : 30);  // a shallow staircase: runs of three pixels
    }
  std::vector<std::vector<uint8_t>> results[2];
  for (bool aa : {false, true}) {
    auto tessel = Resample(img, 83, 61, TesselSampler, 0.7f, 0.4f, 0.22f, aa);
    auto lagrange = Resample(img, 83, 61, TesselLagrange, 0.7f, 0.4f, 0.22f, aa);
    EXPECT_EQ(tessel, lagrange);
    results[aa] = tessel;
    // Cubic interpolation reproduces the ramp away from the borders.
    const double scale = 120.0 / 83;
    for (int c = 5; c < 78; ++c) {
      const double pos = (c + 0.5) * scale - 0.5;
      EXPECT_NEAR(tessel[30][size_t(c) * 4], 2 * pos + 5, 1.01) << c;
    }
  }
  // The staircase was smoothed on the reduction too.
  EXPECT_NE(results[0], results[1]);
  // An enlargement does not fall back.
  EXPECT_NE(Resample(img, 130, 40, TesselSampler), Resample(img, 130, 40, TesselLagrange));
}

TEST(TesselEngine, CancelInRowFiveKeepsRowsBefore) {
  // The plain path asks before every pixel; the fast path before every row it delivers, so a
  // stop asked for mid-row is seen there only when it lasts.
  TestImage img = MakePicture(40, 30, 7);
  struct Case {
    bool reference;
    int threads, polls;
  } cases[] = {{true, 1, 0}, {true, 1, 17}, {false, 1, 0}, {false, 3, 0}};
  for (const Case& c : cases) {
    TesselPathChoice path(c.reference, c.threads);
    const int polls = c.polls;
    ImageParams p(img, 80, 60);
    p.cancelRow = 5;
    p.cancelAfterPolls = polls;
    EXPECT_TRUE(RunTessel(&p, TesselSampler));
    EXPECT_EQ(p.startRow, 5) << c.reference << " " << c.threads;
    EXPECT_EQ(p.delivered, 5);
    EXPECT_EQ(p.lastRow, 4);
    EXPECT_EQ(p.progressDone.load(), 5 * 80);
    EXPECT_EQ(p.progressTotal.load(), 80 * 60);
  }
}

TEST(TesselEngine, ResumedRunMatchesWholeRun) {
  TestImage img = MakePicture(50, 90, 3);
  struct Case {
    int dw, dh, start;
  } cases[] = {{100, 180, 7}, {100, 180, 133}, {73, 131, 50}, {40, 70, 1}};
  for (const Case& c : cases) {
    auto whole = Resample(img, c.dw, c.dh, TesselSampler);
    ImageParams p(img, c.dw, c.dh);
    p.startRow = c.start;
    EXPECT_TRUE(RunTessel(&p, TesselSampler));
    EXPECT_EQ(p.startRow, c.dh);
    EXPECT_EQ(p.delivered, c.dh - c.start);
    EXPECT_EQ(p.progressDone.load(), int64_t(c.dw) * c.dh);
    for (int r = c.start; r < c.dh; ++r) ASSERT_EQ(p.rows[size_t(r)], whole[size_t(r)]) << r;
  }
}

// Two-level diagonal edges that step by runs of 2 to 7 pixels (the run length changes every 40
// rows), almost horizontal on the left half and almost vertical on the right, plus mild
// shading, so that staircase smoothing acts all over a tall picture.
TestImage StaircasePicture(int w, int h) {
  TestImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int run = 2 + (y / 40) % 6;
      const bool bright = x < w / 2 ? (x / run + y) % 16 < 8 : (y / run + x) % 16 < 8;
      uint8_t* p = img.At(x, y);
      for (int c = 0; c < 4; ++c) p[c] = uint8_t((bright ? 220 : 30) + 5 * c + (x + y) % 7);
    }
  return img;
}

// The rows of an anti-aliased run of source rows [srcY, srcY + srcH) enlarged 4 times in height,
// with the run resumed from `start`.
std::vector<std::vector<uint8_t>> AntiAliasedRows(const TestImage& img, float srcY, int srcH, int start = 0) {
  ImageParams p(img, img.width * 3, srcH * 4);
  p.srcY = srcY;
  p.srcHeight = float(srcH);
  p.antiAlias = 1;
  p.laplaceWeight = p.gradientWeight = 1;
  p.coneSlope = 0;
  p.startRow = start;
  EXPECT_TRUE(RunTessel(&p, TesselSampler));
  EXPECT_EQ(p.startRow, srcH * 4);
  return p.rows;
}

TEST(TesselEngine, AntiAliasingDoesNotDependOnWhereTheWindowMoves) {
  // The window (240 rows here) moves several times on the way down; rows near a move must be
  // smoothed as completely as all others.
  TestImage img = StaircasePicture(41, 400);
  const auto whole = AntiAliasedRows(img, 0, 400);
  // Resumed runs load their first window at other rows than the whole run did.
  for (int start : {333, 701, 1111}) {
    const auto resumed = AntiAliasedRows(img, 0, 400, start);
    for (int r = start; r < 1600; ++r) ASSERT_EQ(resumed[size_t(r)], whole[size_t(r)]) << start << " row " << r;
  }
  // The same output rows as part of a source rectangle that starts 53 rows lower (and so has
  // a different window height and moves at other rows).
  const auto lower = AntiAliasedRows(img, 53, 347);
  for (int r = 0; r < 347 * 4; ++r) ASSERT_EQ(lower[size_t(r)], whole[size_t(r + 53 * 4)]) << "row " << r;
}

TEST(TesselEngine, SameOutputOnEveryRun) {
  // Heights past one window force window moves; anti-aliasing and a grey image included.
  TestImage img = MakePicture(37, 260, 11);
  for (bool aa : {false, true})
    for (int ch : {1, 4}) {
      auto a = Resample(img, 93, 611, TesselSampler, 0.7f, 0.4f, 0.22f, aa, ch);
      auto b = Resample(img, 93, 611, TesselSampler, 0.7f, 0.4f, 0.22f, aa, ch);
      EXPECT_EQ(a, b);
    }
}

TEST(TesselEngine, SourceRectangleOffsetSelectsThePart) {
  // Resampling the right half of a picture equals the corresponding part of... the same method
  // on a picture holding only that half, away from the cut.
  TestImage img = MakePicture(60, 40, 5);
  TestImage half(30, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 30; ++x) std::copy(img.At(x + 30, y), img.At(x + 30, y) + 4, half.At(x, y));
  ImageParams p(img, 60, 80);
  p.srcX = 30;
  p.srcWidth = 30;
  ASSERT_TRUE(RunTessel(&p, TesselSampler));
  auto ref = Resample(half, 60, 80, TesselSampler);
  for (int y = 0; y < 80; ++y)
    for (int x = 10 * 4; x < 60 * 4; ++x) ASSERT_EQ(p.rows[size_t(y)][size_t(x)], ref[size_t(y)][size_t(x)]);
}

TEST(TesselEngine, RectangleAboveThePictureReadsItsTopRow) {
  // Far above the picture every row read is the (clamped) top row, so the output equals that of
  // a picture made of its top row only. The first window must be read whole there too.
  TestImage img = MakePicture(40, 30, 3), top(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) std::copy(img.At(x, 0), img.At(x, 0) + 4, top.At(x, y));
  for (float srcY : {-100.0f, -500.0f})
    for (bool aa : {false, true}) {
      ImageParams above(img, 80, 60);
      above.srcY = srcY;
      above.antiAlias = aa ? 1 : 0;
      ASSERT_TRUE(RunTessel(&above, TesselSampler));
      EXPECT_EQ(above.rows, Resample(top, 80, 60, TesselSampler, 0.7f, 0.4f, 0.22f, aa)) << srcY;
    }
}

TEST(TesselEngine, DetailOnFlatAndHardEdgesAddsNothing) {
  SeedDetailRandom(1);
  TestImage flat(30, 30), edges(30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      flat.Fill(x, y, 128);
      edges.Fill(x, y, ((x / 4 + y / 4) % 2) ? 255 : 0);
    }
  for (TestImage* img : {&flat, &edges}) {
    ImageParams plain(*img, 75, 75), detailed(*img, 75, 75);
    detailed.detail = 40;
    ASSERT_TRUE(RunTessel(&plain, TesselSampler));
    ASSERT_TRUE(RunTessel(&detailed, TesselSampler));
    EXPECT_EQ(plain.rows, detailed.rows);
  }
}

TEST(TesselEngine, DetailAddsTextureReproduciblyWhenSeeded) {
  TestImage img = MakePicture(40, 40, 9);
  auto run = [&](int detail) {
    ImageParams p(img, 100, 100);
    p.detail = detail;
    SeedDetailRandom(42);
    EXPECT_TRUE(RunTessel(&p, TesselSampler));
    return p.rows;
  };
  auto none = run(0), some = run(20), again = run(20);
  EXPECT_EQ(some, again);
  int changed = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) changed += none[size_t(y)][size_t(x)] != some[size_t(y)][size_t(x)];
  EXPECT_GT(changed, 4000);
}

// ---- The fast path against the plain reference ----

struct CoreCase {
  int srcW, srcH;
  float srcX, srcY, spanW, spanH;  // the source rectangle (0 spans: the whole picture)
  int dstW, dstH, channels;
};

struct CoreSettings {
  float gradient, laplace, cone;
  bool aa;
  int detail;
};

// The rows of one run with the given path; the detail noise seeded alike. `level` receives the
// instruction-set level of the kernels the run used.
std::vector<std::vector<uint8_t>> RunPath(const TestImage& img, const CoreCase& c, const CoreSettings& s, int method,
                                          bool reference, int threads, SimdLevel* level = nullptr) {
  TesselPathChoice path(reference, threads);
  ImageParams p(img, c.dstW, c.dstH, c.channels);
  p.srcX = c.srcX;
  p.srcY = c.srcY;
  if (c.spanW > 0) p.srcWidth = c.spanW;
  if (c.spanH > 0) p.srcHeight = c.spanH;
  p.gradientWeight = s.gradient;
  p.laplaceWeight = s.laplace;
  p.coneSlope = s.cone;
  p.antiAlias = s.aa ? 1 : 0;
  p.detail = s.detail;
  SeedDetailRandom(777);
  BuildSharedTables();
  EXPECT_TRUE(RunTessel(&p, method));
  FreeSharedTables();
  EXPECT_EQ(p.startRow, c.dstH);
  if (level) *level = p.simdLevel;
  return p.rows;
}

// The fast path at each instruction-set level: the run says it used that level's kernels.
class TesselFastPath : public SimdLevelTest {};

TEST_P(TesselFastPath, SameBytesAsTheReference) {
  const CoreCase cases[] = {
      {37, 23, 0, 0, 0, 0, 131, 89, 4},
      {41, 29, 2.5f, 1.25f, 33.5f, 25, 97, 203, 3},  // part of the picture, tall output
      {9, 5, 0, 0, 0, 0, 301, 173, 3},               // large zoom: many phases
      {61, 17, 0, 0, 0, 0, 29, 40, 4},               // narrowing: cubic sampler
      {300, 24, 0, 0, 0, 0, 150, 12, 3},             // halving: one x phase for every column
      {301, 37, 0, 0, 0, 0, 211, 25, 3},             // reduction by 0.7: many x phases
      {92, 61, 0, 0, 0, 0, 30, 20, 4},               // a third: rows far apart, gaps between their taps
      {40, 12, 0, 0, 0, 0, 160, 48, 3},              // four times: groups in runs of one column
      {33, 9, 0, 0, 0, 0, 198, 54, 3},               // six times: runs of six, groups of five
      {23, 300, 0, 0, 0, 0, 71, 911, 1},             // tall: the window moves
      {3, 2, 0, 0, 0, 0, 500, 301, 2},               // the most phases (16384)
      {1, 1, 0, 0, 0, 0, 3, 3, 4},
      {40, 30, 0, 0, 0, 0, 67, 47, 3},  // below twice: detail groups span level columns
      {53, 7, 0, 0, 0, 0, 61, 9, 3},    // a little wider: neighbouring pixels three columns apart
      {31, 20, 0, 0, 0, 0, 93, 60, 3},  // three times: the noise cells sometimes step by two
      // A huge zoom far from the origin: the noise hash sums wrap around 32 bits inside rows.
      {31, 31, 23.424f, 23.424f, 0.02f, 0.02f, 64, 64, 3},
      // Rows wide enough to be split across threads, the splits falling inside column groups.
      {1031, 4, 0, 0, 0, 0, 4127, 9, 3},
      {1500, 3, 0, 0, 0, 0, 4099, 7, 4},
      // Five times across 1000 columns: eight neighbouring columns now and then see nine noise
      // cells, which the eight-column detail kernel picks from two sets of eight.
      {1000, 4, 0, 0, 0, 0, 5000, 20, 3},
  };
  // From "Generic", "Text", "Photo - Grained" and the engine's defaults, and three beyond (a
  // negative slope weights neighbours beyond themselves; detail far stronger than the method's).
  const CoreSettings settings[] = {
      {0.4937f, 0.375f, 0.2304f, false, 2}, {1, 1, 0, true, 0},
      {0.35f, 0.28f, 0.4307f, false, 12},   {0.7f, 0.4f, 0.22f, false, 0},
      {0.2f, 0.9f, 0.05f, true, 40},        {0.5f, 0.5f, -0.3f, false, 3},
      {0.6f, 0.3f, 0.3f, false, 900},
  };
  uint32_t seed = 1;
  for (const CoreCase& c : cases) {
    const TestImage img = MakeRandomPicture(c.srcW, c.srcH, seed++);
    for (const CoreSettings& s : settings) {
      const auto reference = RunPath(img, c, s, TesselSampler, true, 1);
      for (int threads : {1, 3}) {
        SimdLevel used = SimdLevel::Portable;
        ASSERT_EQ(RunPath(img, c, s, TesselSampler, false, threads, &used), reference)
            << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH << " aa " << s.aa << " detail " << s.detail
            << " threads " << threads;
        ASSERT_EQ(used, GetParam());
      }
    }
  }
}

MAGNORA_EVERY_SIMD_LEVEL(TesselFastPath);

TEST(TesselFastPath, OtherSamplersAsTheReference) {
  const CoreCase c = {29, 31, 0.5f, 0, 0, 0, 83, 67, 3};
  const TestImage img = MakeRandomPicture(c.srcW, c.srcH, 5);
  for (int method = TesselNearest; method < TesselSampler; ++method)
    for (bool aa : {false, true}) {
      const CoreSettings s = {0.7f, 0.4f, 0.22f, aa, method == TesselLanczos ? 9 : 0};
      EXPECT_EQ(RunPath(img, c, s, method, false, 2), RunPath(img, c, s, method, true, 1)) << method;
    }
}

// Records on which threads the callbacks come and in which order rows arrive.
class ThreadCheckParams : public ImageParams {
public:
  using ImageParams::ImageParams;
  bool ReadSourceRow(int index, uint8_t* dst) override {
    foreign += std::this_thread::get_id() != owner;
    readsAfterFailure += readFailed;
    if (index == failRead) readFailed = true;
    return index != failRead && ImageParams::ReadSourceRow(index, dst);
  }
  bool WriteOutputRow(int row, const uint8_t* px) override {
    foreign += std::this_thread::get_id() != owner;
    order.push_back(row);
    return row != failRow && ImageParams::WriteOutputRow(row, px);
  }
  bool IsCancelled() override {
    foreign += std::this_thread::get_id() != owner;
    ++asked;
    return stopAfter >= 0 && delivered >= stopAfter;
  }
  std::thread::id owner = std::this_thread::get_id();
  int foreign = 0, asked = 0;
  int stopAfter = -1, failRow = -1;
  int failRead = -1000000, readsAfterFailure = 0;  // indexes may be negative
  bool readFailed = false;
  std::vector<int> order;
};

TEST(TesselFastPath, OneThreadFromOutsideRowsInOrderAndStops) {
  // Tall enough for several batches and window moves; anti-aliasing asks as well.
  TestImage img = MakeRandomPicture(31, 140, 8);
  // Taller than the largest window, so that source rows are read while rows are computed.
  TestImage tall = MakeRandomPicture(31, 400, 9);
  int stoppedByRead = -1;
  for (int threads : {1, 2, 4}) {
    TesselPathChoice path(false, threads);
    {
      ThreadCheckParams p(img, 93, 420, 3);
      p.antiAlias = 1;
      ASSERT_TRUE(RunTessel(&p, TesselSampler));
      EXPECT_EQ(p.foreign, 0);
      EXPECT_GT(p.asked, 0);
      ASSERT_EQ(p.order.size(), 420u);
      for (int r = 0; r < 420; ++r) ASSERT_EQ(p.order[size_t(r)], r);
    }
    for (int stop : {0, 1, 64, 65, 200}) {
      ThreadCheckParams p(img, 93, 420, 3);
      p.stopAfter = stop;
      ASSERT_TRUE(RunTessel(&p, TesselSampler));
      EXPECT_EQ(p.startRow, stop) << threads;
      EXPECT_EQ(p.delivered, stop);
      EXPECT_EQ(p.progressDone.load(), int64_t(93) * stop);
      EXPECT_EQ(p.foreign, 0);
    }
    {
      // A row that cannot be written ends the run there.
      ThreadCheckParams p(img, 93, 420, 3);
      p.failRow = 77;
      ASSERT_TRUE(RunTessel(&p, TesselSampler));
      EXPECT_EQ(p.startRow, 77);
      EXPECT_EQ(p.order.back(), 77);
    }
    {
      // A source row that cannot be read (source rows are read ahead while the previous rows are
      // computed) ends the run: nothing is read after it, the rows before the stop arrive in
      // order, and the stop falls on the same row for every thread count.
      ThreadCheckParams p(tall, 93, 1200, 3);
      p.failRead = 300;
      ASSERT_TRUE(RunTessel(&p, TesselSampler));
      EXPECT_TRUE(p.readFailed);
      EXPECT_EQ(p.readsAfterFailure, 0);
      EXPECT_GT(p.startRow, 0);
      EXPECT_LT(p.startRow, 1200);
      ASSERT_EQ(p.order.size(), size_t(p.startRow));
      for (int r = 0; r < p.startRow; ++r) ASSERT_EQ(p.order[size_t(r)], r);
      if (stoppedByRead < 0) stoppedByRead = p.startRow;
      EXPECT_EQ(p.startRow, stoppedByRead) << threads;
    }
  }
}

}  // namespace

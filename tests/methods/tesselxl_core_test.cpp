// Tessel XL numeric core: weights, thresholds, skin detection, the envelope curve, the
// per-pixel refinement and the two equivalent ways of computing an output row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "methods/tesselxl.h"
#include "methods/tesselxltiles.h"
#include "support/simdlevels.h"
#include "util/parallelrows.h"

namespace {

int Sum(const int32_t* w, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += w[i];
  return s;
}

TEST(TesselXlTaps, HandComputedWeightsAtQuarterPhase) {
  // Position 3.25: taps 2 … 5 at distances 1.25, 0.25, 0.75, 1.75.
  TesselXlTaps cr, bs;
  TesselXlMakeTaps(3.25, 0.5, cr);  // s = 1.5: Catmull-Rom
  TesselXlMakeTaps(3.25, 0.0, bs);  // s = 0: cubic B-spline
  const int32_t catmull[4] = {-72, 888, 232, -24};
  // 72, 627, 323, 3 when rounded alone (1025); the extra unit comes off the largest.
  const int32_t bspline[4] = {72, 626, 323, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cr.mitchell[i], catmull[i]) << i;
    EXPECT_EQ(bs.mitchell[i], bspline[i]) << i;
    EXPECT_EQ(bs.bspline[i], bspline[i]) << i;
  }
  EXPECT_EQ(cr.first, 2);
  EXPECT_EQ(cr.centre, 3);
  EXPECT_DOUBLE_EQ(cr.frac, 0.25);
  // Quadratic taps 2, 3, 4 at distances 1.25, 0.25, 0.75: 0.03125, 0.6875, 0.28125.
  EXPECT_EQ(cr.quad[0], 32);
  EXPECT_EQ(cr.quad[1], 704);
  EXPECT_EQ(cr.quad[2], 288);
  // The sixth Lanczos tap lies on the side the point leans to.
  EXPECT_EQ(cr.sixth, 6);
  TesselXlTaps left;
  TesselXlMakeTaps(2.75, 0.5, left);
  EXPECT_EQ(left.centre, 3);
  EXPECT_EQ(left.sixth, 0);
}

TEST(TesselXlTaps, EveryWeightSetSumsTo1024) {
  for (double c : {0.0, 0.1, 0.3, 0.4743, 0.5}) {
    for (int i = -40; i <= 400; ++i) {
      TesselXlTaps t;
      const double pos = i * 0.0371 + 0.003;
      TesselXlMakeTaps(pos, c, t);
      ASSERT_EQ(Sum(t.mitchell, 4), 1024) << pos << " " << c;
      ASSERT_EQ(Sum(t.bspline, 4), 1024) << pos;
      ASSERT_EQ(Sum(t.quad, 3), 1024) << pos;
      ASSERT_LE(std::fabs(t.frac), 0.5);
    }
  }
}

TEST(TesselXlLanczos, TableEntries) {
  const int32_t* t = TesselXlLanczosTable();
  EXPECT_EQ(t[0], 1024);
  EXPECT_EQ(t[256], 0);  // zero crossings at whole distances
  EXPECT_EQ(t[512], 0);
  // d = 0.5: sinc(0.5) sinc(1/6) = 0.63662 x 0.95493 = 0.607927 -> 622.5 -> 623.
  EXPECT_EQ(t[128], 623);
  EXPECT_LT(t[384], 0);  // the negative lobe between 1 and 2
  EXPECT_EQ(TesselXlLanczosWeight(0.5), 623);
  EXPECT_EQ(TesselXlLanczosWeight(2.999), 0);  // rounds to entry 768, past the table
  EXPECT_EQ(TesselXlLanczosWeight(3.5), 0);
}

TEST(TesselXlParams, ThresholdsFollowSharpness) {
  const TesselXlParams soft = TesselXlMakeParams(0.25, 0.5, 0.5, 2);
  EXPECT_DOUBLE_EQ(soft.e0, 36);
  EXPECT_DOUBLE_EQ(soft.e1, 0.7 * 36);
  EXPECT_DOUBLE_EQ(soft.t1Extra, 2);
  EXPECT_DOUBLE_EQ(soft.t2, 60);
  const TesselXlParams sharp = TesselXlMakeParams(3.0, 0.5, 2.0, 2);  // clamped to 1.5 and 640
  EXPECT_DOUBLE_EQ(sharp.s, 1.5);
  EXPECT_DOUBLE_EQ(sharp.c, 0.5);
  EXPECT_DOUBLE_EQ(sharp.e0, 48);
  EXPECT_DOUBLE_EQ(sharp.t1Extra, 0);
  EXPECT_DOUBLE_EQ(sharp.t2, 56);
  EXPECT_EQ(sharp.db, 640);
}

TEST(TesselXlParams, ReductionWeakensBothBoosts) {
  struct Case {
    double enlargement, factor;
  } cases[] = {{2.0, 1.0}, {1.01, 1.0}, {0.5, 0.15}, {0.95, 0.15}, {1.0, 0.06 / 0.07}};
  for (const Case& c : cases) {
    const TesselXlParams p = TesselXlMakeParams(1.0, 0.4, 0.3, c.enlargement);
    EXPECT_NEAR(p.k, 2.6 * 0.4 * c.factor, 1e-12) << c.enlargement;
    EXPECT_EQ(p.db, static_cast<int>(640 * 0.3 * c.factor)) << c.enlargement;
  }
}

TEST(TesselXlSkin, PureSkinToneTriplesAndOthersStayOne) {
  EXPECT_DOUBLE_EQ(TesselXlSkinFactor(210, 160, 130), 3.0);  // 0.42, 0.32, 0.26 of 500
  EXPECT_DOUBLE_EQ(TesselXlSkinFactor(42, 32, 26), 1.0);     // right hue, sum below 130
  EXPECT_DOUBLE_EQ(TesselXlSkinFactor(252, 192, 156), 3.0);  // sum 600
  EXPECT_DOUBLE_EQ(TesselXlSkinFactor(100, 100, 250), 1.0);  // blue
  const double nearby = TesselXlSkinFactor(215, 160, 125);
  EXPECT_GT(nearby, 1.0);
  EXPECT_LT(nearby, 3.0);
}

TEST(TesselXlEdgeCurve, WholeStrengthsRepeatFractionsBlend) {
  auto curve = [](double t) { return (1 - std::cos(M_PI * t)) / 2; };
  for (double t : {0.0, 0.1, 0.3, 0.5, 0.8, 1.0}) {
    EXPECT_NEAR(EdgeCurve(t, 0), t, 1e-12);
    EXPECT_NEAR(EdgeCurve(t, 1), curve(t), 1e-12);
    EXPECT_NEAR(EdgeCurve(t, 2), curve(curve(t)), 1e-12);
    EXPECT_NEAR(EdgeCurve(t, 0.25), t + 0.25 * (curve(t) - t), 1e-12);
    const double twice = curve(curve(t));
    EXPECT_NEAR(EdgeCurve(t, 2.5), twice + 0.5 * (curve(twice) - twice), 1e-12);
  }
}

// A 5 x 5 neighbourhood with a vertical edge from `a` to `b` between columns 1 and 2.
void EdgeBlock(int p[5][5], int a, int b) {
  for (int r = 0; r < 5; ++r)
    for (int k = 0; k < 5; ++k) p[r][k] = k < 2 ? a : b;
}

TEST(TesselXlRefine, LowContrastKeepsBase) {
  const TesselXlParams pr = TesselXlMakeParams(1.5, 1, 1, 2);
  int p[5][5];
  EdgeBlock(p, 100, 108);  // Hi - Lo = 8 = T1
  const int32_t q[3] = {128, 768, 128};
  EXPECT_EQ(TesselXlRefine(pr, 1.0, p, 0, 0, q, q, 37, 0, 250.0), 37);
}

TEST(TesselXlRefine, SkinRaisesTheContrastThresholdBy16) {
  // Hi - Lo = 20: above T1 = 8 for ordinary pixels, below T1 = 24 for skin.
  const TesselXlParams pr = TesselXlMakeParams(1.5, 0.4, 0.3, 2);
  int p[5][5];
  EdgeBlock(p, 100, 120);
  const int32_t q[3] = {128, 768, 128};
  const int32_t bs = 104 << 20;
  EXPECT_EQ(TesselXlRefine(pr, 3.0, p, 0.25, 0, q, q, 104, bs, 104.0), 104);
  EXPECT_NE(TesselXlRefine(pr, 1.0, p, 0.25, 0, q, q, 104, bs, 112.0), 104);
}

TEST(TesselXlRefine, ResultStaysNearTheEnvelope) {
  // A strong edge: whatever the estimate, the output stays within a tenth of the overshoot
  // beyond the local range.
  const TesselXlParams pr = TesselXlMakeParams(1.5, 1.0, 1.0, 4);
  int p[5][5];
  EdgeBlock(p, 20, 230);
  int32_t q[3];
  TesselXlTaps t;
  TesselXlMakeTaps(10.3, 0.5, t);
  for (int i = 0; i < 3; ++i) q[i] = t.quad[i];
  for (double e : {-80.0, 0.0, 125.0, 229.0, 400.0}) {
    const int v = TesselXlRefine(pr, 1.0, p, 0.3, 0.1, q, q, 125, 125 << 20, e);
    EXPECT_GE(v, 83 - 9) << e;  // Lo = 0.7 x 20 + 0.3 x 230 = 83
    EXPECT_LE(v, 230 + 3) << e;
  }
}

TEST(TesselXlRefine, EdgeBoostBendsInsideTheEnvelopeBothWays) {
  // A soft ramp: the estimate stays inside Lo … Hi and goes through the S-curve, whose
  // strength follows "Edge Boost" in sign as well (the setting's range is not enforced).
  int p[5][5];
  for (int r = 0; r < 5; ++r)
    for (int k = 0; k < 5; ++k) p[r][k] = 60 + 40 * k;
  TesselXlTaps t;
  TesselXlMakeTaps(10.3, 0.5, t);
  int out[3];
  const double boosts[3] = {-0.3, 0.0, 0.3};
  for (int i = 0; i < 3; ++i)
    out[i] = TesselXlRefine(TesselXlMakeParams(1.5, boosts[i], 0, 4), 1.0, p, 0.3, 0.1, t.quad, t.quad, 125, 125 << 20,
                            100.0);
  // Below the middle of the range the curve lowers the value; the negative boost raises it.
  EXPECT_GT(out[0], out[1]);
  EXPECT_GT(out[1], out[2]);
}

// Seven copies of one source row, and the taps for enlarging it `scale` times.
struct RowFixture {
  std::vector<std::vector<uint8_t>> src;
  std::vector<const uint8_t*> rows;
  std::vector<TesselXlTaps> columns;
  TesselXlTaps rowTaps;
  TesselXlRow row;

  RowFixture(const std::vector<std::vector<uint8_t>>& lines, int samples, int outWidth, double fx, double x0, double y,
             double c, int colourChannels) {
    src = lines;
    for (auto& l : src) rows.push_back(l.data());
    columns.resize(outWidth);
    for (int i = 0; i < outWidth; ++i) TesselXlMakeTaps(x0 + fx * i, c, columns[i]);
    TesselXlMakeTaps(y, c, rowTaps);
    row.rows = rows.data();
    row.left = std::floor(x0) - 3;
    row.rowWidth = static_cast<int>(src[0].size()) / samples;
    row.samples = samples;
    row.colourChannels = colourChannels;
    row.rowTaps = &rowTaps;
    row.columns = columns.data();
    row.width = outWidth;
  }
};

TEST(TesselXlRow, SharpnessChoosesTheBaseInterpolation) {
  // A grey ramp 200 … 212 (slope 4) between flat parts, the same on every row, enlarged 2x:
  // no window spans more than 8 levels, so every output keeps the base value S.
  const int values[9] = {200, 200, 200, 200, 204, 208, 212, 212, 212};
  // Source columns -4 … 12, as the run reads them for x from -0.25 to 8.25.
  std::vector<uint8_t> line;
  for (int c = -4; c <= 12; ++c) line.push_back(values[std::min(8, std::max(0, c))]);
  const std::vector<std::vector<uint8_t>> lines(7, line);
  struct Case {
    double c;
    int expect[4];  // outputs at x = 2.75, 3.25, 3.75, 5.75 (columns 6, 7, 8, 12)
  } cases[] = {
      // Catmull-Rom, e.g. x = 3.25: 200 + (232 x 4 - 24 x 8) / 1024 = 200.72.
      {0.5, {199, 200, 202, 211}},
      // Cubic B-spline, e.g. x = 3.25: 200 + (323 x 4 + 3 x 8) / 1024 = 201.29.
      {0.0, {200, 201, 203, 210}},
  };
  for (const Case& k : cases) {
    RowFixture f(lines, 1, 18, 0.5, -0.25, 4.25, k.c, 1);
    const TesselXlParams pr = TesselXlMakeParams(k.c * 3, 0.4, 0.3, 2);
    std::vector<uint8_t> out(18);
    TesselXlComputeRow(pr, f.row, out.data());
    EXPECT_EQ(out[6], k.expect[0]) << k.c;
    EXPECT_EQ(out[7], k.expect[1]) << k.c;
    EXPECT_EQ(out[8], k.expect[2]) << k.c;
    EXPECT_EQ(out[12], k.expect[3]) << k.c;
  }
}

// The fast path at each level.
class TesselXlRowAtLevel : public SimdLevelTest {};

TEST_P(TesselXlRowAtLevel, FastPathMatchesReferenceBytes) {
  ASSERT_EQ(tesselxl::ChooseKernels().level, GetParam());
  std::mt19937 rng(7);
  struct Case {
    int samples, colour, outWidth;
    double fx, sharp, eb, db;
    bool skin;
  } cases[] = {
      {1, 1, 40, 0.5, 1.5, 0.4, 0.3, false},  {3, 3, 301, 0.37, 1.42, 1.0, 0.45, true},
      {4, 3, 40, 0.25, 0.0, 0.0, 0.6, true},  {4, 4, 263, 0.8, 0.47, 0.8, 0.1, false},
      {3, 3, 40, 2.0, 0.47, 0.0, 0.0, false}, {2, 1, 77, 0.3, 1.0, -0.5, 0.3, false},
      {3, 3, 45, 0.45, 1.2, -1.0, 0.5, true},
  };
  for (const Case& k : cases) {
    const double x0 = 1.3;
    const int srcWidth =
        static_cast<int>(std::ceil(x0 + k.fx * (k.outWidth - 1))) + 4 - (static_cast<int>(std::floor(x0)) - 3);
    std::vector<std::vector<uint8_t>> lines(7, std::vector<uint8_t>(srcWidth * k.samples));
    // Smooth areas, sharp edges and noise, so that every branch of the refinement runs.
    for (int r = 0; r < 7; ++r)
      for (int i = 0; i < srcWidth * k.samples; ++i) {
        const int col = i / k.samples;
        int v = col < srcWidth / 3 ? 40 + 3 * r : (col < 2 * srcWidth / 3 ? 200 : 120);
        v += static_cast<int>(rng() % 40) - 20;
        lines[r][i] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
      }
    for (double y : {10.0, 10.3, 10.5, 10.8}) {
      RowFixture f(lines, k.samples, k.outWidth, k.fx, x0, y, k.sharp / 3, k.colour);
      if (k.skin) {
        f.row.skin[0] = 2;
        f.row.skin[1] = 1;
        f.row.skin[2] = 0;
      }
      const TesselXlParams pr = TesselXlMakeParams(k.sharp, k.eb, k.db, 1 / k.fx);
      std::vector<uint8_t> a(k.outWidth * k.samples);
      ASSERT_TRUE(TesselXlComputeRow(pr, f.row, a.data(), true));
      // The row's strips on one and on three threads.
      for (int threads : {1, 3}) {
        SetParallelThreadCount(threads);
        std::vector<uint8_t> b(a.size());
        ASSERT_TRUE(TesselXlComputeRow(pr, f.row, b.data(), false));
        EXPECT_EQ(a, b) << k.samples << " " << k.fx << " " << y << " threads " << threads;
      }
      SetParallelThreadCount(0);
    }
  }
}

MAGNORA_EVERY_SIMD_LEVEL(TesselXlRowAtLevel);

}  // namespace

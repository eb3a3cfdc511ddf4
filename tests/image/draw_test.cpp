/*
 * Exercises the drawing layer on DuzImage: per-pixel writes with blending, raster operations and
 * 64-bit colours, lines and rectangles, region copies between formats, scaled and resampled
 * drawing, and point and area sampling. Small helpers turn an image into a set of lit pixels and
 * fill rows with seeded random bytes so that runs repeat. Another helper compares two images row
 * by row over their row bytes. Expected values come from the blend weights and coordinate units
 * that the tests state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "image/draw.h"

namespace {

using Points = std::set<std::pair<int, int>>;

// The pixels of a grey image that are not 0.
Points SetPixels(const DuzImage& img) {
  Points p;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // Pixels go in as (x, y) pairs, so two sets compare equal whatever order the pixels were
      // drawn in.
      if (img.GetPixel(x, y) != 0) p.insert({x, y});
    }
  }
  return p;
}

void FillRandom(DuzImage& img, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so two drawing paths can be compared on the
  // same input.
  std::mt19937 rng(seed);
  for (int y = 0; y < img.height; ++y) {
    uint8_t* row = img.GetRow(y);
    // Every byte of each pixel gets a random value, alpha included.
    for (int i = 0; i < img.GetRowBytes(); ++i) row[i] = uint8_t(rng());
  }
}

bool SamePixels(const DuzImage& a, const DuzImage& b) {
  // Sizes are compared before any row is read, so memcmp never reads past a shorter row.
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y) {
    if (std::memcmp(a.GetRow(y), b.GetRow(y), size_t(a.GetRowBytes())) != 0) return false;
  }
  return true;
}

TEST(DrawPixel, AlphaBlending) {
  DuzImage img(2, 1, 0, PixelFormat(22));
  img.SetPixel(0, 0, 0xFF204060);
  // Alpha 0 leaves the destination unchanged.
  img.DrawPixel(0, 0, 0x00FFFFFF, DrawBlend);
  EXPECT_EQ(img.GetPixel(0, 0), 0xFF204060u);
  // Alpha 0xFF replaces it outright.
  img.DrawPixel(0, 0, 0xFF123456, DrawBlend);
  EXPECT_EQ(img.GetPixel(0, 0), 0xFF123456u);
  // Alpha 128: new weight 129, old weight 127, alpha blended too.
  img.SetPixel(0, 0, 0xFF204060);
  img.DrawPixel(0, 0, 0x80FF0000, DrawBlend);
  // Worked: red (129 x 0xFF + 127 x 0x20) / 256 = 144 = 0x90, green 127 x 0x40 / 256 = 31 = 0x1F,
  // blue 127 x 0x60 / 256 = 47 = 0x2F, alpha (129 x 0x80 + 127 x 0xFF) / 256 = 191 = 0xBF; the
  // quotients are truncated.
  EXPECT_EQ(img.GetPixel(0, 0), 0xBF901F2Fu);

  // Into a 24-bit image the blend works on its ARGB colour.
  DuzImage rgb(1, 1, 0, PixelFormat(20));
  rgb.DrawPixel(0, 0, 0x80FFFFFF, DrawBlend);
  // Black under half-transparent white gives 129 x 255 / 256 = 128 per channel, and the read-back
  // value has no alpha byte.
  EXPECT_EQ(rgb.GetPixel(0, 0), 0x808080u);

  // Outside: dropped, or wrapped.
  img.DrawPixel(2, 0, 0xFF0000FF);
  EXPECT_EQ(img.GetPixel(1, 0), 0u);
  // With DrawWrap, -1 wraps to the last column, 1.
  img.DrawPixel(-1, 0, 0xFF0000FF, DrawWrap);
  EXPECT_EQ(img.GetPixel(1, 0), 0xFF0000FFu);
}

TEST(DrawPixel, RasterOperations) {
  // The table gives the result of each op code 0..15 with c drawn over d; op 0 copies c, and codes
  // 12..15 leave 0.
  const uint32_t c = 0x80F05070, d = 0xF0A07020;
  const uint32_t expect[16] = {c,          0x00FFC090, 0x00002000, 0x00C86048, 0x0090C090, 0x00B020B0,
                               0xF0F07070, 0x80A05020, 0x70502050, 0x0096230E, 0x80A05020, 0xF0F07070,
                               0,          0,          0,          0};
  for (uint32_t op = 0; op < 16; ++op) {
    // A fresh image for each op keeps each result independent of the others.
    DuzImage img(1, 1, 0, PixelFormat(22));
    img.SetPixel(0, 0, d);
    img.DrawPixel(0, 0, c, op);
    EXPECT_EQ(img.GetPixel(0, 0), expect[op]) << "op " << op;
  }
}

TEST(DrawPixel, SixtyFourBitColors) {
  DuzImage wide(1, 1, 0, PixelFormat(27));
  wide.SetPixel64(0, 0, 0x1000200030004000ull);
  // SetPixel64 and GetPixel64 round-trip exactly on a 64-bit format.
  EXPECT_EQ(wide.GetPixel64(0, 0), 0x1000200030004000ull);
  // Half-transparent white over it: (A + 1) x c + (65535 - A) x d over 65536.
  wide.DrawPixel64(0, 0, 0x7FFFFFFFFFFFFFFFull, DrawBlend);
  // With A = 0x7FFF both weights are 32768, so each sample is the truncated mean: alpha (0x7FFF +
  // 0x1000) / 2 = 0x47FF, and (0xFFFF + 0x2000) / 2 = 0x8FFF.
  EXPECT_EQ(wide.GetPixel64(0, 0), 0x47FF8FFF97FF9FFFull);

  DuzImage argb(1, 1, 0, PixelFormat(22));
  argb.SetPixel64(0, 0, 0xFFFF80FF00FF1200ull);
  // Into 8-bit samples the high byte of each 16-bit sample is kept: 0xFFFF, 0x80FF, 0x00FF and
  // 0x1200 become FF, 80, 00 and 12.
  EXPECT_EQ(argb.GetPixel(0, 0), 0xFF800012u);
  DuzImage gray(1, 1, 0, PixelFormat(11));
  gray.SetPixel64(0, 0, 0xFFFFFFFFFFFFFFFFull);
  // The one-sample format keeps the full 16-bit value 65535.
  EXPECT_EQ(gray.GetPixel(0, 0), 65535u);
}

TEST(DrawLine, Examples) {
  const struct {
    int x0, y0, x1, y1;
    Points expect;
  } cases[] = {
      {5, 5, 0, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {1, 0, 2, 4, {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}}},
      {4, 4, 4, 4, {{4, 4}}},
      {-3, 2, 12, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}}},
  };
  // Each case draws into a fresh 10 x 10 image so only that line shows; cases with swapped
  // endpoints expect the same set, and the case starting at x = -3 is clipped to columns 0..9.
  for (const auto& c : cases) {
    DuzImage img(10, 10, 0, PixelFormat(10));
    img.DrawLine(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF);
    EXPECT_EQ(SetPixels(img), c.expect) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
}

TEST(DrawRect, OutlineSizes) {
  const struct {
    int w, h;
    size_t pixels;
  } cases[] = {{1, 1, 1}, {3, 2, 6}, {4, 4, 12}, {5, 1, 5}, {1, 4, 4}, {2, 3, 6}, {0, 3, 0}};
  // An outline of w x h has 2w + 2h - 4 pixels when both sides are at least 2, and a single row or
  // column has w x h; 4 x 4 gives 12, and width 0 draws nothing.
  for (const auto& c : cases) {
    DuzImage img(10, 10, 0, PixelFormat(10));
    img.DrawRect(2, 3, c.w, c.h, 0xFFFFFFFF);
    Points p = SetPixels(img);
    EXPECT_EQ(p.size(), c.pixels) << c.w << "x" << c.h;
    if (c.pixels > 0) {
      // The corners (2,3) and (2 + w - 1, 3 + h - 1) are set and the column just right of the
      // rectangle is not, so w and h count pixels inclusively.
      EXPECT_TRUE(p.count({2, 3}));
      EXPECT_TRUE(p.count({2 + c.w - 1, 3 + c.h - 1}));
      EXPECT_FALSE(p.count({2 + c.w, 3}));
    }
  }
}

TEST(DrawRect, Fills) {
  DuzImage gray(4, 4, 0, PixelFormat(10));
  // The rectangle -1..1 by -1..0 clips to (0,0) and (1,0).
  gray.DrawRect(-1, -1, 3, 2, 0xFFFFFFFF, DrawFill);
  EXPECT_EQ(SetPixels(gray), (Points{{0, 0}, {1, 0}}));
  // x = 4 is past the 4-wide image, so no more pixels are set.
  gray.DrawRect(4, 0, 3, 3, 0xFFFFFFFF, DrawFill);
  EXPECT_EQ(SetPixels(gray).size(), 2u);

  // Blending goes through a temporary ARGB image.
  DuzImage rgb(3, 2, 0, PixelFormat(20));
  // The 5 x 5 rectangle clips at the right and bottom; column 0 stays black, and each covered
  // pixel gets 129 x 255 / 256 = 0x80.
  rgb.DrawRect(1, 0, 5, 5, 0x80FFFFFF, DrawFill | DrawBlend);
  EXPECT_EQ(rgb.GetPixel(0, 0), 0u);
  EXPECT_EQ(rgb.GetPixel(1, 0), 0x808080u);
  EXPECT_EQ(rgb.GetPixel(2, 1), 0x808080u);

  DuzImage wide(2, 2, 0, PixelFormat(25));
  // In this 48-bit format the colour's 0xFF channel reads back as 0xFFFF in bits 32..47, and the
  // top 16 bits stay 0.
  wide.DrawRect(0, 1, 2, 1, 0xFFFF0000, DrawFill);
  EXPECT_EQ(wide.GetPixel64(1, 1), 0xFFFF00000000ull);
  EXPECT_EQ(wide.GetPixel64(1, 0), 0u);

  DuzImage bits(16, 1, 0, PixelFormat(7));
  // Pixels 3..8 of a 1-bit row: bits 3..7 of byte 0 give 0xF8 and bit 0 of byte 1 gives 0x01, so
  // pixel x sits at bit x mod 8, counted from the low end.
  bits.DrawRect(3, 0, 6, 1, 0xFFFFFFFF, DrawFill);
  EXPECT_EQ(bits.bits[0], 0xF8);
  EXPECT_EQ(bits.bits[1], 0x01);
}

TEST(CopyRegion, NegativeDestinationMovesTheSource) {
  DuzImage src(30, 1, 0, PixelFormat(10)), dst(10, 1, 0, PixelFormat(10));
  for (int x = 0; x < 30; ++x) src.SetPixel(x, 0, uint32_t(x + 1));
  // Destination x = -10 skips the first 10 source columns, so destination x receives source x +
  // 10, whose value is x + 11.
  CopyRegion(src, IntRect(0, 0, 30, 1), dst, -10, 0);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.GetPixel(x, 0), uint32_t(x + 11)) << x;
  // Nothing when the region misses the destination.
  DuzImage untouched(10, 1, 0, PixelFormat(10));
  // Offset -5 with width 5 ends at 0, and 10 starts past the right edge, so neither call copies
  // anything.
  CopyRegion(src, IntRect(0, 0, 5, 1), untouched, -5, 0);
  CopyRegion(src, IntRect(0, 0, 5, 1), untouched, 10, 0);
  EXPECT_TRUE(SetPixels(untouched).empty());
  // A source rectangle reaching outside the source is cut to it.
  CopyRegion(src, IntRect(25, 0, 10, 1), untouched, 0, 0);
  EXPECT_EQ(untouched.GetPixel(4, 0), 30u);
  EXPECT_EQ(untouched.GetPixel(5, 0), 0u);
}

TEST(CopyRegion, SubBytePixelsNotOnAByte) {
  DuzImage src(16, 1, 0, PixelFormat(7)), dst(16, 1, 0, PixelFormat(7));
  src.bits[0] = 0xA5;
  src.bits[1] = 0x3C;
  dst.bits[0] = 0xFF;
  dst.bits[1] = 0xFF;
  // Source columns 3..9 go to 1..7, a shift of two pixels inside and across bytes; the 0xFF
  // destination shows that every bit outside 1..7 stays 1.
  CopyRegion(src, IntRect(3, 0, 7, 1), dst, 1, 0);
  for (int i = 0; i < 16; ++i) {
    const uint32_t expect = (i >= 1 && i < 8) ? src.GetPixel(i + 2, 0) : 1u;
    EXPECT_EQ(dst.GetPixel(i, 0), expect) << i;
  }
}

TEST(CopyRegion, FormatRules) {
  // Same 32-bit format with blending: colour mixed, destination alpha kept; alpha 0 skipped.
  DuzImage src(2, 1, 0, PixelFormat(22)), dst(2, 1, 0, PixelFormat(22));
  src.SetPixel(0, 0, 0x80FF0000);
  src.SetPixel(1, 0, 0x00FFFFFF);
  dst.SetPixel(0, 0, 0x40000000);
  dst.SetPixel(1, 0, 0x40102030);
  // Red 129 x 0xFF / 256 = 0x80 replaces the colour 0 while the destination alpha 0x40 is kept;
  // the second source pixel has alpha 0, so its destination pixel is untouched.
  CopyRegion(src, dst, 0, 0, DrawBlend);
  EXPECT_EQ(dst.GetPixel(0, 0), 0x40800000u);
  EXPECT_EQ(dst.GetPixel(1, 0), 0x40102030u);
  // Saturating add, weighted by the source alpha.
  dst.SetPixel(0, 0, 0xFF90FF10);
  // Red 0x90 plus the weighted 0xFF clips at 0xFF, and the green and blue channels, where the
  // source is 0, keep 0xFF and 0x10.
  CopyRegion(src, dst, 0, 0, RopAddSaturate | DrawBlend);
  EXPECT_EQ(dst.GetPixel(0, 0), 0x00FFFF10u);

  // ARGB into 24-bit BGR: bytes reordered.
  DuzImage bgr(2, 1, 0, PixelFormat(19));
  src.SetPixel(0, 0, 0x80112233);
  // Without flags the copy converts between formats; the 24-bit BGR destination stores red first
  // in memory and drops alpha.
  CopyRegion(src, bgr, 0, 0);
  EXPECT_EQ(bgr.bits[0], 0x11);
  EXPECT_EQ(bgr.bits[1], 0x22);
  EXPECT_EQ(bgr.bits[2], 0x33);

  // 16-bit samples into 8-bit samples, and a generic pair.
  DuzImage wide(1, 1, 0, PixelFormat(25)), narrow(1, 1, 0, PixelFormat(20));
  wide.SetPixel64(0, 0, 0x0000123456789ABCull);
  CopyRegion(wide, narrow, 0, 0);
  // Each 16-bit sample keeps its high byte: 0x1234, 0x5678 and 0x9ABC give 0x12, 0x56 and 0x9A.
  EXPECT_EQ(narrow.GetPixel(0, 0), 0x12569Au);
  DuzImage gray(1, 1, 0, PixelFormat(10)), argb(1, 1, 0, PixelFormat(22));
  gray.SetPixel(0, 0, 0x40);
  CopyRegion(gray, argb, 0, 0);
  // A grey value fills all three colour channels, and the result is opaque.
  EXPECT_EQ(argb.GetPixel(0, 0), 0xFF404040u);
}

TEST(DrawScaled, PointSampling) {
  DuzImage src(2, 2, 0, PixelFormat(10));
  src.SetPixel(0, 0, 1);
  src.SetPixel(1, 0, 2);
  src.SetPixel(0, 1, 3);
  src.SetPixel(1, 1, 4);
  DuzImage dst(4, 4, 0, PixelFormat(10));
  // Doubling a 2 x 2 source onto 4 x 4 maps each source pixel to a 2 x 2 block.
  DrawScaled(src, dst, IntRect(0, 0, 4, 4));
  const uint32_t expect[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.GetPixel(x, y), expect[y][x]) << x << "," << y;
  }
  // A destination starting left of 0 advances the source position by whole steps.
  DuzImage part(4, 1, 0, PixelFormat(10));
  // Two source columns over four destination columns is half a pixel per step; destination -1
  // (source 0) is skipped, so columns 0, 1 and 2 sample source 0.5, 1.0 and 1.5; column 3 lies
  // outside the rectangle and stays 0.
  DrawScaled(src, FloatRect(0, 0, 2, 1), part, IntRect(-1, 0, 4, 1));
  EXPECT_EQ(part.GetPixel(0, 0), 1u);
  EXPECT_EQ(part.GetPixel(1, 0), 2u);
  EXPECT_EQ(part.GetPixel(2, 0), 2u);
  EXPECT_EQ(part.GetPixel(3, 0), 0u);

  // Other formats go through colours; linear sampling interpolates.
  DuzImage argb(4, 4, 0, PixelFormat(22));
  DrawScaled(src, argb, IntRect(0, 0, 4, 4));
  // Grey 4 becomes the opaque colour 0xFF040404 in an ARGB destination.
  EXPECT_EQ(argb.GetPixel(3, 3), 0xFF040404u);
  DuzImage row(2, 1, 0, PixelFormat(10)), smooth(4, 1, 0, PixelFormat(10));
  row.SetPixel(0, 0, 0);
  row.SetPixel(1, 0, 200);
  // Destination x maps to source x / 2 here, so pixel 1 falls halfway between 0 and 200.
  DrawScaled(row, smooth, IntRect(0, 0, 4, 1), DrawSampleLinear);
  EXPECT_EQ(smooth.GetPixel(1, 0), 100u);  // source x 0.5
}

TEST(DrawResampled, PowerOfTwoReductionMatchesAreaAverage) {
  DuzImage src(400, 300, 0, PixelFormat(22));
  FillRandom(src, 1);
  DuzImage fast(100, 75, 0, PixelFormat(22)), ref(100, 75, 0, PixelFormat(22));
  // Dividing 400 x 300 by 4 on both axes is a power-of-two reduction.
  DrawResampled(src, FloatRect(0, 0, 400, 300), fast, IntRect(0, 0, 100, 75));
  // The reference accepts a power-of-two reduction and returns true; its output is then compared
  // byte for byte.
  ASSERT_TRUE(DrawReducedReference(src, FloatRect(0, 0, 400, 300), ref, IntRect(0, 0, 100, 75)));
  EXPECT_TRUE(SamePixels(fast, ref));
  for (int y : {0, 37, 74}) {
    for (int x : {0, 51, 99}) {
      // AreaAverageArgb takes positions and sizes in 1/1024 pixel, so 4096 is the 4 x 4 block
      // behind each destination pixel.
      EXPECT_EQ(fast.GetPixel(x, y), src.AreaAverageArgb(x * 4096, y * 4096, 4096, 4096)) << x << "," << y;
    }
  }

  // Blending, unequal factors and a clipped destination: fast and plain loops agree.
  DuzImage base(120, 80, 0, PixelFormat(22));
  FillRandom(base, 2);
  // Two owned copies of one random base give both paths the same starting pixels and leave base
  // unchanged for the last check.
  DuzImage fastBlend(base, true), refBlend(base, true);
  const FloatRect area(8, 4, 400 - 8, 296);
  const IntRect target(-3, 10, 49, 148);  // 392 / 8 = 49, 296 / 2 = 148
  // x starts at -3, so the first three destination columns are clipped the same way in both paths.
  DrawResampled(src, area, fastBlend, target, DrawBlend);
  ASSERT_TRUE(DrawReducedReference(src, area, refBlend, target, DrawBlend));
  EXPECT_TRUE(SamePixels(fastBlend, refBlend));
  // Blending must have changed something, so the equality above is not just two untouched copies.
  EXPECT_FALSE(SamePixels(fastBlend, base));
}

TEST(DrawResampled, GeneralAreaAverage) {
  DuzImage src(400, 300, 0, PixelFormat(22));
  FillRandom(src, 3);
  DuzImage dst(150, 100, 0, PixelFormat(22));
  // 400 / 150 is not a power of two, so the reference declines and returns false.
  EXPECT_FALSE(DrawReducedReference(src, FloatRect(0, 0, 400, 300), dst, IntRect(0, 0, 150, 100)));
  DrawResampled(src, FloatRect(0, 0, 400, 300), dst, IntRect(0, 0, 150, 100));
  // Column i covers floor(i x 1024 x 400 / 150) ... in 1/1024 pixel, row j floor(j x 1024 x 3).
  for (int j : {0, 1, 99}) {
    for (int i : {0, 1, 2, 3, 149}) {
      // For i = 1: x = 8192 / 3 = 2730 and w = 16384 / 3 - 2730 = 2731; each row is 3 pixels, or
      // 3072 units.
      const int x = i * 1024 * 8 / 3, w = (i + 1) * 1024 * 8 / 3 - x;
      EXPECT_EQ(dst.GetPixel(i, j), src.AreaAverageArgb(x, j * 3072, w, 3072)) << i << "," << j;
    }
  }
  // A uniform source gives its colour.
  DuzImage flat(7, 5, 0, PixelFormat(20)), small(3, 2, 0, PixelFormat(20));
  flat.DrawRect(0, 0, 7, 5, 0xFF336699, DrawFill);
  // With no source rectangle the whole source is drawn; a uniform area averages to its own colour,
  // and this 24-bit format reads back without alpha.
  DrawResampled(flat, small, IntRect(0, 0, 3, 2));
  EXPECT_EQ(small.GetPixel(2, 1), 0x336699u);
}

TEST(DrawResampled, UnscaledCopyAndEnlargement) {
  DuzImage src(4, 4, 0, PixelFormat(10));
  FillRandom(src, 4);
  DuzImage copy(4, 4, 0, PixelFormat(10));
  // A start a millionth of a pixel past 1, at unchanged size, still yields source pixels (1,0) and
  // (2,1) exactly.
  DrawResampled(src, FloatRect(1.000001f, 0, 2, 2), copy, IntRect(0, 0, 2, 2));
  EXPECT_EQ(copy.GetPixel(0, 0), src.GetPixel(1, 0));
  EXPECT_EQ(copy.GetPixel(1, 1), src.GetPixel(2, 1));
  DuzImage big(8, 8, 0, PixelFormat(10));
  // When 4 x 4 is doubled to 8 x 8, the last destination pixel takes the last source pixel.
  DrawResampled(src, big, IntRect(0, 0, 8, 8));
  EXPECT_EQ(big.GetPixel(7, 7), src.GetPixel(3, 3));
}

TEST(Sampling, Kernels) {
  DuzImage row(6, 1, 0, PixelFormat(10));
  // Pixel x holds 40x, so channel values at fractional positions are easy to predict.
  for (int x = 0; x < 6; ++x) row.SetPixel(x, 0, uint32_t(40 * x));
  // Nearest at 2.5 takes pixel 3; at 2.4999 pixel 2.
  EXPECT_EQ(row.SampleArgb(0x28000, 0, DrawSampleNearest), 0xFF787878u);
  EXPECT_EQ(row.SampleArgb(0x27FFF, 0, DrawSampleNearest), 0xFF505050u);
  // Linear at 2.5 gives (80 + 120) / 2 = 100 = 0x64.
  EXPECT_EQ(row.SampleArgb(0x28000, 0, DrawSampleLinear), 0xFF646464u);
  // Cubic interpolation passes through the pixels and follows a straight ramp between them.
  EXPECT_EQ(row.SampleArgb(0x30000, 0, DrawSampleCubic), 0xFF787878u);
  // Halfway along the ramp from 80 to 120 it returns 100, within one.
  EXPECT_NEAR(int(row.SampleArgb(0x28000, 0, DrawSampleCubic) & 0xFF), 100, 1);
  // The B-spline smooths: at a pixel it mixes in its neighbours (2/3, 1/6, 1/6).
  EXPECT_NEAR(int(row.SampleArgb(0x20000, 0, DrawSampleBSpline) & 0xFF), 80, 1);
  // Edges clamp, or wrap with the flag.
  EXPECT_EQ(row.SampleArgb(-0x30000, 0, DrawSampleNearest), 0xFF000000u);
  // -1.0 wraps to pixel 5, 200 = 0xC8.
  EXPECT_EQ(row.SampleArgb(-0x10000, 0, DrawSampleNearest | DrawWrap), 0xFFC8C8C8u);

  DuzImage wide(2, 1, 0, PixelFormat(27));
  wide.SetPixel64(0, 0, 0xFFFF000010000000ull);
  wide.SetPixel64(1, 0, 0xFFFF200030000000ull);
  // 0x8000 is half a pixel, so each 16-bit sample is the mean: 0x0000 and 0x2000 give 0x1000, and
  // 0x1000 and 0x3000 give 0x2000.
  EXPECT_EQ(wide.Sample64(0x8000, 0, DrawSampleLinear), 0xFFFF100020000000ull);
  DuzImage narrow(1, 1, 0, PixelFormat(22));
  narrow.SetPixel(0, 0, 0x80102030);
  EXPECT_EQ(narrow.Sample64(0, 0, DrawSampleNearest), 0x80102030ull);
}

TEST(Sampling, AreaAverages) {
  DuzImage row(3, 2, 0, PixelFormat(10));
  row.SetPixel(1, 0, 255);
  row.SetPixel(1, 1, 255);
  // Units are 1/1024 pixel: x 512 with width 1024 covers half of column 0 (0) and half of column 1
  // (255), which gives 127 after truncation.
  EXPECT_EQ(row.AreaAverageArgb(512, 0, 1024, 1024), 0xFF7F7F7Fu);
  // Column 1 over both rows is all 255.
  EXPECT_EQ(row.AreaAverageArgb(1024, 0, 1024, 2048), 0xFFFFFFFFu);
  // All three columns over half a row: 255 / 3 = 85 = 0x55.
  EXPECT_EQ(row.AreaAverageArgb(0, 0, 3072, 512), 0xFF555555u);
  // A zero-width area returns 0, without the opaque alpha the other results carry.
  EXPECT_EQ(row.AreaAverageArgb(0, 0, 0, 1024), 0u);
  // Beyond the edge the edge pixel repeats.
  EXPECT_EQ(row.AreaAverageArgb(-4096, 0, 1024, 1024), 0xFF000000u);

  DuzImage wide(2, 1, 0, PixelFormat(27));
  wide.SetPixel64(0, 0, 0xFFFF0000FFFF0000ull);
  wide.SetPixel64(1, 0, 0xFFFF000000000000ull);
  // Averaging the two pixels halves the sample that differs, 0xFFFF to 0x7FFF, and keeps the equal
  // ones.
  EXPECT_EQ(wide.AreaAverage64(0, 0, 2048, 1024), 0xFFFF00007FFF0000ull);
}

}  // namespace

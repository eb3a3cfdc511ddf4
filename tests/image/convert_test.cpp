#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "image/convert.h"
#include "image/rawpixel.h"
#include "image/wordconvert.h"
#include "util/duzthread.h"

namespace {

// Every built-in type with a layout.
std::vector<int> AllTypes() {
  std::vector<int> types;
  for (int t = 2; t <= 28; ++t) {
    if (t != 6) types.push_back(t);
  }
  return types;
}

uint64_t Widen257(uint32_t c) {
  auto ch = [c](int s) { return uint64_t((c >> s) & 0xFF) * 257; };
  return (ch(24) << 48) | (ch(16) << 32) | (ch(8) << 16) | ch(0);
}

// Colours that every format of the given model holds exactly.
std::vector<uint32_t> ExactColors(const PixelFormat& f) {
  std::vector<uint32_t> colors = {0xFF000000u, 0xFFFFFFFFu};
  const int model = f.GetColorModel();
  if (model == ColorModelRgb || model == ColorModelBgr || model == ColorModelArgb || model == ColorModelCmyk) {
    colors.insert(colors.end(), {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u});
    if (f.GetBitsPerSample() >= 8) colors.push_back(0xFF8040C0u);
  }
  if (f.IsType(PixelGray2) || f.IsType(Pixel4Colors)) colors.push_back(0xFF555555u);
  if (f.GetBitsPerSample() >= 4 &&
      (model == ColorModelGray || model == ColorModelPaletted || model == ColorModelGrayAlpha)) {
    colors.push_back(0xFF888888u);
  }
  if (f.HasAlpha()) {
    colors.push_back(0x00FFFFFFu);
    if (f.GetBitsPerSample() >= 4 && !f.IsType(PixelArgb1555)) colors.push_back(0x88FFFFFFu);
  }
  return colors;
}

TEST(ColorConversion, ColorToArgbRules) {
  const struct {
    int type;
    uint32_t raw, argb;
  } cases[] = {
      {2, 1, 0xFFFFFFFF},
      {3, 2, 0xFFAAAAAA},
      {4, 0xC, 0xFFCCCCCC},
      {5, 0x40, 0xFF404040},
      {7, 0, 0xFF000000},
      {8, 1, 0xFF555555},
      {9, 0xF, 0xFFFFFFFF},
      {10, 0x12, 0xFF121212},
      {11, 0x12FF, 0xFF121212},
      {12, 0x80FF, 0x80FFFFFF},
      {13, 0x80FF40FF, 0x80404040},
      {14, 0x0F80, 0xFFFF8800},
      {15, 0x8F00, 0x88FF0000},
      {16, 0x7FFF, 0xFFFFFFFF},
      {16, 0x7C00, 0xFFFF0000},
      {17, 0x7FFF, 0x00FFFFFF},
      {17, 0xFFFF, 0xFFFFFFFF},
      {18, 0xFFFF, 0xFFFFFFFF},
      {18, 0x07E0, 0xFF00FF00},
      {18, 0x0010, 0xFF000084},
      {19, 0x332211, 0xFF112233},
      {20, 0x112233, 0xFF112233},
      {21, 0xAB112233, 0xFF112233},
      {22, 0x80112233, 0x80112233},
      // CMYK: (255 - ink) x (255 - black) / 255, rounded; C 200 and K 100 give R 33.
      {23, 0xFF000000, 0xFF000000},
      {23, 0x000000FF, 0xFF00FFFF},
      {23, 0x640000C8, 0xFF219B9B},
      {24, 0x1234, 0},
      {0, 5, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorToArgb(c.raw, PixelFormat(uint64_t(c.type))), c.argb)
        << "type " << c.type << " raw " << std::hex << c.raw;
  }
  // A word-only format with a built-in twin follows the twin's rules; Lab has none.
  EXPECT_EQ(ColorToArgb(0x332211, PixelFormat(0x40019)), 0xFF112233u);
  EXPECT_EQ(ColorToArgb(0x808080, PixelFormat(FormatWord::Lab8)), 0u);
}

TEST(ColorConversion, ArgbToColorRules) {
  const struct {
    int type;
    uint32_t argb, raw;
  } cases[] = {
      {10, 0xFFFFFFFF, 255},        {10, 0xFFFF0000, 83},         {5, 0xFF00FF00, 107},
      {7, 0xFF808080, 1},           {7, 0xFF7F7F7F, 0},           {8, 0xFFFFFFFF, 3},
      {9, 0xFF404040, 4},           {2, 0xFFFFFFFF, 1},           {11, 0xFFFFFFFF, 65535},
      {11, 0xFF0000FF, 65 * 255},   {14, 0xFFFF8800, 0xF80},      {15, 0x88FF8800, 0x8F80},
      {16, 0xFFFFFFFF, 0x7FFF},     {17, 0x7FFFFFFF, 0x7FFF},     {17, 0x80FFFFFF, 0xFFFF},
      {18, 0xFFFFFFFF, 0xFFFF},     {19, 0xFF112233, 0xFF332211}, {20, 0x80112233, 0x80112233},
      {22, 0x80112233, 0x80112233}, {23, 0xFF000000, 0xFF000000}, {23, 0xFFFFFFFF, 0},
      {23, 0xFFFF0000, 0x00FFFF00}, {23, 0xFFC83C28, 0x37CCB300}, {12, 0x80FFFFFF, 0x80FF},
      {27, 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgbToColor(c.argb, PixelFormat(uint64_t(c.type))), c.raw)
        << "type " << c.type << " argb " << std::hex << c.argb;
  }
}

TEST(ColorConversion, ConvertColor64Rules) {
  const PixelFormat argb64(27);
  EXPECT_EQ(ConvertColor64(0x7FFF, PixelFormat(16), argb64), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(ConvertColor64(0x3F << 5, PixelFormat(18), argb64), 0xFFFF0000FFFF0000ull);
  EXPECT_EQ(ConvertColor64(0x8000, PixelFormat(17), argb64) >> 48, 0xFFFFu);
  EXPECT_EQ(ConvertColor64(0x1234, PixelFormat(11), argb64), 0xFFFF123412341234ull);
  EXPECT_EQ(ConvertColor64(0x5678123456789ABCull, PixelFormat(24), PixelFormat(24)), 0x5678123456789ABCull);
  // 48-bit BGR holds red in its lowest sample; 48-bit RGB holds blue there.
  EXPECT_EQ(ConvertColor64(0xFFFF, PixelFormat(24), PixelFormat(25)), 0xFFFF00000000ull);
  // 16-bit CMYK black and a word-only source without rules (opaque black).
  EXPECT_EQ(ConvertColor64(0xFFFF000000000000ull, PixelFormat(28), argb64), 0xFFFF000000000000ull);
  EXPECT_EQ(ConvertColor64(0xFFFFFF, PixelFormat(FormatWord::Lab8), argb64), 0xFFFF000000000000ull);
  // 16-bit grey from white is 65535, 8-bit grey from 16-bit white 255.
  EXPECT_EQ(ConvertColor64(0xFFFFFFFFFFFFFFFFull, argb64, PixelFormat(11)), 65535u);
  EXPECT_EQ(ConvertColor64(0xFFFF, PixelFormat(11), PixelFormat(10)), 255u);
  EXPECT_EQ(ConvertColor64(0xFFFFFFFFFFFFFFFFull, argb64, PixelFormat(0)), 0u);
}

// CMYK without a profile reads by the multiplicative rule, and CMYK made here reads back as the
// colour it came from: all 8-bit colours, and 16-bit colours on a grid through ConvertColor64.
TEST(ColorConversion, CmykWithoutProfileRoundTrips) {
  // (200, 60, 40) as other programs store it without a profile (C 0, M 179, Y 204, K 55): the
  // subtractive rule read it as (200, 22, 0).
  EXPECT_EQ(ColorToArgb(0x37CCB300u, PixelFormat(23)), 0xFFC83C28u);

  const PixelFormat cmyk(23), cmyk64(28), rgb48(25);
  int wrong = 0;
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    const uint32_t argb = 0xFF000000u | c;
    wrong += ColorToArgb(ArgbToColor(argb, cmyk), cmyk) != argb;
  }
  EXPECT_EQ(wrong, 0);
  for (uint32_t r = 0; r < 65536; r += 257 * 3 + 2)
    for (uint32_t g = 0; g < 65536; g += 1023)
      for (uint32_t b = 0; b < 65536; b += 4099) {
        const uint64_t rgb = (uint64_t(r) << 32) | (uint64_t(g) << 16) | b;
        ASSERT_EQ(ConvertColor64(ConvertColor64(rgb, rgb48, cmyk64), cmyk64, rgb48), rgb) << std::hex << rgb;
      }
}

// Every built-in type takes colours it can hold from 32-bit and 64-bit ARGB and gives them back.
TEST(ColorConversion, EveryTypeRoundTripsThroughArgb) {
  const PixelFormat argb64(27);
  for (int t : AllTypes()) {
    const PixelFormat f{uint64_t(t)};
    for (uint32_t c : ExactColors(f)) {
      if (f.GetBitsPerPixel() <= 32) {
        EXPECT_EQ(ColorToArgb(ArgbToColor(c, f), f), c) << "type " << t << " colour " << std::hex << c;
      }
      const uint64_t wide = Widen257(c);
      EXPECT_EQ(ConvertColor64(ConvertColor64(wide, argb64, f), f, argb64), wide)
          << "type " << t << " colour " << std::hex << c;
    }
  }
}

// Runs between every pair of built-in types keep black, white and (between colour types) the
// primaries, whichever path the conversion takes.
TEST(ConvertPixels, EveryPairKeepsColors) {
  const PixelFormat argb64(27);
  for (int s : AllTypes()) {
    const PixelFormat sf{uint64_t(s)};
    for (int d : AllTypes()) {
      const PixelFormat df{uint64_t(d)};
      std::vector<uint32_t> colors = {0xFF000000u, 0xFFFFFFFFu};
      const auto isColor = [](const PixelFormat& f) { return f.GetColorModel() >= ColorModelRgb; };
      if (isColor(sf) && isColor(df)) colors.insert(colors.end(), {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u});
      std::vector<uint8_t> src(64, 0), dst(64, 0);
      for (size_t i = 0; i < colors.size(); ++i) {
        rawpixel::Store(src.data(), int64_t(i), sf.GetBitsPerPixel(), ConvertColor64(Widen257(colors[i]), argb64, sf));
      }
      ASSERT_TRUE(ConvertPixels(sf, src.data(), dst.data(), df, int(colors.size()), true));
      for (size_t i = 0; i < colors.size(); ++i) {
        const uint64_t raw = rawpixel::Load(dst.data(), int64_t(i), df.GetBitsPerPixel());
        const uint64_t got = ConvertColor64(raw, df, argb64) & 0x0000FFFFFFFFFFFFull;
        EXPECT_EQ(got, Widen257(colors[i]) & 0x0000FFFFFFFFFFFFull)
            << s << " -> " << d << " colour " << std::hex << colors[i];
      }
    }
  }
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The direct paths give the bytes of the plain per-pixel path.
TEST(ConvertPixels, FastPathsMatchReference) {
  const int pairs[][2] = {{10, 11}, {11, 10}, {12, 13}, {13, 12}, {19, 24}, {24, 19}, {20, 25}, {25, 20},
                          {21, 26}, {26, 21}, {22, 27}, {27, 22}, {21, 25}, {26, 20}, {12, 22}, {13, 22},
                          {13, 27}, {12, 27}, {21, 19}, {22, 19}, {19, 20}, {20, 19}, {19, 22}, {20, 22},
                          {22, 20}, {24, 25}, {25, 24}, {10, 20}, {10, 22}, {19, 11}, {21, 22}};
  const int count = 77;  // odd, so that no loop relies on whole blocks
  for (const auto& p : pairs) {
    const PixelFormat s{uint64_t(p[0])}, d{uint64_t(p[1])};
    const auto src = RandomBytes(size_t(count) * 8, unsigned(p[0] * 31 + p[1]));
    std::vector<uint8_t> fast(size_t(count) * 8 + 8, 0xCD), ref(fast);
    ASSERT_TRUE(ConvertPixels(s, src.data(), fast.data(), d, count, true));
    ASSERT_TRUE(ConvertPixelsReference(s, src.data(), ref.data(), d, count));
    EXPECT_EQ(fast, ref) << p[0] << " -> " << p[1];
  }
}

TEST(ConvertPixels, SampleWidening) {
  // CMYK samples widen and narrow as they are (the colour path would lose them).
  const uint8_t cmyk[4] = {0x10, 0x80, 0x00, 0xFF};
  uint16_t cmyk16[4] = {};
  ASSERT_TRUE(ConvertPixels(PixelFormat(23), cmyk, cmyk16, PixelFormat(28), 1, false));
  EXPECT_EQ(cmyk16[0], 0x1010);
  EXPECT_EQ(cmyk16[1], 0x8080);
  EXPECT_EQ(cmyk16[3], 0xFFFF);
  uint8_t back[4] = {};
  ASSERT_TRUE(ConvertPixels(PixelFormat(28), cmyk16, back, PixelFormat(23), 1, false));
  EXPECT_EQ(0, std::memcmp(back, cmyk, 4));

  const uint8_t src[] = {255, 1, 0, 128};
  uint16_t dst[4] = {};
  ASSERT_TRUE(ConvertPixels(PixelFormat(10), src, dst, PixelFormat(11), 4, false));
  EXPECT_EQ(dst[0], 65535);
  EXPECT_EQ(dst[1], 257);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[3], 128 * 257);
  uint8_t gray[4] = {};
  ASSERT_TRUE(ConvertPixels(PixelFormat(11), dst, gray, PixelFormat(10), 4, false));
  EXPECT_EQ(0, std::memcmp(gray, src, 4));
}

TEST(ConvertPixels, ExactFormatsCopyAndGenericNeedsPermission) {
  const uint8_t src[3] = {0xB5, 0x0F, 0xFF};
  uint8_t dst[3] = {0, 0, 0};
  // 20 one-bit pixels: three bytes copied whole.
  ASSERT_TRUE(ConvertPixels(PixelFormat(7), src, dst, PixelFormat(7), 20, false));
  EXPECT_EQ(0, std::memcmp(src, dst, 3));

  const uint32_t argb[2] = {0xFFFFFFFFu, 0xFF000000u};
  uint16_t packed[2] = {0x1234, 0x1234};
  EXPECT_FALSE(ConvertPixels(PixelFormat(22), argb, packed, PixelFormat(18), 2, false));
  EXPECT_EQ(packed[0], 0x1234);
  ASSERT_TRUE(ConvertPixels(PixelFormat(22), argb, packed, PixelFormat(18), 2, true));
  EXPECT_EQ(packed[0], 0xFFFF);
  EXPECT_EQ(packed[1], 0);
}

TEST(ConvertPixels, PaletteRows) {
  const uint32_t bw[2] = {0xFF000000u, 0xFFFFFFFFu};
  const uint8_t row = 0x01;
  uint32_t out[8];
  std::memset(out, 0x55, sizeof(out));
  ASSERT_TRUE(ConvertPixels(PixelFormat(2), &row, out, PixelFormat(22), 8, bw, 2));
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(out[i], 0xFF000000u) << i;

  // 4-bit indices: low nibble first; an index beyond the palette reads as opaque black.
  const uint32_t pal[3] = {0xFF112233u, 0x80445566u, 0xFF778899u};
  const uint8_t nibbles[2] = {0x21, 0x0F};
  uint32_t out4[4];
  ASSERT_TRUE(ConvertPixels(PixelFormat(4), nibbles, out4, PixelFormat(22), 4, pal, 3));
  EXPECT_EQ(out4[0], pal[1]);
  EXPECT_EQ(out4[1], pal[2]);
  EXPECT_EQ(out4[2], 0xFF000000u);
  EXPECT_EQ(out4[3], pal[0]);

  // Into 24-bit BGR through the generic path.
  uint8_t bgr[6];
  ASSERT_TRUE(ConvertPixels(PixelFormat(4), nibbles, bgr, PixelFormat(19), 2, pal, 3));
  const uint8_t expect[6] = {0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  EXPECT_EQ(0, std::memcmp(bgr, expect, 6));

  // Without a palette the index is a grey level.
  const uint8_t idx[2] = {0, 255};
  uint32_t grey[2];
  ASSERT_TRUE(ConvertPixels(PixelFormat(5), idx, grey, PixelFormat(22), 2, nullptr, 0));
  EXPECT_EQ(grey[0], 0xFF000000u);
  EXPECT_EQ(grey[1], 0xFFFFFFFFu);
}

TEST(ConvertPixels, FormatWordReformats) {
  // R, G, B, A bytes into 32-bit ARGB (B, G, R, A).
  const PixelFormat rgba = PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 1, 1));
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8] = {};
  ASSERT_TRUE(ConvertPixels(rgba, src, dst, PixelFormat(22), 2, false));
  const uint8_t expect[8] = {3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(0, std::memcmp(dst, expect, 8));

  // Big-endian 16-bit RGB into 24-bit RGB (B, G, R bytes): narrowed by rounding v / 257 like
  // the colour library's packer.
  const PixelFormat rgb16be =
      PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 2, 0, FormatWord::Endian16Bit));
  const uint8_t be[6] = {0x12, 0x00, 0x12, 0xFF, 0xFF, 0xFF};
  uint8_t bgr[3] = {};
  ASSERT_TRUE(ConvertPixels(rgb16be, be, bgr, PixelFormat(20), 1, false));
  EXPECT_EQ(bgr[0], 0xFF);
  EXPECT_EQ(bgr[1], 0x13);  // 0x12FF / 257 = 18.9
  EXPECT_EQ(bgr[2], 0x12);  // 0x1200 / 257 = 17.9

  // 24-bit RGB without alpha into a layout with alpha: the alpha becomes opaque.
  const uint8_t rgb[3] = {9, 8, 7};
  uint8_t argb[4] = {0, 0, 0, 0x11};
  ASSERT_TRUE(ConvertPixels(PixelFormat(20), rgb, argb, PixelFormat(22), 1, false));
  EXPECT_EQ(argb[3], 0xFF);
  EXPECT_EQ(argb[0], 9);

  // A word-only layout meets a type-only built-in type (32-bit RGB, padding).
  const uint8_t rgbBytes[3] = {0x10, 0x20, 0x30};
  uint32_t rgb32 = 0;
  ASSERT_TRUE(ConvertPixels(PixelFormat(0x40019), rgbBytes, &rgb32, PixelFormat(21), 1, true));
  EXPECT_EQ(rgb32 & 0xFFFFFF, 0x102030u);
}

TEST(ConvertPixels, SampleResizingOfFormatWords) {
  // 4-byte grey to 2-byte grey: the top 16 bits.
  const PixelFormat gray32 = PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceGray, 1, 4));
  const uint32_t g32[2] = {0xABCD1234u, 0x0001FFFFu};
  uint16_t g16[2] = {};
  ASSERT_TRUE(ConvertPixels(gray32, g32, g16, PixelFormat(0x3000A), 2, false));
  EXPECT_EQ(g16[0], 0xABCD);
  EXPECT_EQ(g16[1], 0x0001);

  // Inverted sense on one side only: every sample is inverted.
  const PixelFormat grayInv =
      PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceGray, 1, 1, 0, FormatWord::FlavorBit));
  const uint8_t inv[2] = {0, 0x30};
  uint16_t plain[2] = {};
  ASSERT_TRUE(ConvertPixels(grayInv, inv, plain, PixelFormat(0x3000A), 2, false));
  EXPECT_EQ(plain[0], 0xFFFF);
  EXPECT_EQ(plain[1], 0xCFCF);

  // The custom reader: a one-channel 4-byte source goes to all three channels, a three-channel
  // 3-byte source by the top 16 bits of each sample.
  uint8_t bgr[3] = {};
  ASSERT_TRUE(ConvertPixels(gray32, g32, bgr, PixelFormat(19), 1, false));
  EXPECT_EQ(bgr[0], 0xAB);  // 0xABCD / 257 = 171.1
  EXPECT_EQ(bgr[1], 0xAB);
  EXPECT_EQ(bgr[2], 0xAB);
  const PixelFormat rgb24bit = PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 3));
  const uint8_t wide[9] = {0x01, 0x34, 0x12, 0x02, 0x78, 0x56, 0x03, 0xBC, 0x9A};
  uint16_t rgb48[3] = {};
  ASSERT_TRUE(ConvertPixels(rgb24bit, wide, rgb48, PixelFormat(24), 1, false));
  EXPECT_EQ(rgb48[0], 0x1234);
  EXPECT_EQ(rgb48[1], 0x5678);
  EXPECT_EQ(rgb48[2], 0x9ABC);
}

TEST(ConvertPixels, WordReformatMatchesReference) {
  const uint64_t words[] = {0x40019,
                            0x40419,
                            0x44499,
                            0x4001A,
                            0x4041A,
                            0x4449A,
                            FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 1, 1, FormatWord::SwapFirstBit),
                            FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 1, 1),
                            FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 2, 1, FormatWord::DoSwapBit)};
  const int count = 33;
  for (uint64_t s : words) {
    for (uint64_t d : words) {
      const auto src = RandomBytes(size_t(count) * 8, unsigned(s ^ (d << 3)));
      std::vector<uint8_t> fast(size_t(count) * 8, 0), ref(fast);
      ASSERT_TRUE(ConvertWordPixels(s, src.data(), d, fast.data(), count));
      ASSERT_TRUE(ReformatWordPixelsReference(s, src.data(), d, ref.data(), count));
      EXPECT_EQ(fast, ref) << std::hex << s << " -> " << d;
    }
  }
}

struct LabCase {
  uint16_t l, a, b;
  int r, g, bl;  // expected 8-bit sRGB
};

// Known Lab values (D50, the colour library's Lab white point): white, black, mid grey (L = 50 is
// sRGB 119) and an orange brown, sRGB (200, 100, 50), whose channels all differ.
const LabCase kLabCases[] = {
    {0xFFFF, 0x8080, 0x8080, 255, 255, 255},
    {0, 0x8080, 0x8080, 0, 0, 0},
    {0x8000, 0x8080, 0x8080, 119, 119, 119},
    {uint16_t(54.218 * 655.35), uint16_t((38.204 + 128) * 257), uint16_t((46.238 + 128) * 257), 200, 100, 50},
};

void ExpectNear(int got, int want, const char* what) {
  EXPECT_NEAR(got, want, 3) << what;
}

TEST(ConvertPixels, Lab8ToRgb) {
  for (const LabCase& c : kLabCases) {
    const uint8_t lab[3] = {uint8_t(c.l >> 8), uint8_t(c.a >> 8), uint8_t(c.b >> 8)};
    uint8_t bgr[3] = {};  // type 20: B, G, R
    ASSERT_TRUE(ConvertPixels(PixelFormat(FormatWord::Lab8), lab, bgr, PixelFormat(20), 1, false));
    ExpectNear(bgr[2], c.r, "red");
    ExpectNear(bgr[1], c.g, "green");
    ExpectNear(bgr[0], c.bl, "blue");
    // The RGB word of the same sample size (what a Lab file is delivered as) stores red first.
    uint8_t rgb[3] = {};
    ASSERT_TRUE(ConvertPixels(PixelFormat(FormatWord::Lab8), lab, rgb, PixelFormat(0x40019), 1, false));
    EXPECT_EQ(rgb[0], bgr[2]);
    EXPECT_EQ(rgb[2], bgr[0]);
  }
}

TEST(ConvertPixels, Lab16ToRgb) {
  for (const LabCase& c : kLabCases) {
    const uint16_t lab[3] = {c.l, c.a, c.b};
    uint16_t bgr[3] = {};  // type 25: B, G, R
    ASSERT_TRUE(ConvertPixels(PixelFormat(FormatWord::Lab16), lab, bgr, PixelFormat(25), 1, false));
    ExpectNear(bgr[2] >> 8, c.r, "red");
    ExpectNear(bgr[1] >> 8, c.g, "green");
    ExpectNear(bgr[0] >> 8, c.bl, "blue");
  }
}

// Two threads alternating between different transforms (each request replaces the one cached
// transform) give the results of one thread.
TEST(ConvertPixels, ConcurrentConversionsMatchSingleThread) {
  EnableThreading();
  ASSERT_TRUE(globalLcmsLock.HasMutex());
  const int count = 512;
  std::vector<uint8_t> lab8(size_t(count) * 3);
  std::vector<uint16_t> lab16(size_t(count) * 3);
  std::mt19937 rng(7);
  for (auto& v : lab8) v = uint8_t(rng());
  for (auto& v : lab16) v = uint16_t(rng());
  auto run = [&](std::vector<uint8_t>& out8, std::vector<uint16_t>& out16, int rounds) {
    for (int i = 0; i < rounds; ++i) {
      ConvertPixels(PixelFormat(FormatWord::Lab8), lab8.data(), out8.data(), PixelFormat(22), count, false);
      ConvertPixels(PixelFormat(FormatWord::Lab16), lab16.data(), out16.data(), PixelFormat(25), count, false);
    }
  };
  std::vector<uint8_t> want8(size_t(count) * 4);
  std::vector<uint16_t> want16(size_t(count) * 3);
  run(want8, want16, 1);

  std::vector<uint8_t> a8(want8.size()), b8(want8.size());
  std::vector<uint16_t> a16(want16.size()), b16(want16.size());
  std::thread t1([&] { run(a8, a16, 12); });
  std::thread t2([&] { run(b8, b16, 12); });
  t1.join();
  t2.join();
  EXPECT_EQ(a8, want8);
  EXPECT_EQ(b8, want8);
  EXPECT_EQ(a16, want16);
  EXPECT_EQ(b16, want16);
}

}  // namespace

/*
 * Checks PixelFormat, which holds a built-in type number, with or without a cached format word, or
 * a format word alone. The tests cover construction from type numbers and words, and equality that
 * keeps typed and word-only formats apart. They also cover queries of bits, channels, alpha and
 * colour model, and layout comparison. Last come derived formats, by bit depth, sample size or
 * colour model, and the mapping of words back to built-in types.
 */
#include <gtest/gtest.h>

#include "image/pixelformat.h"

namespace {

TEST(PixelFormat, ConstructionFromCodes) {
  PixelFormat none;
  // A default format is type 0, type-only and invalid.
  EXPECT_TRUE(none.typeOnly);
  EXPECT_EQ(none.type, 0);
  EXPECT_FALSE(none.IsValid());

  // Types with a cached word carry it and are not type-only; the others are.
  const struct {
    int type;
    uint64_t word;
  } words[] = {{10, 0x30009}, {19, 0x40019}, {20, 0x40419}, {22, 0x44499}, {24, 0x4001A}, {25, 0x4041A}};
  for (const auto& w : words) {
    // Each listed type fills formatWord and is not type-only, yet GetTypeCode still returns the
    // type rather than the word.
    PixelFormat f{uint64_t(w.type)};
    EXPECT_EQ(f.formatWord, w.word) << w.type;
    EXPECT_FALSE(f.typeOnly) << w.type;
    EXPECT_EQ(f.GetTypeCode(), uint64_t(w.type));
  }
  for (int t : {2, 7, 11, 12, 21, 23, 26, 27, 28}) {
    PixelFormat f{uint64_t(t)};
    EXPECT_TRUE(f.typeOnly) << t;
    // These types carry no word, so formatWord stays 0.
    EXPECT_EQ(f.formatWord, 0u) << t;
  }

  PixelFormat word(FormatWord::Lab16);
  // Built from a word, the type is CustomFormat and GetTypeCode returns the word, so constructing
  // from that code gives back an equal format.
  EXPECT_EQ(word.type, CustomFormat);
  EXPECT_FALSE(word.typeOnly);
  EXPECT_EQ(word.GetTypeCode(), FormatWord::Lab16);
  EXPECT_EQ(PixelFormat(word.GetTypeCode()), word);
}

TEST(PixelFormat, EqualityKeepsTypedAndWordOnlyApart) {
  // 0x40019 gives a word-only format holding the same word as type 19.
  PixelFormat typed(19), wordOnly(0x40019);
  EXPECT_EQ(typed.formatWord, wordOnly.formatWord);
  // Equal words alone do not make formats equal, whichever side is on the left.
  EXPECT_NE(typed, wordOnly);
  EXPECT_NE(wordOnly, typed);
  EXPECT_EQ(typed, PixelFormat(19));
  EXPECT_EQ(wordOnly, PixelFormat(0x40019));
  EXPECT_NE(PixelFormat(21), PixelFormat(22));
  EXPECT_NE(PixelFormat(0x40019), PixelFormat(0x4001A));
  // A word-only format answers no type number.
  EXPECT_FALSE(wordOnly.IsType(19));
  EXPECT_TRUE(typed.IsType(19));
}

TEST(PixelFormat, QueriesOfBuiltInTypes) {
  // The number of bytes must cover the bits, and colour channels never exceed the channels.
  for (int t = 2; t <= 28; ++t) {
    // Type 6 is skipped because it is invalid, as checked below.
    if (t == 6) continue;
    PixelFormat f{uint64_t(t)};
    ASSERT_TRUE(f.IsValid()) << t;
    // Bytes per pixel is bits rounded up to whole bytes, and a format has alpha exactly when it
    // has channels beyond its colour channels.
    EXPECT_EQ(f.GetBytesPerPixel(), (f.GetBitsPerPixel() + 7) / 8) << t;
    EXPECT_LE(f.GetColorChannels(), f.GetChannels()) << t;
    EXPECT_EQ(f.HasAlpha(), f.GetChannels() > f.GetColorChannels()) << t;
    // Types 2..5 are the paletted ones.
    EXPECT_EQ(f.IsPaletted(), t >= 2 && t <= 5) << t;
    EXPECT_STRNE(f.GetName(), "") << t;
  }
  for (int t : {0, 1, 6}) EXPECT_FALSE(PixelFormat(uint64_t(t)).IsValid()) << t;

  EXPECT_EQ(PixelFormat(19).GetColorModel(), ColorModelBgr);
  EXPECT_EQ(PixelFormat(20).GetColorModel(), ColorModelRgb);
  // The flag decides whether alpha counts in the model: ARGB with it, RGB without.
  EXPECT_EQ(PixelFormat(22).GetColorModel(true), ColorModelArgb);
  EXPECT_EQ(PixelFormat(22).GetColorModel(false), ColorModelRgb);
  EXPECT_EQ(PixelFormat(12).GetColorModel(false), ColorModelGray);
  // Type 21 spends 32 bits on 3 channels.
  EXPECT_EQ(PixelFormat(21).GetBitsPerPixel(), 32);
  EXPECT_EQ(PixelFormat(21).GetChannels(), 3);
  EXPECT_STREQ(PixelFormat(19).GetShortName(), "24 bit RGB");
  EXPECT_STREQ(PixelFormat(22).GetShortName(), "32 bit ARGB");
}

TEST(PixelFormat, QueriesOfFormatWords) {
  PixelFormat lab16(FormatWord::Lab16);
  // 3 channels of 2 bytes each give 48 bits, or 6 bytes.
  EXPECT_EQ(lab16.GetBitsPerPixel(), 48);
  EXPECT_EQ(lab16.GetBytesPerPixel(), 6);
  EXPECT_EQ(lab16.GetBitsPerSample(), 16);
  EXPECT_EQ(lab16.GetChannels(), 3);
  EXPECT_EQ(lab16.GetColorModel(), ColorModelLab);
  EXPECT_FALSE(lab16.HasAlpha());
  EXPECT_FALSE(lab16.IsPaletted());
  EXPECT_TRUE(lab16.IsValid());

  // The arguments are colour space, colour channels and bytes per sample, and a fourth argument of
  // 1 adds an alpha channel, which gives four channels here.
  PixelFormat rgba = PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 1, 1));
  EXPECT_TRUE(rgba.HasAlpha());
  EXPECT_EQ(rgba.GetChannels(), 4);
  EXPECT_EQ(rgba.GetColorModel(true), ColorModelArgb);
  EXPECT_EQ(rgba.GetColorModel(false), ColorModelRgb);

  PixelFormat grayAlpha = PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceGray, 1, 2, 1));
  EXPECT_EQ(grayAlpha.GetColorModel(true), ColorModelGrayAlpha);
  // CMY maps to the CMYK model, while YUV has no colour model here.
  EXPECT_EQ(PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceCmy, 3, 1)).GetColorModel(), ColorModelCmyk);
  EXPECT_EQ(PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceYuv, 3, 1)).GetColorModel(), ColorModelNone);
  // Bytes per sample 0 (double in the colour library) is not a usable format here.
  EXPECT_FALSE(PixelFormat::FromWord(FormatWord::Make(FormatWord::ColorSpaceRgb, 3, 0)).IsValid());
}

TEST(PixelFormat, SameLayout) {
  const struct {
    int a, b;
    bool same;
  } cases[] = {{21, 22, true}, {22, 21, true},  {26, 27, true},  {14, 15, true},  {16, 17, true},
               {11, 12, true}, {20, 19, false}, {12, 13, false}, {22, 27, false}, {18, 16, false}};
  for (const auto& c : cases) {
    // The true pairs count as one layout in either order; 20 and 19 differ in channel order (RGB
    // against BGR), and 22 and 27 in bits per pixel (32 against 64).
    EXPECT_EQ(PixelFormat(uint64_t(c.a)).SameLayout(PixelFormat(uint64_t(c.b))), c.same) << c.a << " " << c.b;
  }
  // A word-only format shares a layout with the built-in type that has the same word, though the
  // two are not equal.
  EXPECT_TRUE(PixelFormat(0x40019).SameLayout(PixelFormat(19)));
  EXPECT_TRUE(PixelFormat(19).SameLayout(PixelFormat(0x40019)));
  EXPECT_FALSE(PixelFormat(0x40019).SameLayout(PixelFormat(0x40419)));
}

TEST(PixelFormat, DerivedFormats) {
  const struct {
    int bits;
    bool alpha;
    int type;
  } depths[] = {{1, false, 7},   {2, false, 8},  {4, false, 9},   {8, true, 10},  {16, false, 16},
                {16, true, 17},  {24, true, 20}, {32, false, 21}, {32, true, 22}, {48, false, 25},
                {64, false, 26}, {64, true, 27}, {12, false, 0},  {0, true, 0}};
  for (const auto& d : depths) {
    // Depths without a built-in type, 12 and 0, give type 0; 8 and 24 bits asked for with alpha
    // still give 10 and 20.
    EXPECT_EQ(PixelFormat::FromBitDepth(d.bits, d.alpha), PixelFormat(uint64_t(d.type))) << d.bits;
  }

  const struct {
    int from, to8, to16;
  } sizes[] = {{10, 10, 11}, {11, 10, 11}, {12, 12, 13}, {19, 20, 25}, {20, 20, 25}, {21, 20, 25},
               {22, 22, 27}, {27, 22, 27}, {23, 23, 28}, {15, 22, 27}, {18, 20, 25}, {5, 0, 0}};
  for (const auto& s : sizes) {
    PixelFormat f{uint64_t(s.from)};
    // Each format maps to the built-in type of the same model at 8 or 16 bits per sample; paletted
    // type 5 has none and gives 0.
    EXPECT_EQ(f.WithSampleBits(8), PixelFormat(uint64_t(s.to8))) << s.from;
    EXPECT_EQ(f.WithSampleBits(16), PixelFormat(uint64_t(s.to16))) << s.from;
  }
  EXPECT_EQ(PixelFormat(FormatWord::Lab8).WithSampleBits(16), PixelFormat(FormatWord::Lab16));

  // Lab and CMYK sources are delivered as RGB of the same sample size.
  EXPECT_EQ(PixelFormat(23).WithColorModel(ColorModelRgb), PixelFormat(20));
  EXPECT_EQ(PixelFormat(28).WithColorModel(ColorModelRgb), PixelFormat(25));
  // ARGB asked of type 11 gives 27, keeping its 16-bit sample size.
  EXPECT_EQ(PixelFormat(11).WithColorModel(ColorModelArgb), PixelFormat(27));
  EXPECT_EQ(PixelFormat(2).WithColorModel(ColorModelGray), PixelFormat(10));
  // A grey source asked for paletted output gets 24-bit RGB, type 20.
  EXPECT_EQ(PixelFormat(10).WithColorModel(ColorModelPaletted), PixelFormat(20));
  PixelFormat labAsRgb = PixelFormat(FormatWord::Lab8).WithColorModel(ColorModelRgb);
  // Lab8 as RGB has no built-in type, so it comes back word-only, holding type 19's word.
  EXPECT_TRUE(labAsRgb.IsWordOnly());
  EXPECT_EQ(labAsRgb.formatWord, 0x40019u);
}

TEST(PixelFormat, CanonicalAndLayoutWords) {
  // Canonical turns a word that matches a built-in type into that type and leaves other formats
  // unchanged.
  EXPECT_EQ(PixelFormat(0x40019).Canonical(), PixelFormat(19));
  EXPECT_EQ(PixelFormat(0x3000A).Canonical(), PixelFormat(11));
  EXPECT_EQ(PixelFormat(FormatWord::Lab8).Canonical(), PixelFormat(FormatWord::Lab8));
  EXPECT_EQ(PixelFormat(22).Canonical(), PixelFormat(22));
  EXPECT_EQ(PixelFormat(27).LayoutWord(), 0x4449Au);
  EXPECT_EQ(PixelFormat(23).LayoutWord(), 0x60021u);
  // A format with no layout word returns 0.
  EXPECT_EQ(PixelFormat(14).LayoutWord(), 0u);
}

}  // namespace

// Bitmap reading rules on hand-made files, the written header, and round trips of every written
// pixel type through files on disk.
#include "codectest.h"

namespace {

using BmpTest = CodecTest;

TEST_F(BmpTest, RowOrderFollowsTheSignOfTheHeight) {
  // 3 pixels of 24 bits: 9 bytes and 3 of padding per row.
  const Bytes top = {1, 2, 3, 4, 5, 6, 7, 8, 9}, bottom = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  const Bytes pad = {0, 0, 0};
  Bytes bottomUp = BmpHeader(3, 2, 24, 0);
  for (const Bytes* r : {&bottom, &pad, &top, &pad}) PutBytes(bottomUp, *r);
  Bytes topDown = BmpHeader(3, -2, 24, 0);
  for (const Bytes* r : {&top, &pad, &bottom, &pad}) PutBytes(topDown, *r);
  for (const Bytes& file : {bottomUp, topDown}) {
    Decoded d = DecodeBytes(file);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_EQ(d.info.height, 2u);
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb24));
    EXPECT_EQ(d.info.xRes, 72);  // 2835 pixels per metre
    EXPECT_EQ(d.rows, (std::vector<Bytes>{top, bottom}));
  }
}

TEST_F(BmpTest, GreyRampPaletteOpensAsGreyAnyOtherAsPaletted) {
  Bytes ramp = BmpHeader(2, 1, 8, 0, 0, 256);
  for (int i = 0; i < 256; ++i) PutBytes(ramp, {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  PutBytes(ramp, {7, 200, 0, 0});
  Decoded d = DecodeBytes(ramp);
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelGray8));
  EXPECT_EQ(d.info.GetPalette(), nullptr);
  EXPECT_EQ(d.rows[0], (Bytes{7, 200}));

  // Two colours used; delivered as 24-bit RGB through the palette.
  Bytes colours = BmpHeader(2, 1, 8, 0, 2, 2);
  PutBytes(colours, {10, 20, 30, 0, 40, 50, 60, 0});
  PutBytes(colours, {1, 0, 0, 0});
  d = DecodeBytes(colours);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(Pixel256Colors));
  EXPECT_EQ(d.rows[0], (Bytes{1, 0}));
  d = DecodeBytes(colours, "", PixelFormat(PixelRgb24));
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows[0], (Bytes{40, 50, 60, 10, 20, 30}));
}

TEST_F(BmpTest, PackedPixelsAreDeliveredLeastSignificantFirst) {
  // 1 bit: file byte 0b10100000 holds pixels 1, 0, 1, 0, ...; 4 bits: 0x12 holds pixels 1, 2.
  Bytes mono = BmpHeader(3, 1, 1, 0, 0, 2);
  PutBytes(mono, {0, 0, 0, 0, 255, 255, 255, 0});
  PutBytes(mono, {0xA0, 0, 0, 0});
  Decoded d = DecodeBytes(mono);
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(Pixel2Colors));
  EXPECT_EQ(d.rows[0], (Bytes{0x05}));
  d = DecodeBytes(mono, "", PixelFormat(PixelRgb24));
  EXPECT_EQ(d.rows[0], (Bytes{255, 255, 255, 0, 0, 0, 255, 255, 255}));

  Bytes sixteen = BmpHeader(2, 1, 4, 0, 0, 16);
  for (int i = 0; i < 16; ++i) PutBytes(sixteen, {uint8_t(i * 16), 0, 0, 0});
  PutBytes(sixteen, {0x12, 0, 0, 0});
  d = DecodeBytes(sixteen);
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(Pixel16Colors));
  EXPECT_EQ(d.rows[0], (Bytes{0x21}));
}

TEST_F(BmpTest, Rle8DeltaLeavesSkippedPixelsAtZero) {
  // 4 x 3, from the bottom row up: a run of 2 x 5, end of row; a delta right 1 and up 1, a
  // literal of 3 (padded), end of picture. The middle row stays empty.
  Bytes f = BmpHeader(4, 3, 8, 1, 0, 256);
  for (int i = 0; i < 256; ++i) PutBytes(f, {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  PutBytes(f, {2, 5, 0, 0, 0, 2, 1, 1, 0, 3, 7, 8, 9, 0, 0, 1});
  Decoded d = DecodeBytes(f);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_EQ(d.rows, (std::vector<Bytes>{{0, 7, 8, 9}, {0, 0, 0, 0}, {5, 5, 0, 0}}));

  // A run reaching beyond the width is cut at the row's end.
  Bytes wide = BmpHeader(2, 1, 8, 1, 0, 256);
  for (int i = 0; i < 256; ++i) PutBytes(wide, {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  PutBytes(wide, {9, 3, 0, 1});
  d = DecodeBytes(wide);
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows[0], (Bytes{3, 3}));
}

TEST_F(BmpTest, RefusedLayouts) {
  struct Case {
    Bytes file;
    const char* message;
  } cases[] = {
      {BmpHeader(2, 2, 4, 2), "Unknown image type"},   // RLE4
      {BmpHeader(2, 2, 24, 1), "Unknown image type"},  // RLE8 on a 24-bit file
      {BmpHeader(2, 2, 2, 0), "Unknown image type"},   // 2 bits per pixel
      {BmpHeader(0, 2, 24, 0), "Unknown image type"},  // no width
      {BmpHeader(2, 2, 24, 0), "File truncated"},      // no pixels
      {Bytes{'B', 'M', 0, 0}, "File truncated"},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeBytes(c.file, "bmp");
    EXPECT_FALSE(d.opened);
    EXPECT_EQ(d.message, c.message);
  }
  Bytes notBmp = BmpHeader(2, 2, 24, 0);
  notBmp[1] = 'X';
  EXPECT_EQ(DecodeBytes(notBmp, "bmp").message, "Unknown header");
  Bytes os2Sized = BmpHeader(2, 2, 24, 0);
  os2Sized[14] = 64;  // an information header size of 64 is not known
  EXPECT_EQ(DecodeBytes(os2Sized, "bmp").message, "Unknown image type");
}

TEST_F(BmpTest, SixteenBitMasksChooseThePackedType) {
  struct Case {
    uint32_t compression, r, g, b;
    int expected;
  } cases[] = {
      {0, 0, 0, 0, PixelRgb555},  // no masks: the top bit is unused
      {3, 0x7C00, 0x3E0, 0x1F, PixelRgb555},
      {3, 0xF800, 0x7E0, 0x1F, PixelRgb565},
      {3, 0xF00, 0xF0, 0xF, PixelRgb444},
  };
  for (const Case& c : cases) {
    Bytes f = BmpHeader(1, 1, 16, c.compression, 0, 0, c.compression == 3 ? 12 : 0);
    if (c.compression == 3) {
      Put32(f, c.r);
      Put32(f, c.g);
      Put32(f, c.b);
    }
    PutBytes(f, {0x34, 0x12, 0, 0});
    Decoded d = DecodeBytes(f);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.expected)) << d.info.GetPixelFormat().type;
    EXPECT_EQ(d.rows[0], (Bytes{0x34, 0x12}));
  }
  // Masks of another order are followed: red in the low bits here (the pixel is full red).
  Bytes odd = BmpHeader(1, 1, 16, 3, 0, 0, 12);
  Put32(odd, 0x1F);
  Put32(odd, 0x3E0);
  Put32(odd, 0x7C00);
  PutBytes(odd, {0x1F, 0, 0, 0});
  Decoded d = DecodeBytes(odd);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb32));
  EXPECT_EQ(d.rows[0], (Bytes{0, 0, 255, 0}));
  // Masks that overlap or leave gaps are refused rather than guessed.
  for (uint32_t green : {0x1Fu, 0x3A0u}) {
    Bytes bad = BmpHeader(1, 1, 16, 3, 0, 0, 12);
    Put32(bad, 0x1F);
    Put32(bad, green);
    Put32(bad, 0x7C00);
    PutBytes(bad, {0, 0, 0, 0});
    EXPECT_EQ(DecodeBytes(bad).message, "Unknown image type") << green;
  }
}

// A 108-byte (V4) or 124-byte (V5) header: masks R, G, B, A, a colour-space type, and for V5
// where the profile lies (from the header's start) and its size. The pixels follow at once.
Bytes BmpV45(int headerSize, int32_t width, int32_t height, int bits, uint32_t compression, std::vector<uint32_t> masks,
             uint32_t colorSpace = 0x73524742u /* 'sRGB' */, uint32_t profileOffset = 0, uint32_t profileSize = 0) {
  Bytes f;
  PutText(f, "BM");
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, uint32_t(14 + headerSize));
  Put32(f, uint32_t(headerSize));
  Put32(f, uint32_t(width));
  Put32(f, uint32_t(height));
  Put16(f, 1);
  Put16(f, unsigned(bits));
  Put32(f, compression);
  Put32(f, 0);
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, 0);
  Put32(f, 0);
  for (uint32_t m : masks) Put32(f, m);
  Put32(f, colorSpace);
  for (int i = 0; i < 12; ++i) Put32(f, 0);  // end points and gamma
  if (headerSize == 124) {
    Put32(f, 4);  // intent: pictures
    Put32(f, profileOffset);
    Put32(f, profileSize);
    Put32(f, 0);
  }
  return f;
}

TEST_F(BmpTest, V4AndV5HeadersWithTheirMasks) {
  struct Case {
    const char* what;
    int headerSize, bits;
    int32_t height;
    uint32_t compression;
    std::vector<uint32_t> masks;
    Bytes stored;  // one row, padding included
    int type;
    Bytes row;
  } cases[] = {
      {"32-bit B, G, R, A",
       108,
       32,
       1,
       3,
       {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u},
       {1, 2, 3, 128},
       PixelArgb32,
       {1, 2, 3, 128}},
      {"32-bit R, G, B, A from the top",
       124,
       32,
       1,
       3,
       {0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu},
       {0x80, 0x33, 0x22, 0x11},
       PixelArgb32,
       {0x33, 0x22, 0x11, 0x80}},
      {"32-bit 10-10-10-2",
       124,
       32,
       1,
       3,
       {0x3FF00000u, 0xFFC00u, 0x3FFu, 0xC0000000u},
       {0x00, 0x00, 0xF8, 0x7F},
       PixelArgb32,
       {0, 128, 255, 85}},
      {"16-bit 565", 124, 16, 1, 3, {0xF800, 0x7E0, 0x1F, 0}, {0x34, 0x12, 0, 0}, PixelRgb565, {0x34, 0x12}},
      {"16-bit 4444, alpha in the low bits",
       108,
       16,
       1,
       3,
       {0xF000, 0xF00, 0xF0, 0xF},
       {0x4C, 0xF8, 0, 0},
       PixelArgb32,
       {68, 136, 255, 204}},
      {"16-bit without bit fields, alpha bit",
       108,
       16,
       1,
       0,
       {0, 0, 0, 0x8000},
       {0x34, 0x92, 0, 0},
       PixelArgb1555,
       {0x34, 0x92}},
      {"32-bit without bit fields or alpha mask: no alpha",
       124,
       32,
       1,
       0,
       {0, 0, 0, 0},
       {1, 2, 3, 9},
       PixelRgb32,
       {1, 2, 3, 9}},
      {"32-bit without bit fields, alpha mask",
       124,
       32,
       1,
       0,
       {0, 0, 0, 0xFF000000u},
       {1, 2, 3, 9},
       PixelArgb32,
       {1, 2, 3, 9}},
      {"24-bit top-down", 124, 24, -1, 0, {0, 0, 0, 0}, {5, 6, 7, 0}, PixelRgb24, {5, 6, 7}},
  };
  for (const Case& c : cases) {
    Bytes f = BmpV45(c.headerSize, 1, c.height, c.bits, c.compression, c.masks);
    PutBytes(f, c.stored);
    const Decoded d = DecodeBytes(f);
    ASSERT_TRUE(d.complete) << c.what << ": " << d.message;
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.type)) << c.what << ": type " << d.info.GetPixelFormat().type;
    EXPECT_EQ(d.rows[0], c.row) << c.what;
    EXPECT_EQ(d.info.xRes, 72) << c.what;  // 2835 pixels per metre
    EXPECT_FALSE(d.info.HasIccProfile()) << c.what;
  }
  // A header cut short.
  Bytes shortHeader = BmpV45(124, 1, 1, 24, 0, {0, 0, 0, 0});
  shortHeader.resize(14 + 100);
  EXPECT_EQ(DecodeBytes(shortHeader, "bmp").message, "File truncated");
}

TEST_F(BmpTest, V5ProfileEmbeddedIsKeptLinkedIsIgnored) {
  Bytes profile;
  for (int i = 0; i < 300; ++i) profile.push_back(uint8_t(i * 7));
  // The profile after the pixels: header 124 bytes, then one 24-bit pixel row of 4 bytes.
  const uint32_t at = 124 + 4;
  Bytes embedded = BmpV45(124, 1, 1, 24, 0, {0, 0, 0, 0}, 0x4D424544u /* 'MBED' */, at, uint32_t(profile.size()));
  PutBytes(embedded, {5, 6, 7, 0});
  PutBytes(embedded, profile);
  Decoded d = DecodeBytes(embedded);
  ASSERT_TRUE(d.complete) << d.message;
  ASSERT_TRUE(d.info.HasIccProfile());
  EXPECT_EQ(Bytes(d.info.GetIccProfile(), d.info.GetIccProfile() + d.info.GetIccProfileSize()), profile);
  EXPECT_EQ(d.rows[0], (Bytes{5, 6, 7}));

  // A linked profile names a file elsewhere: never opened, the picture reads as usual; so does
  // an embedded one that runs past the end of the file.
  const std::string name = "/etc/passwd";
  Bytes linked = BmpV45(124, 1, 1, 24, 0, {0, 0, 0, 0}, 0x4C494E4Bu /* 'LINK' */, at, uint32_t(name.size() + 1));
  PutBytes(linked, {5, 6, 7, 0});
  PutText(linked, name.c_str());
  Put8(linked, 0);
  Bytes cut = embedded;
  cut.resize(cut.size() - 10);
  for (const Bytes* f : {&linked, &cut}) {
    d = DecodeBytes(*f);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_FALSE(d.info.HasIccProfile());
    EXPECT_EQ(d.rows[0], (Bytes{5, 6, 7}));
  }
}

// The 56-byte header: masks with alpha, and the palette-free 16- and 32-bit layouts.
Bytes Bmp56(int32_t width, int bits, uint32_t compression, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  Bytes f;
  PutText(f, "BM");
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, 70);
  Put32(f, 56);
  Put32(f, uint32_t(width));
  Put32(f, 1);
  Put16(f, 1);
  Put16(f, bits);
  Put32(f, compression);
  for (int i = 0; i < 5; ++i) Put32(f, 0);
  for (uint32_t m : {r, g, b, a}) Put32(f, m);
  return f;
}

TEST_F(BmpTest, AlphaMasksAndThirtyTwoBitLayouts) {
  // 1555 with its alpha bit.
  Bytes f = Bmp56(1, 16, 3, 0x7C00, 0x3E0, 0x1F, 0x8000);
  PutBytes(f, {0x34, 0x92, 0, 0});
  Decoded d = DecodeBytes(f);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelArgb1555));
  EXPECT_EQ(d.info.alphaKind, 1);

  // 4444: the alpha nibble is stored inverted.
  f = Bmp56(1, 16, 3, 0xF00, 0xF0, 0xF, 0xF000);
  PutBytes(f, {0x34, 0x12, 0, 0});
  d = DecodeBytes(f);
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelArgb4444));
  EXPECT_EQ(d.rows[0], (Bytes{0x34, 0xE2}));

  // A 56-byte header with empty masks counts as one without masks.
  f = Bmp56(1, 16, 0, 0, 0, 0, 0);
  PutBytes(f, {0x34, 0x92, 0, 0});
  d = DecodeBytes(f);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb555));

  // 32 bits without masks: the fourth byte is alpha.
  f = BmpHeader(1, 1, 32, 0);
  PutBytes(f, {1, 2, 3, 4});
  d = DecodeBytes(f);
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelArgb32));
  EXPECT_EQ(d.rows[0], (Bytes{1, 2, 3, 4}));

  // 32-bit bit fields with R, G, B in the upper three bytes: moved down by a byte.
  f = BmpHeader(1, 1, 32, 3, 0, 0, 12);
  Put32(f, 0xFF000000u);
  Put32(f, 0xFF0000u);
  Put32(f, 0xFF00u);
  PutBytes(f, {9, 1, 2, 3});
  d = DecodeBytes(f);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb32));
  EXPECT_EQ(d.rows[0], (Bytes{1, 2, 3, 0}));

  // The usual bit fields are plain B, G, R and padding.
  f = BmpHeader(1, 1, 32, 3, 0, 0, 12);
  Put32(f, 0xFF0000u);
  Put32(f, 0xFF00u);
  Put32(f, 0xFFu);
  PutBytes(f, {1, 2, 3, 9});
  d = DecodeBytes(f);
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb32));
  EXPECT_EQ(d.rows[0], (Bytes{1, 2, 3, 9}));
}

TEST_F(BmpTest, Os2HeaderWithThreeBytePalette) {
  Bytes f;
  PutText(f, "BM");
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, 26 + 6);
  Put32(f, 12);
  Put16(f, 2);
  Put16(f, 1);
  Put16(f, 1);
  Put16(f, 1);
  PutBytes(f, {1, 2, 3, 4, 5, 6});  // two entries B, G, R
  PutBytes(f, {0x40, 0, 0, 0});     // pixels 0, 1
  Decoded d = DecodeBytes(f, "", PixelFormat(PixelRgb24));
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_EQ(d.info.xRes, 96);
  EXPECT_EQ(d.rows[0], (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(BmpTest, WrittenHeaderAndRoundTrips) {
  struct Case {
    int type, bits, readBack;
  } cases[] = {
      {PixelGray8, 8, PixelGray8},
      {PixelRgb24, 24, PixelRgb24},
      {PixelRgb32, 32, PixelArgb32},  // the padding byte comes back as alpha
      {PixelArgb32, 32, PixelArgb32},
  };
  for (const Case& c : cases) {
    const PixelFormat format(static_cast<uint64_t>(c.type));
    const uint32_t width = 3, height = 4;
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.xRes = 300;
    info.yRes = 150;
    info.SetPixelFormat(format);
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < height; ++y) {
      Bytes row(PixelRow::ByteCount(width, format));
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(y * 41 + i * 13 + c.type);
      rows.push_back(row);
    }
    std::string path = TempPath("roundtrip.bmp");
    ASSERT_TRUE(EncodeToFile(path, "bmp", info, rows, format)) << c.type;

    const uint32_t p = c.bits == 8 ? 256 : 0;
    const uint32_t r = (width * c.bits / 8 + 3) / 4 * 4;
    Bytes expected;
    PutText(expected, "BM");
    Put32(expected, 54 + 4 * p + height * r);
    Put32(expected, 0);
    Put32(expected, 54 + 4 * p);
    Put32(expected, 40);
    Put32(expected, width);
    Put32(expected, height);
    Put16(expected, 1);
    Put16(expected, c.bits);
    Put32(expected, 0);
    Put32(expected, height * r);
    Put32(expected, 11811);  // 300 dpi
    Put32(expected, 5906);   // 150 dpi
    Put32(expected, p);
    Put32(expected, 0);
    for (uint32_t i = 0; i < p; ++i) PutBytes(expected, {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    for (uint32_t y = height; y-- > 0;) {
      PutBytes(expected, rows[y]);
      expected.resize(expected.size() + (r - rows[y].size()), 0);
    }
    EXPECT_EQ(ReadWholeFile(path), expected) << c.type;

    Decoded d = DecodeBytes(ReadWholeFile(path));
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.readBack));
    EXPECT_EQ(d.info.xRes, 300);
    EXPECT_EQ(d.info.yRes, 150);
    EXPECT_EQ(d.rows, rows) << c.type;
  }
}

}  // namespace

// Targa reading rules on hand-made files, and round trips of every written pixel type through
// files on disk.
#include "codectest.h"

namespace {

using TgaTest = CodecTest;

// A 2 x 2 24-bit picture, rows given top first in memory order B, G, R.
const Bytes kTop = {1, 2, 3, 4, 5, 6};
const Bytes kBottom = {7, 8, 9, 10, 11, 12};

TEST_F(TgaTest, RowOrderFollowsTheTopToBottomBit) {
  // Descriptor 0: the first file row is the last picture row.
  Bytes bottomUp = TgaHeader(0, 0, 2, 0, 0, 0, 2, 2, 24, 0);
  PutBytes(bottomUp, kBottom);
  PutBytes(bottomUp, kTop);
  Bytes topDown = TgaHeader(0, 0, 2, 0, 0, 0, 2, 2, 24, 0x20);
  PutBytes(topDown, kTop);
  PutBytes(topDown, kBottom);
  for (const Bytes& file : {bottomUp, topDown}) {
    Decoded d = DecodeBytes(file);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb24));
    EXPECT_EQ(d.info.xRes, 96);
    EXPECT_EQ(d.rows, (std::vector<Bytes>{kTop, kBottom}));
  }
}

TEST_F(TgaTest, RightToLeftMirrorsColourButNotGreyRows) {
  Bytes colour = TgaHeader(0, 0, 2, 0, 0, 0, 2, 1, 24, 0x30);
  PutBytes(colour, kTop);
  Decoded d = DecodeBytes(colour);
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows[0], (Bytes{4, 5, 6, 1, 2, 3}));

  Bytes grey = TgaHeader(0, 0, 3, 0, 0, 0, 3, 1, 8, 0x30);
  PutBytes(grey, {10, 20, 30});
  d = DecodeBytes(grey);
  ASSERT_TRUE(d.complete);
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelGray8));
  EXPECT_EQ(d.rows[0], (Bytes{10, 20, 30}));
}

TEST_F(TgaTest, RunLengthPacketsEndWithTheirRow) {
  // 3 x 2 true colour, RLE. Row 1: a run of 2, then 1 literal. Row 2: a run of 5 that is cut at
  // the row's end, then the next row would start; nothing of it spills over.
  Bytes f = TgaHeader(0, 0, 10, 0, 0, 0, 3, 2, 24, 0x20);
  PutBytes(f, {0x81, 1, 2, 3, 0x00, 4, 5, 6});
  PutBytes(f, {0x84, 9, 9, 9});
  Decoded d = DecodeBytes(f);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_EQ(d.rows[0], (Bytes{1, 2, 3, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d.rows[1], (Bytes{9, 9, 9, 9, 9, 9, 9, 9, 9}));
}

TEST_F(TgaTest, ColourMappedRunLengthWithImageIdOpensWithPaletteColours) {
  // Type 9 with a 20-byte image ID before a 24-bit colour map of 3 entries starting at index 1.
  Bytes f = TgaHeader(20, 1, 9, 1, 3, 24, 4, 1, 8, 0x20);
  Bytes id(20, 0xEE);
  PutBytes(f, id);
  PutBytes(f, {10, 11, 12, 20, 21, 22, 30, 31, 32});  // entries 1, 2, 3 (B, G, R)
  PutBytes(f, {0x82, 2, 0x00, 3});                    // index 2 three times, then index 3
  Decoded d = DecodeBytes(f);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb24));
  EXPECT_EQ(d.rows[0], (Bytes{20, 21, 22, 20, 21, 22, 20, 21, 22, 30, 31, 32}));

  // A 32-bit colour map takes 4 bytes per entry; the fourth is dropped from the picture.
  Bytes wide = TgaHeader(0, 1, 1, 0, 2, 32, 2, 1, 8, 0x20);
  PutBytes(wide, {1, 2, 3, 4, 5, 6, 7, 8});
  PutBytes(wide, {1, 0});
  d = DecodeBytes(wide);
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows[0], (Bytes{5, 6, 7, 1, 2, 3}));
}

TEST_F(TgaTest, TrueColourFileWithAColourMapSkipsIt) {
  Bytes f = TgaHeader(0, 1, 2, 0, 2, 24, 1, 1, 24, 0x20);
  PutBytes(f, {99, 99, 99, 98, 98, 98});
  PutBytes(f, {1, 2, 3});
  Decoded d = DecodeBytes(f);
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows[0], (Bytes{1, 2, 3}));
}

TEST_F(TgaTest, PixelFormatByTypeDepthAndAttributeBits) {
  struct Case {
    int imageType, depth, descriptor, expected;
  } cases[] = {
      {2, 32, 0x20, PixelArgb32},      // no attribute bits: still ARGB
      {2, 32, 0x28, PixelArgb32},      //
      {2, 16, 0x20, PixelRgb555},      //
      {2, 16, 0x21, PixelArgb1555},    //
      {2, 16, 0x24, PixelArgb4444},    //
      {3, 16, 0x28, PixelGrayAlpha8},  // grey with attribute bits: grey and alpha
      {3, 16, 0x20, PixelGray16},      //
  };
  for (const Case& c : cases) {
    int bytes = (c.depth + 7) / 8;
    Bytes f = TgaHeader(0, 0, c.imageType, 0, 0, 0, 1, 1, c.depth, c.descriptor);
    for (int i = 0; i < bytes; ++i) Put8(f, 0x10 + i);
    Decoded d = DecodeBytes(f);
    ASSERT_TRUE(d.complete) << c.depth << " " << c.descriptor;
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.expected)) << d.info.GetPixelFormat().type;
    Bytes expected;
    for (int i = 0; i < bytes; ++i) expected.push_back(uint8_t(0x10 + i));
    EXPECT_EQ(d.rows[0], expected);
  }
}

TEST_F(TgaTest, UnsupportedLayoutsAreRefused) {
  struct Case {
    Bytes file;
    const char* message;
  } cases[] = {
      {TgaHeader(0, 0, 2, 0, 0, 0, 1, 1, 8, 0x20), "Unknown image type"},   // 8-bit true colour
      {TgaHeader(0, 0, 2, 0, 0, 0, 1, 1, 40, 0x20), "Unknown image type"},  // 5 bytes per pixel
      {TgaHeader(0, 0, 2, 0, 0, 0, 1, 1, 24, 0x60), "Unknown image type"},  // descriptor bit 6
      {TgaHeader(0, 0, 2, 0, 0, 0, 1, 1, 24, 0x22), "Unknown image type"},  // 2 attribute bits
      {TgaHeader(0, 1, 1, 0, 1, 16, 1, 1, 8, 0x20), "Unknown image type"},  // 16-bit colour map
      {TgaHeader(0, 0, 0, 0, 0, 0, 1, 1, 24, 0x20), "Unknown image type"},  // no image data
      {TgaHeader(0, 0, 2, 0, 0, 0, 0, 1, 24, 0x20), "Unknown image type"},  // no width
      {TgaHeader(200, 0, 2, 0, 0, 0, 1, 1, 24, 0x20), "File seek failure"},
      {TgaHeader(0, 0, 2, 0, 0, 0, 2, 2, 24, 0x20), "File truncated"},
  };
  for (const Case& c : cases) {
    Decoded d = DecodeBytes(c.file, "tga");
    EXPECT_FALSE(d.opened);
    EXPECT_EQ(d.message, c.message);
  }
}

TEST_F(TgaTest, WrittenFilesAreTopDownUncompressedAndReadBackIdentically) {
  struct Case {
    int type;
    int depth, imageType, descriptor;
    int readBack;
  } cases[] = {
      {PixelGray8, 8, 3, 0x20, PixelGray8},
      {PixelRgb24, 24, 2, 0x20, PixelRgb24},
      {PixelRgb32, 32, 2, 0x20, PixelArgb32},  // the padding byte comes back as alpha
      {PixelArgb32, 32, 2, 0x28, PixelArgb32},
  };
  for (const Case& c : cases) {
    const PixelFormat format(static_cast<uint64_t>(c.type));
    const uint32_t width = 5, height = 3;
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.SetPixelFormat(format);
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < height; ++y) {
      Bytes row(PixelRow::ByteCount(width, format));
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(y * 37 + i * 11 + c.type);
      rows.push_back(row);
    }
    std::string path = TempPath("roundtrip.tga");
    ASSERT_TRUE(EncodeToFile(path, "tga", info, rows, format)) << c.type;

    Bytes file = ReadWholeFile(path);
    Bytes header = TgaHeader(0, 0, c.imageType, 0, 0, 0, width, height, c.depth, c.descriptor);
    ASSERT_EQ(file.size(), 18 + height * rows[0].size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), header) << c.type;

    Decoded d = DecodeBytes(file);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(c.readBack));
    EXPECT_EQ(d.rows, rows) << c.type;
  }
}

TEST_F(TgaTest, OtherPictureFormatsAreConvertedOnTheWayOut) {
  // A 24-bit BGR picture is stored as 24-bit RGB (B, G, R in the file).
  ImageInfo info;
  info.width = 2;
  info.height = 1;
  info.SetPixelFormat(PixelFormat(PixelBgr24));
  std::string path = TempPath("bgr.tga");
  ASSERT_TRUE(EncodeToFile(path, "tga", info, {Bytes{1, 2, 3, 4, 5, 6}}, PixelFormat(PixelBgr24)));
  Decoded d = DecodeBytes(ReadWholeFile(path));
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows[0], (Bytes{3, 2, 1, 6, 5, 4}));
}

}  // namespace

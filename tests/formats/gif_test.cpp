// GIF reading: the first image of the file, LZW streams of every code width, interlacing, and
// the single failure message.
#include <random>

#include "codectest.h"

namespace {

// Rows of type 20 (B, G, R) for indices through a table of R, G, B.
std::vector<Bytes> Expand(const Bytes& pixels, int width, const Bytes& colors) {
  std::vector<Bytes> rows;
  for (size_t y = 0; y < pixels.size() / width; ++y) {
    Bytes row;
    for (int x = 0; x < width; ++x) {
      const uint8_t* c = colors.data() + pixels[y * width + x] * 3;
      PutBytes(row, {c[2], c[1], c[0]});
    }
    rows.push_back(row);
  }
  return rows;
}

const Bytes kColors = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};

using GifTest = CodecTest;

TEST_F(GifTest, LzwStreamsOfEveryCodeWidthDecode) {
  // Noise and long runs drive the table through every code width up to 12 bits, both with the
  // encoder clearing a full table and with it coding on without new entries.
  std::mt19937 random(7);
  Bytes colors(768);
  for (size_t i = 0; i < colors.size(); ++i) colors[i] = uint8_t(random());
  const int width = 300, height = 200;
  Bytes pixels(width * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 1000) % 3 ? uint8_t(random()) : uint8_t(i / 7000);
  for (bool clearWhenFull : {true, false}) {
    GifBuilder gif(width, height, colors);
    gif.Image(width, height, pixels, {}, false, 8, clearWhenFull).Trailer();
    Decoded d = DecodeBytes(gif.bytes);
    ASSERT_TRUE(d.complete) << d.message;
    EXPECT_EQ(d.info.width, uint32_t(width));
    EXPECT_TRUE(d.info.GetPixelFormat().IsType(PixelRgb24));
    EXPECT_EQ(d.rows, Expand(pixels, width, colors)) << clearWhenFull;
  }
  // A two-colour picture with the smallest code size.
  Bytes mono = {0, 1, 1, 0, 1, 1, 1, 1, 0};
  GifBuilder small(3, 3, {0, 0, 0, 255, 255, 255});
  small.Image(3, 3, mono, {}, false, 2).Trailer();
  Decoded d = DecodeBytes(small.bytes);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_EQ(d.rows, Expand(mono, 3, {0, 0, 0, 255, 255, 255}));
}

TEST_F(GifTest, InterlacedRowsArePutInPlace) {
  const int width = 2, height = 11;
  Bytes picture(width * height);
  for (int y = 0; y < height; ++y) picture[y * width] = picture[y * width + 1] = uint8_t(y % 4);
  // The stream carries rows 0, 8 | 4 | 2, 6, 10 | 1, 3, 5, 7, 9.
  Bytes stream;
  for (int y : {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}) stream.insert(stream.end(), {uint8_t(y % 4), uint8_t(y % 4)});
  GifBuilder gif(width, height, kColors);
  gif.Image(width, height, stream, {}, true, 2).Trailer();
  Decoded d = DecodeBytes(gif.bytes);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_EQ(d.rows, Expand(picture, width, kColors));
}

TEST_F(GifTest, AnimatedFileOpensAsItsFirstFrameAtTheImageSize) {
  // The screen is larger than the frames; the second frame has its own table and is skipped.
  const Bytes first = {0, 1, 2, 3, 3, 2};
  const Bytes local = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  GifBuilder gif(40, 30, kColors);
  gif.Comment("made by hand")
      .Control(2, 10)
      .Image(3, 2, first)
      .Control(-1, 10)
      .Image(2, 2, {1, 1, 1, 1}, local)
      .Trailer();
  Decoded d = DecodeBytes(gif.bytes);
  ASSERT_TRUE(d.complete) << d.message;
  EXPECT_EQ(d.info.width, 3u);
  EXPECT_EQ(d.info.height, 2u);
  EXPECT_EQ(d.info.xRes, 96);
  // The transparent index 2 keeps its table colour.
  EXPECT_EQ(d.rows, Expand(first, 3, kColors));

  // A local table replaces the global one for its image.
  GifBuilder own(4, 4, kColors);
  own.Image(2, 2, {0, 1, 2, 3}, local).Trailer();
  d = DecodeBytes(own.bytes);
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows, Expand({0, 1, 2, 3}, 2, local));
}

TEST_F(GifTest, DeliveredOnlyAsTwentyFourBitRgbWithoutEncoder) {
  GifBuilder gif(2, 1, kColors);
  gif.Image(2, 1, {0, 2}).Trailer();
  Decoded d = DecodeBytes(gif.bytes, "", PixelFormat(PixelBgr24));
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.rows[0], (Bytes{255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(FindCodecByExtension("gif")->NewEncoder(), nullptr);
}

TEST_F(GifTest, BrokenFilesReportUnknownError) {
  const Bytes pixels = {0, 1, 2, 3};
  GifBuilder good(2, 2, kColors);
  good.Image(2, 2, pixels).Trailer();

  Bytes noTrailer = good.bytes;
  noTrailer.resize(noTrailer.size() - 1);
  Bytes unknownBlock = good.bytes;
  unknownBlock[unknownBlock.size() - 1] = 0x99;
  GifBuilder zeroWidth(2, 2, kColors);
  zeroWidth.Image(0, 2, {}).Trailer();
  GifBuilder noImage(2, 2, kColors);
  noImage.Comment("nothing").Trailer();
  GifBuilder shortData(2, 2, kColors);
  shortData.Image(2, 2, {0, 1, 2}).Trailer();  // three pixels for four
  GifBuilder badCode(2, 2, kColors);
  badCode.bytes.insert(badCode.bytes.end(), {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x3C, 0x00, 0, ';'});
  for (const Bytes& file : {noTrailer, unknownBlock, zeroWidth.bytes, noImage.bytes, shortData.bytes, badCode.bytes}) {
    Decoded d = DecodeBytes(file);
    EXPECT_TRUE(d.identified);
    EXPECT_FALSE(d.opened);
    EXPECT_EQ(d.message, "Unknown error");
  }
  EXPECT_TRUE(DecodeBytes(good.bytes).complete);
}

}  // namespace

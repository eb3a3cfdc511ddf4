/*
 * Covers DuzImage geometry and memory handling: default strides, reuse of an owned block by
 * Create, and negative strides. It also covers failure on bad sizes, views over caller memory and
 * sub-rectangles. The rest covers owned copies, and pixel access at the edges and inside shared
 * bytes. Many checks read the raw bits or buffer pointer to pin down where each pixel is stored.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "image/duzimage.h"

namespace {

TEST(DuzImage, DefaultStride) {
  // Byte-sized formats round a row up to a multiple of four bytes (9 bytes give 12, 18 give 20);
  // 1- and 4-bit rows of 10 and 12 bits take 2 bytes; an overflowing width gives 0.
  EXPECT_EQ(DuzImage::DefaultStride(3, PixelFormat(20)), 12);
  EXPECT_EQ(DuzImage::DefaultStride(10, PixelFormat(7)), 2);
  EXPECT_EQ(DuzImage::DefaultStride(5, PixelFormat(22)), 20);
  EXPECT_EQ(DuzImage::DefaultStride(3, PixelFormat(9)), 2);
  EXPECT_EQ(DuzImage::DefaultStride(3, PixelFormat(10)), 4);
  EXPECT_EQ(DuzImage::DefaultStride(3, PixelFormat(25)), 20);
  EXPECT_EQ(DuzImage::DefaultStride(INT32_MAX, PixelFormat(27)), 0);
}

TEST(DuzImage, CreateKeepsBufferOfSameByteSize) {
  DuzImage img;
  ASSERT_TRUE(img.Create(100, 10, 0, PixelFormat(22)));
  ASSERT_TRUE(img.IsOwner());
  uint8_t* block = img.buffer;
  // 100 x 10 and 10 x 100 at 4 bytes per pixel are both 4000 bytes, so the block is kept and only
  // the stride changes, to 40.
  ASSERT_TRUE(img.Create(10, 100, 0));
  EXPECT_EQ(img.buffer, block);
  EXPECT_EQ(img.width, 10);
  EXPECT_EQ(img.stride, 40);

  // Another size: a new block; zero size: no memory at all, and still a success.
  ASSERT_TRUE(img.Create(11, 100, 0));
  EXPECT_EQ(img.stride, 44);
  ASSERT_TRUE(img.Create(0, 5, 0));
  EXPECT_EQ(img.buffer, nullptr);
  EXPECT_EQ(img.bits, nullptr);
  EXPECT_TRUE(img.IsEmpty());
}

TEST(DuzImage, NegativeStrideStartsAtLastRow) {
  // With stride -16, row 0 starts at the last 16-byte row of the block: (3 - 1) x 16 = 32.
  DuzImage img(4, 3, -16, PixelFormat(22));
  ASSERT_TRUE(img.IsOwner());
  EXPECT_EQ(img.bits, img.buffer + 32);
  img.SetPixel(1, 0, 0xAABBCCDD);
  img.SetPixel(1, 2, 0x11223344);
  uint32_t v;
  // Row 0 pixel 1 sits at offset 32 + 4 and row 2 pixel 1 at offset 4; each pixel reads back as
  // one native 32-bit word.
  std::memcpy(&v, img.buffer + 32 + 4, 4);
  EXPECT_EQ(v, 0xAABBCCDDu);
  std::memcpy(&v, img.buffer + 4, 4);
  EXPECT_EQ(v, 0x11223344u);
}

TEST(DuzImage, InvalidGeometryFails) {
  // INT32_MAX columns of 8 bytes overflow the stride, and a negative width is rejected.
  EXPECT_EQ(DuzImage::New(INT32_MAX, 2, 0, PixelFormat(27)), nullptr);
  EXPECT_EQ(DuzImage::New(-1, 2, 0, PixelFormat(22)), nullptr);
  DuzImage img;
  // A stride shorter than the row would let rows overlap.
  EXPECT_FALSE(img.Create(10, 2, 8, PixelFormat(22)));
  EXPECT_EQ(img.bits, nullptr);
  std::unique_ptr<DuzImage> ok(DuzImage::New(3, 3, 0, PixelFormat(10)));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->GetPixel(2, 2), 0u);  // new memory is zeroed
}

TEST(DuzImage, ViewsRegionsAndOwnCopies) {
  std::vector<uint8_t> mem(4 * 3 * 3);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = uint8_t(i);
  // A view over caller memory: 3 x 3 with 12-byte rows, and not owned by the image.
  DuzImage view(mem.data(), 3, 3, 12, PixelFormat(20));
  EXPECT_FALSE(view.IsOwner());
  // Byte 15 is the low byte of the value and byte 17 the high one.
  EXPECT_EQ(view.GetPixel(1, 1), 0x11100Fu);  // bytes 15, 16, 17

  DuzImage region;
  // The region shares the parent's memory and its stride of 12, starting at (1,1); a rectangle
  // that fits returns true.
  EXPECT_TRUE(region.AttachRegion(view, 1, 1, 2, 2));
  EXPECT_EQ(region.GetPixel(0, 0), view.GetPixel(1, 1));
  EXPECT_EQ(region.GetPixel(1, 1), view.GetPixel(2, 2));
  EXPECT_EQ(region.stride, 12);
  // A rectangle reaching outside is cut to the image.
  EXPECT_FALSE(region.AttachRegion(view, 2, -1, 5, 2));
  EXPECT_EQ(region.width, 1);
  EXPECT_EQ(region.height, 1);
  EXPECT_EQ(region.GetPixel(0, 0), view.GetPixel(2, 0));

  // Passing true gives owned memory, so later writes to mem show in view but not in copy.
  DuzImage copy(view, true);
  ASSERT_TRUE(copy.IsOwner());
  mem[15] = 0xEE;
  EXPECT_NE(copy.GetPixel(1, 1), view.GetPixel(1, 1));
  EXPECT_EQ(copy.GetPixel(2, 2), view.GetPixel(2, 2));

  DuzImage own(view, false);
  // The owned copy takes stride -12, which reverses the row order in memory while pixels read the
  // same.
  ASSERT_TRUE(own.MakeOwnCopy(-12));
  EXPECT_EQ(own.stride, -12);
  mem[0] = 0x77;
  EXPECT_NE(own.GetPixel(0, 0), view.GetPixel(0, 0));
  EXPECT_EQ(own.GetPixel(2, 2), view.GetPixel(2, 2));
  uint8_t* block = own.buffer;
  EXPECT_TRUE(own.MakeOwnCopy());  // already owns: nothing happens
  EXPECT_EQ(own.buffer, block);
}

TEST(DuzImage, RegionsOfSubByteImagesStartOnAByte) {
  std::vector<uint8_t> mem = {0xF0, 0x0F};
  DuzImage bits(mem.data(), 16, 1, 2, PixelFormat(7));
  DuzImage region;
  // x = 9 of a 1-bit row lies in byte 1, so the region's bits point there.
  region.AttachRegion(bits, 9, 0, 4, 1);
  EXPECT_EQ(region.bits, mem.data() + 1);
  DuzImage nibbles(mem.data(), 4, 1, 2, PixelFormat(9));
  // x = 3 of a 4-bit row is bits 12..15, also in byte 1.
  region.AttachRegion(nibbles, 3, 0, 1, 1);
  EXPECT_EQ(region.bits, mem.data() + 1);
}

TEST(DuzImage, PixelAccessEdges) {
  DuzImage img(3, 2, 0, PixelFormat(10));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) img.SetPixel(x, y, uint32_t(10 * y + x));
  }
  // Reads outside clamp to the nearest edge pixel: (-5,0) reads (0,0), and (7,9) reads (2,1),
  // value 12.
  EXPECT_EQ(img.GetPixel(-5, 0), 0u);
  EXPECT_EQ(img.GetPixel(7, 9), 12u);
  // With DrawWrap, -1 wraps to column 2, and (4,3) wraps to (1,1), value 11.
  EXPECT_EQ(img.GetPixel(-1, 0, DrawWrap), 2u);
  EXPECT_EQ(img.GetPixel(4, 3, DrawWrap), 11u);

  img.SetPixel(3, 0, 99);  // dropped
  img.SetPixel(-1, -1, 99);
  EXPECT_EQ(img.GetPixel(2, 0), 2u);
  EXPECT_EQ(img.GetPixel(0, 0), 0u);
  // Wrapped, (-1,-1) writes (2,1).
  img.SetPixel(-1, -1, 77, DrawWrap);
  EXPECT_EQ(img.GetPixel(2, 1), 77u);
}

TEST(DuzImage, SubBytePixelsMergeIntoTheirByte) {
  const struct {
    int type;
    int x;
    uint32_t value;
    uint8_t expect;
  } cases[] = {{7, 3, 1, 0x08}, {8, 1, 3, 0x0C}, {9, 1, 0xA, 0xA0}, {7, 7, 1, 0x80}};
  for (const auto& c : cases) {
    // Sub-byte pixels pack from the low bits: 1-bit pixel 3 is bit 3 (0x08), 2-bit pixel 1 is bits
    // 2..3 (0x0C), and 4-bit pixel 1 is the high nibble (0xA0).
    DuzImage img(8, 1, 0, PixelFormat(uint64_t(c.type)));
    img.SetPixel(c.x, 0, c.value);
    EXPECT_EQ(img.bits[0], c.expect) << c.type;
    EXPECT_EQ(img.GetPixel(c.x, 0), c.value) << c.type;
    img.SetPixel(c.x, 0, 0);
    EXPECT_EQ(img.bits[0], 0) << c.type;
  }
  DuzImage two(4, 1, 0, PixelFormat(8));
  two.bits[0] = 0xFF;
  // Clearing pixel 1 of a full byte clears only bits 2..3, so 0xFF becomes 0xF3.
  two.SetPixel(1, 0, 0);
  EXPECT_EQ(two.bits[0], 0xF3);
}

TEST(DuzImage, GetPixel64) {
  DuzImage rgb48(2, 1, 0, PixelFormat(25));
  const uint16_t samples[3] = {0x1111, 0x2222, 0x3333};
  std::memcpy(rgb48.bits + 6, samples, 6);
  // The first 16-bit sample in memory lands in the lowest bits and the top 16 bits stay 0;
  // GetPixel returns the low 32 bits.
  EXPECT_EQ(rgb48.GetPixel64(1, 0), 0x0000333322221111ull);
  EXPECT_EQ(rgb48.GetPixel(1, 0), 0x22221111u);

  DuzImage argb(1, 1, 0, PixelFormat(22));
  argb.SetPixel(0, 0, 0x80FF0102);
  // Each 8-bit sample moves into the high byte of a 16-bit sample with 0 below it: 0x80 becomes
  // 0x8000, and 0xFF becomes 0xFF00.
  EXPECT_EQ(argb.GetPixel64(0, 0), 0x8000FF0001000200ull);
  DuzImage gray(1, 1, 0, PixelFormat(7));
  gray.SetPixel(0, 0, 1);
  // A 1-bit pixel of 1 becomes 0xFF00 in every sample, alpha included.
  EXPECT_EQ(gray.GetPixel64(0, 0), 0xFF00FF00FF00FF00ull);
}

}  // namespace

/*
 * Tests the layer that reads and writes image rows: edge mapping of coordinates, per-client
 * sliding row windows in GetLines, the one-row write buffer, concurrent clients, and the adapter
 * that exposes a DuzImage in a wide working format. CountingAccessor computes the pattern 256 y +
 * x in 16-bit grey and records its reads and writes. Each test can therefore check both the pixel
 * values and how many rows the base class fetched. Client keys are plain pointers. AddClient and
 * RemoveClient bracket their use, and the last removal drops every cached window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "image/duzimage.h"
#include "image/imageaccessor.h"
#include "image/imageaccessorimage.h"
#include "util/duzthread.h"

namespace {

// A synthetic source whose pixel (x, y) is the 16-bit grey value 256 y + x; it counts the row
// reads it serves.
class CountingAccessor : public ImageAccessor {
public:
  // Two bytes per pixel in 16-bit grey, which is what the 2 * i offsets in ReadPixels and Values
  // assume.
  CountingAccessor(int32_t w, int32_t h) : width(w), height(h) { format = PixelFormat(uint64_t(PixelGray16)); }
  int32_t GetWidth() override { return width; }
  int32_t GetHeight() override { return height; }
  // The EXPECT checks require the base class to pass only spans inside the image, so every edge
  // mode must be resolved before ReadPixels is reached.
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void*) override {
    EXPECT_GE(x, 0);
    EXPECT_LE(x + count, width);
    EXPECT_GE(y, 0);
    EXPECT_LT(y, height);
    ++reads;
    // The read is counted before it fails, so a failing row still shows in reads.
    if (y == failRow) return false;
    for (int32_t i = 0; i < count; ++i) {
      // Pixel (3, 2) holds 256 * 2 + 3 = 515; the sizes used in these tests keep every value below
      // 65536.
      const uint16_t v = uint16_t(256 * y + x + i);
      std::memcpy(dst + 2 * i, &v, 2);
    }
    return true;
  }
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void*) override {
    written.push_back({x, y, count, Values(src, count)});
    return writeResult;
  }
  static std::vector<int> Values(const uint8_t* p, int32_t count) {
    std::vector<int> v;
    // Decodes each two-byte sample low byte first.
    for (int32_t i = 0; i < count; ++i) v.push_back(p[2 * i] | (p[2 * i + 1] << 8));
    return v;
  }
  struct Write {
    int32_t x, y, count;
    std::vector<int> values;
  };
  int32_t width, height;
  // Tests compare differences of this count to see how many rows a GetLines call fetched.
  int reads = 0;
  // -1 matches no row, so no read fails until a test sets it.
  int32_t failRow = -1;
  bool writeResult = true;
  std::vector<Write> written;
};

// Columns of each returned row (x part of 256 y + x) and row numbers of the first pixel.
std::vector<int> RowNumbers(uint8_t** rows, int count) {
  std::vector<int> out;
  // Dividing the first pixel's value by 256 leaves its row, since every column here is below 256:
  // 515 / 256 = 2.
  for (int i = 0; i < count; ++i) out.push_back(CountingAccessor::Values(rows[i], 1)[0] / 256);
  return out;
}

// Clamp pins to 0 ... n - 1, and wrap takes a non-negative remainder (-6 in 5 gives 4). Mirror
// reflects without repeating the edge, with period 2n - 2: for -9 in 5, -9 + 16 = 7 and 8 - 7 = 1.
// A one-pixel line mirrors to 0, and an unknown mode or n = 0 gives 0.
TEST(ImageAccessor, EdgeModesMapCoordinates) {
  struct Case {
    int32_t i, n, mode, expected;
  } cases[] = {
      {-1, 5, ImageAccessor::EdgeClamp, 0},  {7, 5, ImageAccessor::EdgeClamp, 4},
      {3, 5, ImageAccessor::EdgeClamp, 3},   {-1, 5, ImageAccessor::EdgeWrap, 4},
      {-6, 5, ImageAccessor::EdgeWrap, 4},   {12, 5, ImageAccessor::EdgeWrap, 2},
      {-1, 5, ImageAccessor::EdgeMirror, 1}, {-4, 5, ImageAccessor::EdgeMirror, 4},
      {5, 5, ImageAccessor::EdgeMirror, 3},  {8, 5, ImageAccessor::EdgeMirror, 0},
      {-9, 5, ImageAccessor::EdgeMirror, 1}, {3, 1, ImageAccessor::EdgeMirror, 0},
      {-2, 2, ImageAccessor::EdgeMirror, 0}, {3, 5, 7, 0},
      {3, 0, ImageAccessor::EdgeClamp, 0},   {-2147483647 - 1, 5, ImageAccessor::EdgeWrap, 2},
  };
  // The smallest int32_t wraps to 2, since -2147483648 = -429496730 * 5 + 2, so the mapping must
  // not overflow on it.
  for (const Case& c : cases)
    EXPECT_EQ(ImageAccessor::MapEdge(c.i, c.n, c.mode), c.expected) << c.i << " in " << c.n << " mode " << c.mode;
}

TEST(ImageAccessor, ReadRowWithEdgesFollowsTheModes) {
  struct Case {
    int32_t mode, x, count;
    std::vector<int> columns;
  } cases[] = {
      {ImageAccessor::EdgeMirror, -2, 9, {2, 1, 0, 1, 2, 3, 4, 3, 2}},
      {ImageAccessor::EdgeWrap, -1, 3, {4, 0, 1}},
      {ImageAccessor::EdgeClamp, -2, 9, {0, 0, 0, 1, 2, 3, 4, 4, 4}},
      {ImageAccessor::EdgeWrap, 6, 3, {1, 2, 3}},  // wholly outside: single-pixel reads
      {ImageAccessor::EdgeClamp, 1, 3, {1, 2, 3}},
  };
  // Each case reads row 2 of a 5 x 4 source, so a pixel's expected value is 512 plus its column.
  // For example, mirror from x = -2 covers columns -2 ... 6, which map to 2, 1, 0, 1, 2, 3, 4, 3,
  // 2.
  for (const Case& c : cases) {
    CountingAccessor acc(5, 4);
    acc.edgeModeX = c.mode;
    acc.edgeModeY = c.mode;
    std::vector<uint8_t> row(2 * size_t(c.count));
    ASSERT_TRUE(acc.ReadRowWithEdges(c.x, 2, c.count, row.data(), nullptr));
    std::vector<int> expected;
    for (int col : c.columns) expected.push_back(2 * 256 + col);
    EXPECT_EQ(CountingAccessor::Values(row.data(), c.count), expected) << "mode " << c.mode;
  }
  // Rows are mapped as well; the outside columns of a mirrored row are copied, not re-read.
  CountingAccessor acc(5, 4);
  acc.edgeModeX = acc.edgeModeY = ImageAccessor::EdgeMirror;
  std::vector<uint8_t> row(18);
  // Row -1 mirrors to row 1 and column -2 to column 2, giving 256 + 2. A single read means the
  // inside span was fetched once and the outside columns were filled from it.
  ASSERT_TRUE(acc.ReadRowWithEdges(-2, -1, 9, row.data(), nullptr));
  EXPECT_EQ(CountingAccessor::Values(row.data(), 1)[0], 256 + 2);
  EXPECT_EQ(acc.reads, 1);
}

TEST(ImageAccessor, ClampedLinesRepeatTheEdgeRows) {
  CountingAccessor acc(8, 10);
  ImageAccessor::RowRequest request;
  request.x = -1;
  request.y = -2;
  request.width = 3;
  request.count = 4;
  // No edge mode is set, so this checks the default clamping, and the accessor's own address
  // serves as an unregistered client key. Rows -2 ... 1 clamp to 0, 0, 0, 1 and columns -1 ... 1
  // to 0, 0, 1.
  uint8_t** rows = acc.GetLines(request, &acc);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(RowNumbers(rows, 4), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(CountingAccessor::Values(rows[3], 3), (std::vector<int>{256, 256, 257}));
  // Rows 8 ... 11 of a ten-row source clamp to 8, 9, 9, 9.
  request.y = 8;
  rows = acc.GetLines(request, &acc);
  EXPECT_EQ(RowNumbers(rows, 4), (std::vector<int>{8, 9, 9, 9}));
}

TEST(ImageAccessor, SlidingWindowReadsOnlyNewRows) {
  CountingAccessor acc(20, 40);
  const int client = 0;
  ImageAccessor::RowRequest request;
  request.x = 2;
  request.width = 5;
  request.count = 6;
  // A step's reads is the number of rows of y ... y + 5 that the previous window lacks. For
  // example, after a window of 13 ... 18, a request at 12 needs only row 12. A change of x or a
  // larger width discards the whole window, while a narrower one reuses it.
  struct Step {
    int32_t y, x, width, reads;
  } steps[] = {
      {10, 2, 5, 6},                 // empty window
      {11, 2, 5, 1},                 // one row further down
      {11, 2, 5, 0},                 // the same rows
      {13, 2, 5, 2}, {12, 2, 5, 1},  // one row up: only the new top row
      {30, 2, 5, 6},                 // a jump reads everything
      {30, 2, 3, 0},                 // narrower: the rows already hold it
      {31, 2, 8, 6},                 // wider: every row again
      {32, 3, 8, 6},                 // another column: every row again
  };
  for (const Step& s : steps) {
    request.y = s.y;
    request.x = s.x;
    request.width = s.width;
    const int before = acc.reads;
    uint8_t** rows = acc.GetLines(request, &client);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(acc.reads - before, s.reads) << "y " << s.y << " x " << s.x << " width " << s.width;
    for (int i = 0; i < 6; ++i) {
      std::vector<int> expected;
      for (int c = 0; c < s.width; ++c) expected.push_back(256 * (s.y + i) + s.x + c);
      // Every row must match the pattern whether it was read now or kept from an earlier step, so
      // kept rows must land in the right slots.
      ASSERT_EQ(CountingAccessor::Values(rows[i], s.width), expected) << "y " << s.y << " row " << i;
    }
  }
}

TEST(ImageAccessor, EachClientHasItsOwnWindowUntilRemoved) {
  CountingAccessor acc(10, 30);
  int a = 0, b = 0;
  // The count is two registrations; windows are made per key on each key's first GetLines, one
  // each for a and b.
  acc.AddClient();
  acc.AddClient();
  ImageAccessor::RowRequest request;
  request.width = 10;
  request.count = 3;
  request.y = 5;
  ASSERT_NE(acc.GetLines(request, &a), nullptr);
  request.y = 20;
  ASSERT_NE(acc.GetLines(request, &b), nullptr);
  EXPECT_EQ(acc.GetCacheCount(), 2);
  request.y = 5;
  int before = acc.reads;
  EXPECT_EQ(RowNumbers(acc.GetLines(request, &a), 3), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(acc.reads, before);

  acc.RemoveClient(&a);
  EXPECT_EQ(acc.GetClientCount(), 1);
  EXPECT_EQ(acc.GetCacheCount(), 1);
  request.y = 20;
  before = acc.reads;
  acc.GetLines(request, &b);
  EXPECT_EQ(acc.reads, before);  // b's window survived

  // After b's removal no clients are left, yet GetLines still serves b, building a new window from
  // scratch.
  acc.RemoveClient(&b);
  EXPECT_EQ(acc.GetClientCount(), 0);
  EXPECT_EQ(acc.GetCacheCount(), 0);
  before = acc.reads;
  EXPECT_EQ(RowNumbers(acc.GetLines(request, &b), 3), (std::vector<int>{20, 21, 22}));
  EXPECT_EQ(acc.reads - before, 3);  // starts from an empty window

  // The last client's removal frees every window, also those of keys never registered.
  const int c = 0;
  acc.AddClient();
  acc.GetLines(request, &c);
  // This removal takes the count from 1 to 0 and clears the windows of both b and c, neither of
  // which was registered by key.
  acc.RemoveClient(&b);
  EXPECT_EQ(acc.GetCacheCount(), 0);
  acc.RemoveClient(&b);  // one removal too many leaves the count at zero
  EXPECT_EQ(acc.GetClientCount(), 0);
}

TEST(ImageAccessor, FailedReadGivesNullAndForgetsTheWindow) {
  CountingAccessor acc(10, 30);
  ImageAccessor::RowRequest request;
  request.width = 4;
  request.count = 3;
  request.y = 0;
  ASSERT_NE(acc.GetLines(request, &acc), nullptr);
  // The request for rows 1 ... 3 keeps rows 1 and 2 and must read row 3, which now fails.
  acc.failRow = 3;
  request.y = 1;
  EXPECT_EQ(acc.GetLines(request, &acc), nullptr);
  acc.failRow = -1;
  const int before = acc.reads;
  EXPECT_EQ(RowNumbers(acc.GetLines(request, &acc), 3), (std::vector<int>{1, 2, 3}));
  // All three rows are read again, so the failure also discarded the cached rows 1 and 2.
  EXPECT_EQ(acc.reads - before, 3);
  // A request for no rows yields null.
  request.count = 0;
  EXPECT_EQ(acc.GetLines(request, &acc), nullptr);
}

TEST(ImageAccessor, WriteBufferCommitsThePendingRowOnce) {
  CountingAccessor acc(10, 10);
  EXPECT_FALSE(acc.CommitWriteBuffer(&acc));  // nothing pending
  // Reserves a pending row of four pixels at (3, 7). The commit passes it to WritePixels once and
  // clears it, so the second commit returns false and nothing more is written.
  uint8_t* buffer = acc.GetWriteBuffer(3, 7, 4);
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < 4; ++i) {
    const uint16_t v = uint16_t(1000 + i);
    std::memcpy(buffer + 2 * i, &v, 2);
  }
  EXPECT_TRUE(acc.CommitWriteBuffer(&acc));
  ASSERT_EQ(acc.written.size(), 1u);
  EXPECT_EQ(acc.written[0].x, 3);
  EXPECT_EQ(acc.written[0].y, 7);
  EXPECT_EQ(acc.written[0].values, (std::vector<int>{1000, 1001, 1002, 1003}));
  EXPECT_FALSE(acc.CommitWriteBuffer(&acc));
  EXPECT_EQ(acc.written.size(), 1u);

  // Smaller rows reuse the buffer; a failing write is reported.
  EXPECT_EQ(acc.GetWriteBuffer(0, 8, 2), buffer);
  acc.writeResult = false;
  EXPECT_FALSE(acc.CommitWriteBuffer(&acc));
}

// Pixel (x, y) is 256 y + x; nothing is shared between the readers but the accessor itself.
class PatternAccessor : public ImageAccessor {
public:
  // Pixels are computed from their coordinates and nothing is stored, so readers share only the
  // ImageAccessor base. The largest value, 256 * 239 + 63 = 61247, fits in 16 bits.
  PatternAccessor() { format = PixelFormat(uint64_t(PixelGray16)); }
  int32_t GetWidth() override { return 64; }
  int32_t GetHeight() override { return 240; }
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void*) override {
    for (int32_t i = 0; i < count; ++i) {
      const uint16_t v = uint16_t(256 * y + x + i);
      std::memcpy(dst + 2 * i, &v, 2);
    }
    return true;
  }
  bool WritePixels(int32_t, int32_t, int32_t, const uint8_t*, const void*) override { return true; }
};

// Slides a window of 7 rows down the image (and back up) under its own client key, checking
// every row it is handed.
class WindowReader : public DuzThread {
public:
  WindowReader(ImageAccessor& acc, int32_t x) : m_acc(acc), m_x(x) {}
  // Waits for Entry to finish before m_acc and errors go out of scope.
  ~WindowReader() override { Wait(); }
  void Entry() override {
    ImageAccessor::RowRequest request;
    request.x = m_x;
    request.width = 16;
    request.count = 7;
    for (int pass = 0; pass < 20; ++pass)
      for (int32_t step = -3; step < 240; ++step) {
        // Odd passes run upward: step -3 gives y = 239 and step 239 gives y = -3, so windows slide
        // both ways and past both edges.
        request.y = (pass % 2) ? 236 - step : step;
        // The reader's own address keys its window, so readers a and c, which read the same
        // column, still keep separate windows.
        uint8_t** rows = m_acc.GetLines(request, this);
        if (!rows) {
          ++errors;
          continue;
        }
        for (int32_t i = 0; i < 7; ++i) {
          // The expected row is clamped to 0 ... 239, the default edge mode; only the first pixel
          // of each row is checked.
          const int32_t y = std::min(std::max(request.y + i, 0), 239);
          if (CountingAccessor::Values(rows[i], 1)[0] != 256 * y + m_x) ++errors;
        }
      }
  }
  std::atomic<int> errors{0};

private:
  ImageAccessor& m_acc;
  int32_t m_x;
};

TEST(ImageAccessor, ClientsReadTheirWindowsAtTheSameTime) {
  PatternAccessor acc;
  WindowReader a(acc, 3), b(acc, 40), c(acc, 3);
  for (int i = 0; i < 3; ++i) acc.AddClient();
  ASSERT_EQ(a.Start(), 0);
  ASSERT_EQ(b.Start(), 0);
  ASSERT_EQ(c.Start(), 0);
  a.Wait();
  b.Wait();
  c.Wait();
  EXPECT_EQ(a.errors + b.errors + c.errors, 0);
  // One window per reader key remains after the threads end; removing a and b leaves only c's.
  EXPECT_EQ(acc.GetCacheCount(), 3);
  acc.RemoveClient(&a);
  acc.RemoveClient(&b);
  EXPECT_EQ(acc.GetCacheCount(), 1);
  acc.RemoveClient(&c);
  EXPECT_EQ(acc.GetCacheCount(), 0);
}

TEST(ImageAccessorImage, ReadsAndWritesInTheWideWorkingFormat) {
  // Red holds the row and blue ten times the column, so pixel (2, 1) is 0xFF010014.
  DuzImage image(4, 3, 0, PixelFormat(uint64_t(PixelArgb32)));
  ASSERT_FALSE(image.IsEmpty());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) image.SetPixel(x, y, 0xFF000000u | uint32_t(y << 16) | uint32_t(x * 10));
  ImageAccessorImage acc(&image);
  // Without a format argument the adapter works in 64-bit ARGB, four 16-bit samples per pixel.
  EXPECT_TRUE(acc.GetFormat() == PixelFormat(uint64_t(PixelArgb64)));
  EXPECT_EQ(acc.GetWidth(), 4);
  EXPECT_EQ(acc.GetHeight(), 3);

  // Row 5 reads as row 2; columns -1 ... 4 clamp; 8-bit samples widen by 257.
  std::vector<uint16_t> row(6 * 4);
  ASSERT_TRUE(acc.ReadPixels(-1, 5, 6, reinterpret_cast<uint8_t*>(row.data()), nullptr));
  const uint16_t expectedBlue[6] = {0, 0, 10 * 257, 20 * 257, 30 * 257, 30 * 257};
  // Sample 0 of each pixel is blue, sample 2 red and sample 3 alpha; red 2 widens to 514 and alpha
  // 255 to 65535.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(row[size_t(4 * i)], expectedBlue[i]) << i;
    EXPECT_EQ(row[size_t(4 * i + 2)], 2 * 257);
    EXPECT_EQ(row[size_t(4 * i + 3)], 65535);
  }
  ASSERT_TRUE(acc.ReadPixels(9, 0, 2, reinterpret_cast<uint8_t*>(row.data()), nullptr));
  EXPECT_EQ(row[4], 30 * 257);  // wholly right of the image: the last pixel

  // Writing narrows by the high byte and drops what lies outside.
  const uint16_t pixel[8] = {0x1234, 0x5678, 0x9ABC, 0xFFFF, 0x0101, 0x0202, 0x0303, 0x0404};
  // Only the first pixel lands, at column 3; the second, at column 4, is dropped and the call
  // still succeeds. The high bytes 0x12, 0x56, 0x9A, 0xFF of blue, green, red and alpha give
  // 0xFF9A5612.
  ASSERT_TRUE(acc.WritePixels(3, 1, 2, reinterpret_cast<const uint8_t*>(pixel), nullptr));
  EXPECT_EQ(image.GetPixel(3, 1), 0xFF9A5612u);
  // A span wholly below or right of the image writes nothing and returns false.
  EXPECT_FALSE(acc.WritePixels(0, 3, 1, reinterpret_cast<const uint8_t*>(pixel), nullptr));
  EXPECT_FALSE(acc.WritePixels(4, 0, 1, reinterpret_cast<const uint8_t*>(pixel), nullptr));

  ImageAccessorImage none(nullptr);
  EXPECT_EQ(none.GetWidth(), 0);
  EXPECT_FALSE(none.ReadPixels(0, 0, 1, reinterpret_cast<uint8_t*>(row.data()), nullptr));
}

TEST(ImageAccessorImage, SubBytePixelsConvertOneByOne) {
  // Ten one-bit pixels span two bytes; pixels 3 and 9 are set.
  DuzImage image(10, 1, 0, PixelFormat(uint64_t(PixelGray1)));
  ASSERT_FALSE(image.IsEmpty());
  image.SetPixel(3, 0, 1);
  image.SetPixel(9, 0, 1);
  // The working format is given here as 16-bit grey, so a set bit reads as 65535.
  ImageAccessorImage acc(&image, PixelFormat(uint64_t(PixelGray16)));
  std::vector<uint16_t> row(4);
  ASSERT_TRUE(acc.ReadPixels(2, 0, 4, reinterpret_cast<uint8_t*>(row.data()), nullptr));
  EXPECT_EQ(row, (std::vector<uint16_t>{0, 65535, 0, 0}));
  const uint16_t white[2] = {65535, 65535};
  // Writing 65535 sets columns 4 and 5 one pixel at a time, leaving the other bits of their byte
  // as they were.
  ASSERT_TRUE(acc.WritePixels(4, 0, 2, reinterpret_cast<const uint8_t*>(white), nullptr));
  EXPECT_EQ(image.GetPixel(4, 0), 1u);
  EXPECT_EQ(image.GetPixel(5, 0), 1u);
  EXPECT_EQ(image.GetPixel(6, 0), 0u);  // the neighbours in the same byte are kept
  EXPECT_EQ(image.GetPixel(3, 0), 1u);
}

}  // namespace

// The window's buffers: a mirrored block shows each byte in both copies, and a window that
// slides down through many periods of it keeps the rows it keeps and starts zero-filled.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "methods/windowbuffer.h"
#include "util/mirroredring.h"

namespace {

TEST(WindowBufferTest, AMirroredBlockShowsEachByteTwice) {
  MirroredRing ring;
  ASSERT_TRUE(ring.Allocate(5000));
  const size_t period = ring.Period();
  EXPECT_GE(period, size_t(5000));
  for (size_t i = 0; i < period; i += 997) EXPECT_EQ(ring.data()[i], 0) << i;
  ring.data()[period - 1] = 7;
  ring.data()[period + 3] = 9;
  EXPECT_EQ(ring.data()[2 * period - 1], 7);
  EXPECT_EQ(ring.data()[3], 9);
  // A new block is zero-filled again.
  ASSERT_TRUE(ring.Allocate(period));
  EXPECT_EQ(ring.data()[3], 0);
}

TEST(WindowBufferTest, SlidingKeepsTheKeptRows) {
  // Row sizes that divide the page and that do not, so that the rows' start goes round at
  // every offset; steps of several sizes, many times round; in a mirrored block and sliding
  // over spare rows.
  for (const bool mirrored : {true, false})
    for (const size_t rowBytes : {size_t(4096), size_t(16256), size_t(4 * 72)}) {
      const int rows = 80;
      WindowBuffer buffer;
      buffer.Allocate(rowBytes, rows, rows / 4, mirrored);
      ASSERT_EQ(buffer.Mirrored(), mirrored);
      for (int r = 0; r < rows; ++r)
        for (size_t i = 0; i < rowBytes; i += 61) ASSERT_EQ(buffer.data()[size_t(r) * rowBytes + i], 0);
      // Row n of the picture is filled with n's low byte, with a mark at its end.
      std::deque<int> shown;
      auto fill = [&](int at, int n) {
        uint8_t* row = buffer.data() + size_t(at) * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(n);
        row[rowBytes - 1] = uint8_t(n ^ 0x5a);
      };
      int next = 0;
      for (int r = 0; r < rows; ++r) fill(r, next++), shown.push_back(next - 1);
      const int steps[] = {16, 1, 8, 33, 79, 5};
      for (int move = 0; move < 60; ++move) {
        const int d = steps[move % 6];
        buffer.Slide(d, rows - d);
        for (int i = 0; i < d; ++i) shown.pop_front();
        for (int r = rows - d; r < rows; ++r) fill(r, next++), shown.push_back(next - 1);
        for (int r = 0; r < rows; ++r) {
          const uint8_t* row = buffer.data() + size_t(r) * rowBytes;
          ASSERT_EQ(row[0], uint8_t(shown[size_t(r)]))
              << (mirrored ? "mirrored, " : "sliding, ") << rowBytes << " bytes, move " << move << ", row " << r;
          ASSERT_EQ(row[rowBytes / 2], uint8_t(shown[size_t(r)]));
          ASSERT_EQ(row[rowBytes - 1], uint8_t(shown[size_t(r)] ^ 0x5a));
        }
      }
    }
}

}  // namespace

#include "image/spreadbytes.h"

#include <algorithm>
#include <cstring>

#include "image/bytesimd.h"
#include "util/simdlevel.h"

namespace {

// Pixels [0, count) of `in` into the four-byte pixels at dst, for one layout known at compile
// time.
template <int Bytes, int Stride, int Channels>
void SpreadRun(const uint8_t* in, int32_t count, uint8_t* dst) {
  for (int32_t i = 0; i < count; ++i)
    for (int c = 0; c < Channels; ++c) dst[size_t(i) * 4 + size_t(c)] = in[size_t(i) * Bytes + size_t(c * Stride)];
}

// The same for any layout: the common ones by the loops made for them (three-byte samples of
// 8-bit rows as words where the byte order allows), the rest by the plain one. `last` tells
// whether pixel count - 1 is the row's last, past which no byte may be read.
void SpreadRun(const uint8_t* in, int bytes, int stride, int channels, int32_t count, bool last, uint8_t* dst) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (stride == 1 && channels == 3 && bytes >= 3) {
    int32_t i = 0;
    if (bytes == 3 && ActiveSimdLevel() >= SimdLevel::Avx2)
      i = SpreadThreeBytesAvx2(in, last ? count : count + 1, 0, count, dst);
    // Three bytes as a four-byte word with the fourth kept (the row's last pixel alone).
    for (const int32_t words = last && bytes == 3 ? count - 1 : count; i < words; ++i) {
      uint32_t from, to;
      std::memcpy(&from, in + size_t(i) * size_t(bytes), 4);
      std::memcpy(&to, dst + size_t(i) * 4, 4);
      to = (from & 0x00ffffffu) | (to & 0xff000000u);
      std::memcpy(dst + size_t(i) * 4, &to, 4);
    }
    for (; i < count; ++i) std::memcpy(dst + size_t(i) * 4, in + size_t(i) * size_t(bytes), 3);
    return;
  }
#endif
  switch (bytes * 100 + stride * 10 + channels) {
    case 623:
      return SpreadRun<6, 2, 3>(in, count, dst);
    case 823:
      return SpreadRun<8, 2, 3>(in, count, dst);
    case 824:
      return SpreadRun<8, 2, 4>(in, count, dst);
    case 414:
      std::memcpy(dst, in, size_t(count) * 4);
      return;
    default:
      break;
  }
  for (int32_t i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c)
      dst[size_t(i) * 4 + size_t(c)] = in[size_t(i) * size_t(bytes) + size_t(c * stride)];
}

}  // namespace

void SpreadClampedBytes(const uint8_t* row, int pixelBytes, int stride, int32_t width, int32_t x, int32_t count,
                        int32_t channels, uint8_t* dst) {
  auto repeat = [&](int32_t column, int32_t from, int32_t to) {
    const uint8_t* s = row + size_t(column) * size_t(pixelBytes);
    for (int32_t i = from; i < to; ++i)
      for (int c = 0; c < channels; ++c) dst[size_t(i) * 4 + size_t(c)] = s[size_t(c * stride)];
  };
  // Pixels [0, left) lie left of the row, [left, inside) within it, the rest past it.
  const int32_t left = int32_t(std::min<int64_t>(count, std::max<int64_t>(0, -int64_t(x))));
  const int32_t inside = int32_t(std::max<int64_t>(left, std::min<int64_t>(count, int64_t(width) - x)));
  repeat(0, 0, left);
  if (inside > left)
    SpreadRun(row + size_t(x + left) * size_t(pixelBytes), pixelBytes, stride, channels, inside - left,
              int64_t(x) + inside == width, dst + size_t(left) * 4);
  repeat(width - 1, inside, count);
}

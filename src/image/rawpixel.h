// Raw pixel loads and stores in a row of any built-in or format-word layout. A pixel is a
// little-endian integer of its size; pixels of 1, 2 and 4 bits are packed from the least
// significant bits of each byte upwards. Values wider than 64 bits keep their first 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "pixel memory is read as little-endian integers"
#endif

namespace rawpixel {

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}
inline void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}
inline void Store64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

inline uint64_t Load(const uint8_t* row, int64_t x, int bpp) {
  switch (bpp) {
    case 1:
      return (row[x >> 3] >> (x & 7)) & 1;
    case 2:
      return (row[x >> 2] >> ((x & 3) * 2)) & 3;
    case 4:
      return (row[x >> 1] >> ((x & 1) * 4)) & 15;
    case 8:
      return row[x];
    case 16:
      return Load16(row + x * 2);
    case 32:
      return Load32(row + x * 4);
    case 64:
      return Load64(row + x * 8);
    default:
      break;
  }
  if (bpp <= 0 || (bpp & 7) != 0) return 0;
  int bytes = bpp / 8;
  const uint8_t* p = row + x * bytes;
  if (bytes > 8) bytes = 8;
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void Store(uint8_t* row, int64_t x, int bpp, uint64_t value) {
  switch (bpp) {
    case 1: {
      uint8_t& b = row[x >> 3];
      int s = int(x & 7);
      b = uint8_t((b & ~(1u << s)) | ((value & 1u) << s));
      return;
    }
    case 2: {
      uint8_t& b = row[x >> 2];
      int s = int(x & 3) * 2;
      b = uint8_t((b & ~(3u << s)) | ((value & 3u) << s));
      return;
    }
    case 4: {
      uint8_t& b = row[x >> 1];
      int s = int(x & 1) * 4;
      b = uint8_t((b & ~(15u << s)) | ((value & 15u) << s));
      return;
    }
    case 8:
      row[x] = uint8_t(value);
      return;
    case 16:
      Store16(row + x * 2, uint16_t(value));
      return;
    case 32:
      Store32(row + x * 4, uint32_t(value));
      return;
    case 64:
      Store64(row + x * 8, value);
      return;
    default:
      break;
  }
  if (bpp <= 0 || (bpp & 7) != 0) return;
  int bytes = bpp / 8;
  uint8_t* p = row + x * bytes;
  for (int i = 0; i < bytes; ++i) {
    p[i] = i < 8 ? uint8_t(value >> (8 * i)) : 0;
  }
}

// 8-bit samples to 16 bits by repeating each byte (x 257; the same bytes in either byte order).
inline void RepeatBytes(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[2 * i] = src[i];
    dst[2 * i + 1] = src[i];
  }
}

// One byte of every 16-bit sample (offset 1: the high byte of little-endian samples).
inline void TakeBytes(const uint8_t* __restrict src, size_t offset, uint8_t* __restrict dst, size_t n) {
  src += offset;
  for (size_t i = 0; i < n; ++i) dst[i] = src[2 * i];
}

// 32-bit RGB or ARGB pixels (bytes B, G, R, x) into 24-bit BGR pixels (bytes R, G, B).
inline void Shuffle32To24(const uint8_t* src, uint8_t* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[3 * i] = src[4 * i + 2];
    dst[3 * i + 1] = src[4 * i + 1];
    dst[3 * i + 2] = src[4 * i];
  }
}

}  // namespace rawpixel

#include "util/memops.h"

#include <cstring>

namespace {

// Fills count copies of a short byte pattern: writes it a few times, then doubles the filled
// part by copying it onto itself, so a long fill runs as a handful of wide block copies (the
// C library's vectorised memcpy) instead of one store per element.
void FillPattern(void* dst, const unsigned char* pattern, size_t patternBytes, size_t count) {
  unsigned char* out = static_cast<unsigned char*>(dst);
  size_t total = patternBytes * count;
  size_t done = 0;
  for (size_t i = 0; i < count && done < 64; ++i, done += patternBytes) std::memcpy(out + done, pattern, patternBytes);
  while (done < total) {
    size_t step = done < total - done ? done : total - done;
    std::memcpy(out + done, out, step);
    done += step;
  }
}

template <class T>
inline void FillTyped(void* dst, T value, size_t count) {
  unsigned char pattern[sizeof(T)];
  std::memcpy(pattern, &value, sizeof(T));  // native byte order, as samples are stored
  FillPattern(dst, pattern, sizeof(T), count);
}

}  // namespace

void MemFill8(void* dst, uint8_t value, size_t count) {
  if (count) std::memset(dst, value, count);
}

void MemFill16(void* dst, uint16_t value, size_t count) {
  FillTyped(dst, value, count);
}

void MemFill24(void* dst, uint32_t value, size_t count) {
  // Always little-endian: the low byte first.
  const unsigned char pattern[3] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16)};
  FillPattern(dst, pattern, 3, count);
}

void MemFill32(void* dst, uint32_t value, size_t count) {
  FillTyped(dst, value, count);
}

void MemFill48(void* dst, uint64_t value, size_t count) {
  unsigned char pattern[6];
  for (int w = 0; w < 3; ++w) {
    uint16_t word = static_cast<uint16_t>(value >> (16 * w));
    std::memcpy(pattern + 2 * w, &word, 2);  // native order, as 16-bit samples are stored
  }
  FillPattern(dst, pattern, 6, count);
}

void MemFill64(void* dst, uint64_t value, size_t count) {
  FillTyped(dst, value, count);
}

void MemCopyRows(void* dst, const void* src, size_t rowBytes, size_t rows, ptrdiff_t dstStride, ptrdiff_t srcStride) {
  if (!rowBytes || !rows) return;
  if (dstStride == ptrdiff_t(rowBytes) && srcStride == ptrdiff_t(rowBytes)) {
    std::memmove(dst, src, rowBytes * rows);
    return;
  }
  unsigned char* out = static_cast<unsigned char*>(dst);
  const unsigned char* in = static_cast<const unsigned char*>(src);
  for (size_t r = 0; r < rows; ++r, out += dstStride, in += srcStride) std::memmove(out, in, rowBytes);
}

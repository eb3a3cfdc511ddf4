// A 16-bit working image in memory for the method tests: it counts the rows read, records
// the rows written, and notes whether it was ever used from another thread than the one
// that made it.
#pragma once

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "image/imageaccessor.h"

class MemAccessor : public ImageAccessor {
public:
  MemAccessor(int w, int h, int type) : width(w), height(h) {
    format = PixelFormat(uint64_t(type));
    pixels.assign(size_t(w) * h * GetBytesPerPixel(), 0);
  }
  int32_t GetWidth() override { return width; }
  int32_t GetHeight() override { return height; }
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void*) override {
    foreignThread |= std::this_thread::get_id() != owner;
    if (y < 0 || y >= height || x < 0 || x + count > width) return false;
    std::memcpy(dst, At(x, y), size_t(count) * GetBytesPerPixel());
    ++reads;
    return true;
  }
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void*) override {
    foreignThread |= std::this_thread::get_id() != owner;
    if (y < 0 || y >= height || x < 0 || x + count > width) return false;
    std::memcpy(At(x, y), src, size_t(count) * GetBytesPerPixel());
    writes.push_back(y);
    return true;
  }
  uint8_t* At(int x, int y) { return &pixels[(size_t(y) * width + x) * GetBytesPerPixel()]; }
  // Sample s of pixel (x, y), all 16 bits.
  uint16_t Sample(int x, int y, int s) {
    uint16_t v;
    std::memcpy(&v, At(x, y) + 2 * s, 2);
    return v;
  }
  // The high byte of sample s of pixel (x, y).
  int Byte(int x, int y, int s) { return At(x, y)[2 * s + 1]; }
  // Sets sample s of pixel (x, y) to an 8-bit level widened to 16 bits.
  void Set(int x, int y, int s, int level) {
    const int v = level * 257;
    At(x, y)[2 * s] = uint8_t(v);
    At(x, y)[2 * s + 1] = uint8_t(v >> 8);
  }
  int Samples() { return GetBytesPerPixel() / 2; }

  int width, height;
  std::vector<uint8_t> pixels;
  std::vector<int> writes;
  int reads = 0;
  std::thread::id owner = std::this_thread::get_id();
  bool foreignThread = false;
};

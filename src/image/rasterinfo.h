// The geometry of a raster: size, resolution, pixel format and palette (BasicImageInfo), and
// how many bytes a row of it takes. Codecs extend it with what a file carries besides (ImageInfo).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixelformat.h"

// (width x bits per pixel + 7) / 8: the bytes of a row packed without padding.
inline size_t RowByteCount(uint32_t width, const PixelFormat& format) {
  return (size_t(width) * format.GetBitsPerPixel() + 7) / 8;
}

// A colour table of count entries of entrySize bytes (always 4 here: B, G, R, 0, which read as a
// little-endian 32-bit value is 0x00RRGGBB).
class Palette {
public:
  explicit Palette(uint32_t count, uint32_t entrySize = 4);
  Palette(const Palette& other);
  Palette& operator=(const Palette& other);
  ~Palette();

  uint32_t count;
  uint32_t entrySize;
  uint8_t* entries;  // count * entrySize bytes, zeroed when made

  // Entry i as stored (B, G, R, 0 for 4-byte entries).
  uint8_t* Entry(uint32_t i) { return entries + size_t(i) * entrySize; }
  const uint8_t* Entry(uint32_t i) const { return entries + size_t(i) * entrySize; }
  // The entries as 32-bit colours, for the paletted form of ConvertPixels.
  const uint32_t* Colors() const { return reinterpret_cast<const uint32_t*>(entries); }
  void SetEntry(uint32_t i, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 0);
};

class BasicImageInfo {
public:
  BasicImageInfo() = default;
  BasicImageInfo(const BasicImageInfo& other);
  BasicImageInfo& operator=(const BasicImageInfo& other);
  virtual ~BasicImageInfo();

  uint32_t width = 0;
  uint32_t height = 0;
  double xRes = 96;
  double yRes = 96;

  const PixelFormat& GetPixelFormat() const { return m_format; }
  // Discards the old palette; a paletted format gets a new zeroed one of 2^bits entries that the
  // caller fills.
  void SetPixelFormat(const PixelFormat& format);
  // Present only while the format is paletted.
  Palette* GetPalette() const { return m_palette; }

private:
  PixelFormat m_format;
  Palette* m_palette = nullptr;
};

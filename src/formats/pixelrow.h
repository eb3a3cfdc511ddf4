// One row of pixels passed between codecs and their callers: either over memory the caller owns
// (the data pointer can be moved to another block at any time) or with a block of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/imageinfo.h"
#include "image/pixelformat.h"

class PixelRow {
public:
  // Over the caller's memory (which may be null until SetData). A palette is copied for
  // paletted formats and ignored otherwise.
  PixelRow(uint32_t width, const PixelFormat& format, void* data, const Palette* palette = nullptr);
  // With a zeroed block of its own of GetByteCount() bytes; IsValid() tells whether it was had.
  PixelRow(uint32_t width, const PixelFormat& format, const Palette* palette = nullptr);
  // A converted copy of another row, in the given format (own block).
  PixelRow(const PixelRow& source, const PixelFormat& format);
  PixelRow(const PixelRow&) = delete;
  PixelRow& operator=(const PixelRow&) = delete;
  ~PixelRow();

  uint32_t width;
  PixelFormat format;
  uint8_t* data;
  bool ownsData;
  Palette* palette;  // owned copy, only for paletted formats

  // Points the row at another block (which the caller owns from now on).
  void SetData(void* block);
  // (width * bits per pixel + 7) / 8.
  size_t GetByteCount() const { return ByteCount(width, format); }
  bool IsValid() const { return data != nullptr; }

  static size_t ByteCount(uint32_t width, const PixelFormat& format) { return RowByteCount(width, format); }
};

// Converts the pixels of source into dest (same width); formats may differ. A paletted source is
// mapped through its palette.
void ConvertRow(const PixelRow& source, PixelRow& dest);

/*
 * Builds rows either over memory the caller keeps or over a zeroed block the row allocates itself.
 * ownsData decides whether the destructor and SetData free the block, while the palette copy is
 * always freed. The converting constructor allocates its own block in the new format and then
 * fills it through ConvertRow.
 */
#include "formats/pixelrow.h"

#include <cstdlib>
#include <cstring>

#include "image/convert.h"

PixelRow::PixelRow(uint32_t w, const PixelFormat& f, void* block, const Palette* p)
    : width(w),
      format(f),
      data(static_cast<uint8_t*>(block)),
      ownsData(false),
      palette(p && f.IsPaletted() ? new Palette(*p) : nullptr) {}

PixelRow::PixelRow(uint32_t w, const PixelFormat& f, const Palette* p) : PixelRow(w, f, nullptr, p) {
  // One byte more than the row needs, so a zero-width row still gets a non-null block and IsValid
  // holds.
  data = static_cast<uint8_t*>(std::calloc(GetByteCount() + 1, 1));
  ownsData = data != nullptr;
}

PixelRow::PixelRow(const PixelRow& source, const PixelFormat& f) : PixelRow(source.width, f, source.palette) {
  if (data && source.data) ConvertRow(source, *this);
}

PixelRow::~PixelRow() {
  if (ownsData) std::free(data);
  delete palette;
}

// An owned block is freed first so it cannot leak; from here on the destructor leaves the new
// block alone.
void PixelRow::SetData(void* block) {
  if (ownsData) std::free(data);
  data = static_cast<uint8_t*>(block);
  ownsData = false;
}

void ConvertRow(const PixelRow& source, PixelRow& dest) {
  if (!source.data || !dest.data) return;
  // Only the narrower width is converted; for example, a 100-pixel source into an 80-pixel row
  // converts 80 pixels.
  const uint32_t width = source.width < dest.width ? source.width : dest.width;
  // Palette entries are stored B, G, R, 0 and carry no transparency: hand them over opaque.
  uint32_t colors[256];
  uint32_t colorCount = 0;
  if (source.format.IsPaletted() && source.palette) {
    colorCount = source.palette->count < 256 ? source.palette->count : 256;
    const uint32_t* entries = source.palette->Colors();
    for (uint32_t i = 0; i < colorCount; ++i) colors[i] = entries[i] | 0xFF000000u;
  }
  // Runs are handed over in chunks that start on whole bytes for every pixel size.
  const uint32_t kChunk = 1u << 20;
  const int srcBits = source.format.GetBitsPerPixel(), dstBits = dest.format.GetBitsPerPixel();
  for (uint32_t done = 0; done < width;) {
    const uint32_t n = width - done < kChunk ? width - done : kChunk;
    // done is always a multiple of 2^20, so done * bits / 8 is a whole byte offset for any pixel
    // size; for example, done 1048576 at 1 bit starts at byte 131072.
    const uint8_t* src = source.data + size_t(done) * srcBits / 8;
    uint8_t* dst = dest.data + size_t(done) * dstBits / 8;
    if (!colorCount)
      ConvertPixels(source.format, src, dst, dest.format, int(n), true);
    else
      ConvertPixels(source.format, src, dst, dest.format, int(n), colors, int(colorCount));
    done += n;
  }
}

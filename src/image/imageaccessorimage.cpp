/*
 * Moves runs of pixels between a DuzImage and an accessor's working format for ImageAccessorImage.
 * Reads clamp the row and columns to the image, convert the inside part once and copy the edge
 * pixels outward; writes drop the columns outside. Images under 8 bits per pixel go pixel by pixel
 * through GetPixel or SetPixel and ConvertColor64. Other images are copied when the formats are
 * equal and otherwise passed to ConvertPixels. By default the working format widens the image's
 * samples to 16 bits.
 */
#include "image/imageaccessorimage.h"

#include <algorithm>
#include <cstring>

#include "image/convert.h"
#include "image/duzimage.h"

namespace {

// Little-endian: the bytes 0x34, 0x12 load as 0x1234, and StoreRaw writes the low byte first.
uint64_t LoadRaw(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void StoreRaw(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = uint8_t(v);
}

// Converts pixels px ... px + n - 1 of row y (all inside the image) into the working format.
bool ImageToWorking(const DuzImage& image, int32_t px, int32_t y, int32_t n, uint8_t* dst, const PixelFormat& working) {
  const int bits = image.format.GetBitsPerPixel();
  if (bits < 8) {
    // Sub-byte pixels do not start on a byte: convert them one by one.
    const int wbpp = working.GetBytesPerPixel();
    for (int32_t i = 0; i < n; ++i)
      StoreRaw(dst + size_t(i) * size_t(wbpp), ConvertColor64(image.GetPixel(px + i, y), image.format, working), wbpp);
    return true;
  }
  // From here pixels are byte-aligned, so bits / 8 is the pixel size and the run is handled as one
  // block.
  const uint8_t* src = image.GetRow(y) + size_t(px) * size_t(bits / 8);
  if (image.format == working) {
    std::memcpy(dst, src, size_t(n) * size_t(bits / 8));
    return true;
  }
  return ConvertPixels(image.format, src, dst, working, n, true);
}

}  // namespace

bool ReadImageRun(const DuzImage& image, int32_t x, int32_t y, int32_t count, uint8_t* dst,
                  const PixelFormat& working) {
  if (image.IsEmpty() || count <= 0) return false;
  const size_t wbpp = size_t(working.GetBytesPerPixel());
  y = std::min(std::max(y, 0), image.height - 1);
  const int64_t end = int64_t(x) + count;
  // Example with width 5: x = -2, count 4 gives in0 = 0, in1 = 2, put = 2 and inside = 2. Pixels 0
  // and 1 land in slots 2 and 3, and slots 0 and 1 copy slot 2. With x = 7, count 3, pixel 4 fills
  // slot 0 and slots 1 and 2 repeat it.
  int64_t in0 = std::min<int64_t>(std::max<int64_t>(x, 0), image.width - 1);
  int64_t in1 = std::max<int64_t>(std::min<int64_t>(end, image.width), in0 + 1);
  // A run wholly outside still needs the one edge pixel it repeats.
  const int64_t put = std::min(std::max<int64_t>(in0 - x, 0), int64_t(count) - 1);
  const int64_t inside = std::min(in1 - in0, int64_t(count) - put);
  uint8_t* at = dst + size_t(put) * wbpp;
  if (!ImageToWorking(image, int32_t(in0), y, int32_t(inside), at, working)) return false;
  for (int64_t i = 0; i < put; ++i) std::memcpy(dst + size_t(i) * wbpp, at, wbpp);
  const uint8_t* last = at + size_t(inside - 1) * wbpp;
  for (int64_t i = put + inside; i < count; ++i) std::memcpy(dst + size_t(i) * wbpp, last, wbpp);
  return true;
}

bool WriteImageRun(DuzImage& image, int32_t x, int32_t y, int32_t count, const uint8_t* src,
                   const PixelFormat& working) {
  if (image.IsEmpty() || y < 0 || y >= image.height || count <= 0) return false;
  const int64_t c0 = std::max<int64_t>(x, 0);
  const int64_t c1 = std::min<int64_t>(int64_t(x) + count, image.width);
  if (c1 <= c0) return false;
  const int wbpp = working.GetBytesPerPixel();
  // Skips the source pixels of any columns left of 0, so that src lines up with c0.
  src += size_t(c0 - x) * size_t(wbpp);
  const int32_t n = int32_t(c1 - c0);
  const int bits = image.format.GetBitsPerPixel();
  if (bits < 8) {
    // The converted value is cut to 32 bits for SetPixel.
    for (int32_t i = 0; i < n; ++i)
      image.SetPixel(int32_t(c0) + i, y,
                     uint32_t(ConvertColor64(LoadRaw(src + size_t(i) * size_t(wbpp), wbpp), working, image.format)));
    return true;
  }
  uint8_t* dst = image.GetRow(y) + size_t(c0) * size_t(bits / 8);
  if (image.format == working) {
    std::memcpy(dst, src, size_t(n) * size_t(bits / 8));
    return true;
  }
  return ConvertPixels(working, src, dst, image.format, n, true);
}

// A null image gets 64-bit ARGB. When widening yields no valid format with bytes, the image's own
// format is used.
static PixelFormat WideWorkingFormat(const DuzImage* image) {
  if (!image) return PixelFormat(uint64_t(PixelArgb64));
  const PixelFormat wide = image->format.WithSampleBits(16);
  return wide.IsValid() && wide.GetBytesPerPixel() > 0 ? wide : image->format;
}

ImageAccessorImage::ImageAccessorImage(DuzImage* image) : ImageAccessorImage(image, WideWorkingFormat(image)) {}

ImageAccessorImage::ImageAccessorImage(DuzImage* image, const PixelFormat& working) : m_image(image) {
  format = working;
}

int32_t ImageAccessorImage::GetWidth() {
  return m_image ? std::max(m_image->width, 0) : 0;
}

int32_t ImageAccessorImage::GetHeight() {
  return m_image ? std::max(m_image->height, 0) : 0;
}

// Delegates to ReadRowClamped, so even a direct call with outside coordinates gets edge pixels.
bool ImageAccessorImage::ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) {
  return ReadRowClamped(x, y, count, dst, client);
}

bool ImageAccessorImage::ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void*) {
  return m_image && ReadImageRun(*m_image, x, y, count, dst, format);
}

bool ImageAccessorImage::WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void*) {
  return m_image && WriteImageRun(*m_image, x, y, count, src, format);
}

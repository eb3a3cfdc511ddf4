/*
 * Holds DuzImage storage and single-pixel access. An image either owns a heap block (buffer) or
 * views memory it does not own (buffer null, bits set); bits marks the first row, which lies at
 * the block's end when the stride is negative. Create allocates or reuses the owned block, Attach
 * and AttachRegion make views, and MakeOwnCopy turns a view into an owned copy. Reads clamp or
 * wrap coordinates; writes pass through MapForWrite.
 */
#include "image/duzimage.h"

#include <cstdlib>
#include <limits>

#include "image/convert.h"
#include "image/rawpixel.h"
#include "util/memops.h"

namespace {

// Keeps the result in [0, n): Wrap(-1, 5) = 4. n must be positive; callers check IsEmpty first.
inline int32_t Wrap(int32_t v, int32_t n) {
  int32_t r = v % n;
  return r < 0 ? r + n : r;
}

inline int32_t Clamp(int32_t v, int32_t n) {
  return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

}  // namespace

DuzImage::DuzImage(int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f) {
  Create(w, h, rowStride, f);
}

DuzImage::DuzImage(void* pixels, int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f) {
  Attach(pixels, w, h, rowStride, f);
}

// Starts as a view; if an own copy was asked for and fails, the image ends up empty.
DuzImage::DuzImage(const DuzImage& other, bool ownCopy) {
  Attach(other.bits, other.width, other.height, other.stride, other.format);
  if (ownCopy && !MakeOwnCopy(0)) Attach(nullptr, 0, 0, 0, other.format);
}

DuzImage::~DuzImage() {
  FreeBuffer();
}

// Frees only the owned block; callers reset bits themselves.
void DuzImage::FreeBuffer() {
  std::free(buffer);
  buffer = nullptr;
}

DuzImage* DuzImage::New(int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f) {
  DuzImage* image = new DuzImage(f);
  if (!image->Create(w, h, rowStride, f)) {
    delete image;
    return nullptr;
  }
  return image;
}

// Sub-byte rows round up to whole bytes, others to multiples of 4 bytes: 3 pixels of 24 bits give
// 12, 5 pixels of 1 bit give 1. Answers 0 for empty rows or a stride beyond int32.
int32_t DuzImage::DefaultStride(int32_t w, const PixelFormat& f) {
  const int64_t b = f.GetBitsPerPixel();
  if (w <= 0) return 0;
  const int64_t rowBits = int64_t(w) * b;
  const int64_t s = b < 8 ? ((rowBits + 7) & ~int64_t(7)) / 8 : ((rowBits + 31) & ~int64_t(31)) / 8;
  return s > std::numeric_limits<int32_t>::max() ? 0 : int32_t(s);
}

int32_t DuzImage::GetRowBytes() const {
  return int32_t((int64_t(width) * format.GetBitsPerPixel() + 7) / 8);
}

bool DuzImage::Create(int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f) {
  format = f;
  return Create(w, h, rowStride);
}

bool DuzImage::Create(int32_t w, int32_t h, int32_t rowStride) {
  // Failure empties the image but keeps the format.
  auto fail = [this] {
    FreeBuffer();
    bits = nullptr;
    width = height = stride = 0;
    return false;
  };
  if (w < 0 || h < 0) return fail();
  if (rowStride == 0) {
    rowStride = DefaultStride(w, format);
    if (rowStride == 0 && w > 0 && format.GetBitsPerPixel() > 0) return fail();
  }
  // A stride too short for the row would let writes run into the next row or past the block.
  const int64_t absStride = rowStride < 0 ? -int64_t(rowStride) : int64_t(rowStride);
  if (h > 0 && absStride < (int64_t(w) * format.GetBitsPerPixel() + 7) / 8) return fail();
  const int64_t newSize = absStride * h;
  const int64_t oldSize = (stride < 0 ? -int64_t(stride) : int64_t(stride)) * height;
  // Only an owned block of equal size is reused, and its bytes are not cleared; a view is never
  // reused, so a new block is allocated instead of writing into attached memory.
  const bool keep = newSize == oldSize && (buffer != nullptr || (newSize == 0 && bits == nullptr));
  if (!keep) {
    FreeBuffer();
    bits = nullptr;
    if (newSize > 0) {
      if (uint64_t(newSize) > std::numeric_limits<size_t>::max()) return fail();
      buffer = static_cast<uint8_t*>(std::calloc(size_t(newSize), 1));
      if (!buffer) return fail();
    }
  }
  width = w;
  height = h;
  stride = rowStride;
  if (newSize == 0) {
    FreeBuffer();
    bits = nullptr;
  } else {
    // A negative stride starts bits at the last row of the block.
    bits = rowStride < 0 ? buffer + (h - 1) * absStride : buffer;
  }
  return true;
}

// The caller keeps ownership of pixels.
void DuzImage::Attach(void* pixels, int32_t w, int32_t h, int32_t rowStride, const PixelFormat& f) {
  FreeBuffer();
  format = f;
  if (!pixels || w <= 0 || h <= 0) {
    bits = nullptr;
    width = height = stride = 0;
    return;
  }
  bits = static_cast<uint8_t*>(pixels);
  width = w;
  height = h;
  stride = rowStride == 0 ? DefaultStride(w, f) : rowStride;
}

bool DuzImage::AttachRegion(const DuzImage& other, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The other image may be this one: take what is needed before detaching.
  uint8_t* otherBits = other.bits;
  const int32_t ow = other.width, oh = other.height, os = other.stride;
  const PixelFormat f = other.format;
  int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
  // The answer says whether the requested rectangle lay wholly inside; the view covers its inside
  // part: on width 100, x = 90, w = 20 gives a 10-wide view and false.
  const bool inside = x0 >= 0 && y0 >= 0 && x1 <= ow && y1 <= oh && w > 0 && h > 0;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > ow) x1 = ow;
  if (y1 > oh) y1 = oh;
  if (!otherBits || x1 <= x0 || y1 <= y0) {
    if (&other == this) {
      bits = nullptr;
      FreeBuffer();
    }
    Attach(nullptr, 0, 0, 0, f);
    return false;
  }
  if (&other == this && buffer) {
    // A view on one's own block cannot outlive the block; keep the block and re-point.
    bits = otherBits + x0 * f.GetBitsPerPixel() / 8 + y0 * os;
    width = int32_t(x1 - x0);
    height = int32_t(y1 - y0);
    return inside;
  }
  Attach(otherBits + x0 * f.GetBitsPerPixel() / 8 + y0 * os, int32_t(x1 - x0), int32_t(y1 - y0), os, f);
  return inside;
}

// No-op for owned or empty images; copies only the used bytes of each row, leaving padding
// uninitialised, and leaves the view unchanged on failure.
bool DuzImage::MakeOwnCopy(int32_t rowStride) {
  if (buffer || !bits) return true;
  if (rowStride == 0) rowStride = DefaultStride(width, format);
  const int64_t absStride = rowStride < 0 ? -int64_t(rowStride) : int64_t(rowStride);
  const int32_t rowBytes = GetRowBytes();
  if (absStride < rowBytes) return false;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(absStride * height)));
  if (!block) return false;
  uint8_t* newBits = rowStride < 0 ? block + (height - 1) * absStride : block;
  MemCopyRows(newBits, bits, size_t(rowBytes), size_t(height), rowStride, stride);
  buffer = block;
  bits = newBits;
  stride = rowStride;
  return true;
}

void DuzImage::ClampOrWrap(int32_t& x, int32_t& y, uint32_t flags) const {
  if (flags & DrawWrap) {
    x = Wrap(x, width);
    y = Wrap(y, height);
  } else {
    x = Clamp(x, width);
    y = Clamp(y, height);
  }
}

// Outside coordinates are dropped unless DrawWrap wraps them: x = -3 on width 10 becomes 7.
bool DuzImage::MapForWrite(int32_t& x, int32_t& y, uint32_t flags) const {
  if (IsEmpty()) return false;
  if (x >= 0 && y >= 0 && x < width && y < height) return true;
  if (!(flags & DrawWrap)) return false;
  x = Wrap(x, width);
  y = Wrap(y, height);
  return true;
}

uint32_t DuzImage::GetPixel(int32_t x, int32_t y, uint32_t flags) const {
  if (IsEmpty()) return 0;
  ClampOrWrap(x, y, flags);
  return uint32_t(rawpixel::Load(GetRow(y), x, format.GetBitsPerPixel()));
}

void DuzImage::SetPixel(int32_t x, int32_t y, uint32_t value, uint32_t flags) {
  if (!MapForWrite(x, y, flags)) return;
  rawpixel::Store(GetRow(y), x, format.GetBitsPerPixel(), value);
}

uint64_t DuzImage::GetPixel64(int32_t x, int32_t y, uint32_t flags) const {
  if (IsEmpty()) return 0;
  ClampOrWrap(x, y, flags);
  const int bpp = format.GetBitsPerPixel();
  const uint64_t raw = rawpixel::Load(GetRow(y), x, bpp);
  // Wider formats return the raw pixel; narrower ones return 64-bit ARGB with each channel x 256
  // (0xFF becomes 0xFF00).
  if (bpp > 32) return raw;
  const uint64_t c = ColorToArgb(uint32_t(raw), format);
  return ((c >> 24) << 56) | (((c >> 16) & 0xFF) << 40) | (((c >> 8) & 0xFF) << 24) | ((c & 0xFF) << 8);
}

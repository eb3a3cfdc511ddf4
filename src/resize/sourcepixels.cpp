#include "resize/sourcepixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "resize/imagecache.h"
#include "resize/linecache.h"
#include "resize/sourcecaches.h"
#include "image/convert.h"
#include "image/draw.h"
#include "image/duzimage.h"
#include "image/rawpixel.h"
#include "resize/sourceimage.h"

namespace {

// Copies n pixels of bpp bits from pixel index si of src to pixel index di of dst.
void CopyPixelRun(const uint8_t* src, uint64_t si, uint8_t* dst, uint64_t di, uint32_t n, int bpp) {
  if ((bpp & 7) == 0) {
    const size_t k = size_t(bpp / 8);
    std::memcpy(dst + di * k, src + si * k, n * k);
    return;
  }
  for (uint32_t i = 0; i < n; ++i)
    rawpixel::Store(dst, int64_t(di + i), bpp, rawpixel::Load(src, int64_t(si + i), bpp));
}

// Repeats the pixel at index si of src n times from index di of dst.
void RepeatPixel(const uint8_t* src, uint64_t si, uint8_t* dst, uint64_t di, uint32_t n, int bpp) {
  for (uint32_t i = 0; i < n; ++i) CopyPixelRun(src, si, dst, di + i, 1, bpp);
}

// Gathers count stored pixels of k bytes each, walking from p by step bytes per pixel.
template <size_t k>
void GatherBytes(const uint8_t* p, int64_t step, uint8_t* dst, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, p += step, dst += k) std::memcpy(dst, p, k);
}

void Gather(const uint8_t* p, int64_t step, uint8_t* dst, uint32_t count, size_t k) {
  switch (k) {
    case 1:
      return GatherBytes<1>(p, step, dst, count);
    case 2:
      return GatherBytes<2>(p, step, dst, count);
    case 3:
      return GatherBytes<3>(p, step, dst, count);
    case 4:
      return GatherBytes<4>(p, step, dst, count);
    case 6:
      return GatherBytes<6>(p, step, dst, count);
    case 8:
      return GatherBytes<8>(p, step, dst, count);
    default:
      for (uint32_t i = 0; i < count; ++i, p += step, dst += k) std::memcpy(dst, p, k);
  }
}

uint8_t* Room(std::vector<uint8_t>& buffer, size_t offset, size_t bytes) {
  if (buffer.size() < offset + bytes) buffer.resize(offset + bytes);
  return buffer.data() + offset;
}

// Maps a coordinate into 0 ... n - 1: clamped, or wrapped.
int64_t MapCoord(int64_t v, int64_t n, bool wrap) {
  if (wrap) {
    v %= n;
    return v < 0 ? v + n : v;
  }
  return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

// Reads count pixels of view row y from column x into dst (packed from pixel 0), mapping rows
// and columns outside the view. The caller holds the lock and has prepared the view.
bool ReadMappedRun(SourceImage& source, const IntSize& view, int64_t x, int64_t y, uint32_t count, uint32_t flags,
                   uint8_t* dst) {
  if (view.x <= 0 || view.y <= 0) return false;
  const bool wrap = (flags & DrawWrap) != 0;
  const int bpp = source.deliveryFormat.GetBitsPerPixel();
  const uint32_t perByte = bpp < 8 ? uint32_t(8 / bpp) : 1;
  const uint32_t row = uint32_t(MapCoord(y, view.y, wrap));
  LineCache& rows = GetLineCache();
  for (uint32_t i = 0; i < count;) {
    const int64_t c = x + i;
    uint32_t n;
    bool repeat = false;
    int64_t m;
    if (c >= 0 && c < view.x) {
      m = c;
      n = uint32_t(std::min<int64_t>(count - i, view.x - c));
    } else if (wrap) {
      m = MapCoord(c, view.x, true);
      n = uint32_t(std::min<int64_t>(count - i, view.x - m));
    } else {
      m = c < 0 ? 0 : view.x - 1;
      n = c < 0 ? uint32_t(std::min<int64_t>(count - i, -c)) : count - i;
      repeat = true;
    }
    LineRequest request;
    request.x = uint32_t(m);
    request.row = row;
    request.count = repeat ? 1 : n;
    const uint8_t* p = rows.Fetch(source, request);
    if (!p) return false;
    const uint64_t si = uint64_t(m) % perByte;
    if (repeat)
      RepeatPixel(p, si, dst, i, n, bpp);
    else
      CopyPixelRun(p, si, dst, i, n, bpp);
    i += n;
  }
  return true;
}

// The delivery format region copies and scaled draws ask for.
PixelFormat DrawingFormat(const SourceImage& source, const DuzImage& dst) {
  return source.storageFormat.HasAlpha() ? PixelFormat(uint64_t(PixelArgb32)) : dst.format;
}

// One pixel of the view as a 1 x 1 image over buf (at least 8 bytes).
bool ReadOnePixel(SourceImage& source, int32_t x, int32_t y, uint32_t flags, uint8_t* buf, DuzImage& pixel) {
  DUZ_LOCK(SourceCacheLock());
  std::memset(buf, 0, 8);
  if (!PrepareSourceView(source)) return false;
  if (!ReadMappedRun(source, GetCroppedSize(source), x, y, 1, flags, buf)) return false;
  pixel.Attach(buf, 1, 1, 8, source.deliveryFormat);
  return true;
}

}  // namespace

bool ReadOrientedSpan(const SourceImage& source, uint32_t row, uint32_t x, uint32_t count, const PixelFormat& format,
                      uint8_t* rowStart, std::vector<uint8_t>& scratch) {
  const IntSize view = GetCroppedSize(source);
  if (count == 0 || !rowStart || row >= uint32_t(std::max(view.y, 0)) ||
      uint64_t(x) + count > uint64_t(std::max(view.x, 0)))
    return false;
  ImageCache* cache = source.GetCache();
  if (!cache || !cache->HoldsSource(source)) return false;
  // The crop must lie inside the stored pixels.
  const IntRect& c = source.crop.pixelCrop;
  if (c.x < 0 || c.y < 0 || c.width <= 0 || c.height <= 0 || int64_t(c.x) + c.width > int64_t(source.info.width) ||
      int64_t(c.y) + c.height > int64_t(source.info.height))
    return false;
  const PixelFormat& storage = source.storageFormat;
  const int sbpp = storage.GetBitsPerPixel(), dbpp = format.GetBitsPerPixel();
  if (sbpp <= 0 || dbpp <= 0) return false;

  int32_t sx, sy, dx, dy;
  source.crop.ViewToStored(int32_t(x), int32_t(row), sx, sy, dx, dy);
  // Pixel i of the span is stored pixel (sx + i dx, sy + i dy): along a stored row, or down a
  // stored column for a view turned sideways.
  auto pixel = [&](uint32_t i) {
    const uint32_t px = uint32_t(sx + int32_t(i) * dx), py = uint32_t(sy + int32_t(i) * dy);
    return dy == 0 ? cache->GetPixels(px, py, count - i) : cache->GetColumnPixel(px, py);
  };
  const uint8_t* first = pixel(0);
  if (!first) return false;

  // Whole-byte pixels already in the wanted format go straight into the row.
  const bool direct = storage == format && (dbpp & 7) == 0;
  const size_t gatherBytes = (size_t(count) * size_t(sbpp) + 7) / 8 + 8;
  uint8_t* gathered = direct ? rowStart + uint64_t(x) * uint32_t(dbpp) / 8 : Room(scratch, 0, gatherBytes);

  if ((sbpp & 7) == 0) {
    const size_t k = size_t(sbpp / 8);
    if (dy == 0) {
      // Along a stored row, forwards or backwards.
      if (dx > 0)
        std::memcpy(gathered, first, count * k);
      else
        Gather(first, -int64_t(k), gathered, count, k);
    } else {
      // Down or up a stored column: one pixel per stored row.
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = i ? pixel(i) : first;
        if (!p) return false;
        std::memcpy(gathered + i * k, p, k);
      }
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t px = uint32_t(sx + int32_t(i) * dx);
      const uint8_t* p = i ? pixel(i) : first;
      if (!p) return false;
      const uint32_t perByte = uint32_t(8 / sbpp);
      rawpixel::Store(gathered, i, sbpp, rawpixel::Load(p, px % perByte, sbpp));
    }
  }
  if (direct) return true;

  if ((dbpp & 7) == 0)
    return ConvertPixels(storage, gathered, rowStart + uint64_t(x) * uint32_t(dbpp) / 8, format, int(count), true);
  // Sub-byte delivery: convert packed from pixel 0, then place the bits at pixel x.
  const size_t convertedBytes = (size_t(count) * size_t(dbpp) + 7) / 8 + 8;
  uint8_t* converted = Room(scratch, gatherBytes, convertedBytes);
  gathered = scratch.data();
  if (!ConvertPixels(storage, gathered, converted, format, int(count), true)) return false;
  CopyPixelRun(converted, 0, rowStart, x, count, dbpp);
  return true;
}

const uint8_t* FetchSourcePixels(SourceImage& source, uint32_t x, uint32_t y, uint32_t count) {
  DUZ_LOCK(SourceCacheLock());
  if (!PrepareSourceView(source)) return nullptr;
  LineRequest request;
  request.x = x;
  request.row = y;
  request.count = count;
  return GetLineCache().Fetch(source, request);
}

bool ReadSourcePixels(SourceImage& source, uint32_t x, uint32_t y, uint32_t count, void* dst) {
  DUZ_LOCK(SourceCacheLock());
  const uint8_t* p = FetchSourcePixels(source, x, y, count);
  if (!p || !dst) return false;
  const int bpp = source.deliveryFormat.GetBitsPerPixel();
  const uint32_t perByte = bpp < 8 ? uint32_t(8 / bpp) : 1;
  CopyPixelRun(p, x % perByte, static_cast<uint8_t*>(dst), 0, count, bpp);
  return true;
}

uint32_t GetSourcePixel(SourceImage& source, int32_t x, int32_t y, uint32_t flags) {
  uint8_t buf[8];
  DuzImage pixel;
  return ReadOnePixel(source, x, y, flags, buf, pixel) ? pixel.GetPixel(0, 0) : 0;
}

uint64_t GetSourcePixel64(SourceImage& source, int32_t x, int32_t y, uint32_t flags) {
  uint8_t buf[8];
  DuzImage pixel;
  return ReadOnePixel(source, x, y, flags, buf, pixel) ? pixel.GetPixel64(0, 0) : 0;
}

uint32_t GetSourcePixelArgb(SourceImage& source, int32_t x, int32_t y, uint32_t flags) {
  uint8_t buf[8];
  DuzImage pixel;
  return ReadOnePixel(source, x, y, flags, buf, pixel) ? pixel.GetPixelArgb(0, 0) : 0;
}

uint32_t SampleSourceArgb(SourceImage& source, int64_t x, int64_t y, uint32_t flags) {
  DUZ_LOCK(SourceCacheLock());
  if (!PrepareSourceView(source)) return 0;
  const IntSize view = GetCroppedSize(source);
  // The 4 x 4 neighbourhood, with the view's edge rule already applied, sampled inside a small
  // image at the same fraction.
  uint8_t block[4 * 4 * 8];
  const int64_t x0 = (x >> 16) - 1, y0 = (y >> 16) - 1;
  for (int j = 0; j < 4; ++j)
    if (!ReadMappedRun(source, view, x0, y0 + j, 4, flags, block + j * 32)) return 0;
  DuzImage neighbourhood(block, 4, 4, 32, source.deliveryFormat);
  return neighbourhood.SampleArgb((int64_t(1) << 16) | (x & 0xFFFF), (int64_t(1) << 16) | (y & 0xFFFF),
                                  flags & ~uint32_t(DrawWrap));
}

bool CopySourceRegion(SourceImage& source, const IntRect& region, DuzImage& dst, int32_t x, int32_t y, uint32_t flags) {
  DUZ_LOCK(SourceCacheLock());
  if (!SetDeliveryFormat(source, DrawingFormat(source, dst)) || !PrepareSourceView(source)) return false;
  const IntSize view = GetCroppedSize(source);
  // Only the part that lands in the destination is read.
  int64_t left = std::max<int64_t>(0, -int64_t(x));
  int64_t right = std::min<int64_t>(region.width, int64_t(dst.width) - x);
  int64_t top = std::max<int64_t>(0, -int64_t(y));
  int64_t bottom = std::min<int64_t>(region.height, int64_t(dst.height) - y);
  if (right <= left || bottom <= top) return true;
  const uint32_t count = uint32_t(right - left);
  const PixelFormat& format = source.deliveryFormat;
  std::vector<uint8_t> row((size_t(count) * size_t(format.GetBitsPerPixel()) + 7) / 8 + 8);
  for (int64_t j = top; j < bottom; ++j) {
    if (!ReadMappedRun(source, view, int64_t(region.x) + left, int64_t(region.y) + j, count, flags, row.data()))
      return false;
    DuzImage line(row.data(), int32_t(count), 1, int32_t(row.size()), format);
    CopyRegion(line, IntRect(0, 0, int32_t(count), 1), dst, int32_t(x + left), int32_t(y + j),
               flags & ~uint32_t(DrawWrap));
  }
  return true;
}

bool DrawSourceScaled(SourceImage& source, const FloatRect& region, DuzImage& dst, const IntRect& dstRect,
                      uint32_t flags) {
  DUZ_LOCK(SourceCacheLock());
  if (!SetDeliveryFormat(source, DrawingFormat(source, dst)) || !PrepareSourceView(source)) return false;
  if (dstRect.width <= 0 || dstRect.height <= 0) return true;
  const IntSize view = GetCroppedSize(source);
  const PixelFormat& format = source.deliveryFormat;
  // The source columns the draw can touch, with a margin for the 4 x 4 kernels.
  const int64_t bx = int64_t(std::floor(region.x)) - 2;
  const int64_t columns = int64_t(std::ceil(double(region.x) + region.width)) + 3 - bx;
  if (columns <= 0 || columns > INT32_MAX / 8) return false;
  const int32_t stride = int32_t((columns * format.GetBitsPerPixel() + 7) / 8 + 8);
  // Bands of destination rows whose source rows fit about 8 MiB.
  const double rowsPerDestRow = double(region.height) / dstRect.height;
  const int64_t budgetRows = std::max<int64_t>(16, (int64_t(8) << 20) / stride);
  int64_t band = rowsPerDestRow > 0 ? int64_t(double(budgetRows - 6) / rowsPerDestRow) : dstRect.height;
  band = std::max<int64_t>(1, std::min<int64_t>(band, dstRect.height));
  std::vector<uint8_t> block;
  for (int64_t j0 = 0; j0 < dstRect.height; j0 += band) {
    const int64_t j1 = std::min<int64_t>(dstRect.height, j0 + band);
    const bool whole = j0 == 0 && j1 == dstRect.height;
    const double sy = whole ? region.y : region.y + double(j0) * rowsPerDestRow;
    const double sh = whole ? region.height : double(j1 - j0) * rowsPerDestRow;
    const int64_t by = int64_t(std::floor(sy)) - 2;
    const int64_t rows = int64_t(std::ceil(sy + sh)) + 3 - by;
    if (rows <= 0 || rows > INT32_MAX / stride) return false;
    block.resize(size_t(rows) * size_t(stride));
    for (int64_t r = 0; r < rows; ++r)
      if (!ReadMappedRun(source, view, bx, by + r, uint32_t(columns), flags, block.data() + size_t(r) * size_t(stride)))
        return false;
    DuzImage part(block.data(), int32_t(columns), int32_t(rows), stride, format);
    const FloatRect partRect(float(double(region.x) - double(bx)), float(sy - double(by)), region.width, float(sh));
    DrawScaled(part, partRect, dst, IntRect(dstRect.x, int32_t(dstRect.y + j0), dstRect.width, int32_t(j1 - j0)),
               flags & ~uint32_t(DrawWrap));
  }
  return true;
}

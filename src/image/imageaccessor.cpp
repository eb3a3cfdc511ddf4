/*
 * Implements the services that every accessor shares: edge mapping, client counting, a reusable
 * write buffer and per-client row windows. GetLines finds or makes the caller's cache under
 * cacheLock and sizes it with FitBlock. It then reads only the rows missing from the window,
 * through ReadRowWithEdges and ReadRowMapped, which call the derived ReadPixels. GetWriteBuffer
 * must come before CommitWriteBuffer, which hands the pending row to WritePixels.
 */
#include "image/imageaccessor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/spreadbytes.h"

namespace {

// Blocks above these sizes are given back when a request needs less than an eighth of them.
constexpr size_t kMaxIdleBlock = 0x40000;
constexpr size_t kMaxIdleWriteBuffer = 0x10000;

// 1 gives 1024, 1024 stays 1024, and 1025 gives 2048.
size_t RoundUp1K(size_t n) {
  return (n + 1023) & ~size_t(1023);
}

}  // namespace

ImageAccessor::ScanLineCache::~ScanLineCache() {
  std::free(block);
}

ImageAccessor::ImageAccessor() = default;

ImageAccessor::~ImageAccessor() {
  std::free(writeBuffer);
  DUZ_LOCK(cacheLock);
  FreeAllCaches();
}

// The 64-bit arithmetic keeps 2n - 2 and the remainders from overflowing. With n = 5, wrap maps -1
// to 4. Mirror has period 8, so -1 becomes 7 and then 8 - 7 = 1. A one-pixel image under mirror
// maps everything to 0.
int32_t ImageAccessor::MapEdge(int32_t i, int32_t n, int32_t mode) {
  if (n <= 0) return 0;
  switch (mode) {
    case EdgeClamp:
      return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case EdgeWrap: {
      const int64_t d = int64_t(i) % n;
      return int32_t(d < 0 ? d + n : d);
    }
    case EdgeMirror: {
      const int64_t p = 2 * int64_t(n) - 2;
      if (p == 0) return 0;
      int64_t d = int64_t(i) % p;
      if (d < 0) d += p;
      return int32_t(d < n ? d : p - d);
    }
    default:
      return 0;
  }
}

void ImageAccessor::AddClient() {
  DUZ_LOCK(cacheLock);
  ++clientCount;
}

// The loop walks backwards so that a removal does not skip the next entry, and every cache of this
// client goes, not just the first.
void ImageAccessor::RemoveClient(const void* client) {
  DUZ_LOCK(cacheLock);
  --clientCount;
  for (int64_t i = caches.GetCount(); i-- > 0;)
    if (caches[i]->client == client) caches.RemoveAt(i);
  // A client removed more often than added must not leave the count negative.
  if (clientCount <= 0) {
    clientCount = 0;
    FreeAllCaches();
  }
}

int32_t ImageAccessor::GetClientCount() {
  DUZ_LOCK(cacheLock);
  return clientCount;
}

int ImageAccessor::GetCacheCount() {
  DUZ_LOCK(cacheLock);
  return int(caches.GetCount());
}

void ImageAccessor::FreeAllCaches() {
  caches.DeleteAll();
}

// The old buffer is kept when it is big enough, unless it is above 0x10000 bytes and more than
// eight times the need. For example, a 0x20000-byte buffer asked for 4000 bytes is replaced by a
// 4096-byte one. Contents are not kept across a replacement. On failure the pending position is
// cleared, so a later commit answers false.
uint8_t* ImageAccessor::GetWriteBuffer(int32_t x, int32_t y, int32_t count) {
  const size_t size = size_t(std::max(count, 0)) * size_t(std::max(GetBytesPerPixel(), 0));
  const bool keep =
      writeBuffer && writeCapacity >= size && !(writeCapacity > kMaxIdleWriteBuffer && writeCapacity > 8 * size);
  if (!keep) {
    std::free(writeBuffer);
    const size_t capacity = RoundUp1K(std::max<size_t>(size, 1));
    writeBuffer = static_cast<uint8_t*>(std::malloc(capacity));
    writeCapacity = writeBuffer ? capacity : 0;
    if (!writeBuffer) {
      writeX = writeY = kNoPosition;
      return nullptr;
    }
  }
  writeX = x;
  writeY = y;
  writeCount = count;
  return writeBuffer;
}

// The position is cleared first, so each GetWriteBuffer allows one commit.
bool ImageAccessor::CommitWriteBuffer(const void* client) {
  if (!writeBuffer || writeX == kNoPosition || writeY == kNoPosition) return false;
  const int32_t x = writeX, y = writeY;
  writeX = writeY = kNoPosition;
  return WritePixels(x, y, writeCount, writeBuffer, client);
}

// A count of 0 answers true. The inside columns [in0, in1) are read in one call straight into
// their own slots. Each outside column is mapped, then copied from that span or read singly.
// Example with x = -2, count 6, width 3 and clamp: slots 2 to 4 get columns 0 to 2, slots 0 and 1
// copy slot 2, and slot 5 copies slot 4.
bool ImageAccessor::ReadRowMapped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client, int32_t modeX,
                                  int32_t modeY) {
  const int32_t w = GetWidth(), h = GetHeight();
  if (count <= 0) return count == 0;
  if (w <= 0 || h <= 0) {
    std::memset(dst, 0, size_t(count) * size_t(GetBytesPerPixel()));
    return false;
  }
  if (y < 0 || y >= h) y = MapEdge(y, h, modeY);
  const size_t bpp = size_t(GetBytesPerPixel());
  const int64_t end = int64_t(x) + count;
  const int64_t in0 = std::max<int64_t>(x, 0);
  const int64_t in1 = std::max(in0, std::min<int64_t>(end, w));
  bool ok = true;
  if (in1 > in0) ok = ReadPixels(int32_t(in0), y, int32_t(in1 - in0), dst + size_t(in0 - x) * bpp, client);
  auto fillOutside = [&](int64_t from, int64_t to) {
    for (int64_t c = from; c < to; ++c) {
      const int32_t m = MapEdge(int32_t(c), w, modeX);
      uint8_t* p = dst + size_t(c - x) * bpp;
      if (m >= in0 && m < in1)
        std::memcpy(p, dst + size_t(m - x) * bpp, bpp);
      else if (!ReadPixels(m, y, 1, p, client))
        ok = false;
    }
  };
  fillOutside(x, in0);
  fillOutside(in1, end);
  return ok;
}

bool ImageAccessor::ReadRowWithEdges(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) {
  return ReadRowMapped(x, y, count, dst, client, edgeModeX, edgeModeY);
}

bool ImageAccessor::ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) {
  return ReadRowMapped(x, y, count, dst, client, EdgeClamp, EdgeClamp);
}

bool ImageAccessor::CanReadRowBytes(int32_t) {
  return false;
}

bool ImageAccessor::ReadRowBytes(int32_t, int32_t, int32_t, int32_t, uint8_t*, const void*) {
  return false;
}

// A count of 0 answers false, unlike ReadRowMapped. For 16-bit samples wide = 2, so starting at
// byte 1 picks the high byte of each sample.
bool ImageAccessor::ReadRowHighBytes(int32_t x, int32_t y, int32_t count, int32_t channels, uint8_t* dst,
                                     const void* client, std::vector<uint8_t>& scratch) {
  if (count <= 0) return false;
  const int bytes = GetBytesPerPixel();
  const int wide = format.GetBitsPerSample() == 16 ? 2 : 1;
  scratch.resize(size_t(count) * size_t(bytes));
  if (!ReadRowClamped(x, y, count, scratch.data(), client)) return false;
  // The high byte of each sample (little-endian 16-bit samples), or the byte itself.
  SpreadClampedBytes(scratch.data() + (wide - 1), bytes, wide, count, 0, count, channels, dst);
  return true;
}

// Each row costs its pointer plus rowBytes. With 8-byte pointers, 3 rows of 400 bytes need 1224
// bytes, rounded up to 2048. A block above 0x40000 bytes that is more than eight times the need is
// replaced.
bool ImageAccessor::FitBlock(ScanLineCache& cache, const RowRequest& request, size_t rowBytes) {
  const size_t count = size_t(request.count);
  const size_t perRow = rowBytes + sizeof(uint8_t*);
  if (perRow != 0 && count > SIZE_MAX / perRow) return false;
  const size_t needed = count * perRow;
  const bool reallocate = !cache.block || cache.blockCapacity < needed ||
                          (cache.blockCapacity > kMaxIdleBlock && cache.blockCapacity > 8 * needed);
  if (reallocate) {
    std::free(cache.block);
    const size_t capacity = RoundUp1K(needed);
    cache.block = static_cast<uint8_t*>(std::malloc(capacity));
    cache.blockCapacity = cache.block ? capacity : 0;
    if (!cache.block) {
      cache.width = cache.rowCount = 0;
      cache.Invalidate();
      return false;
    }
  }
  // After the pointers are laid out again the rows no longer match the window, so it is
  // invalidated. A window that is still valid after this call therefore has request.count rows.
  if (reallocate || cache.width < request.width || cache.rowCount != request.count) {
    uint8_t** rows = cache.Rows();
    uint8_t* first = cache.block + count * sizeof(uint8_t*);
    for (size_t i = 0; i < count; ++i) rows[i] = first + i * rowBytes;
    cache.width = request.width;
    cache.rowCount = request.count;
    cache.Invalidate();
  }
  return true;
}

uint8_t** ImageAccessor::GetLines(const RowRequest& request, const void* client) {
  if (request.count <= 0 || request.width < 0) return nullptr;
  const int bpp = GetBytesPerPixel();
  if (bpp <= 0) return nullptr;
  const size_t rowBytes = size_t(request.width) * size_t(bpp);

  ScanLineCache* cache = nullptr;
  {
    DUZ_LOCK(cacheLock);
    for (ScanLineCache* c : caches)
      if (c->client == client) {
        cache = c;
        break;
      }
    if (!cache) {
      cache = new ScanLineCache(this, client);
      caches.Add(cache);
    }
  }
  if (!FitBlock(*cache, request, rowBytes)) return nullptr;
  cache->active = 1;

  // Rows [first, last) of the request are read; the rest are still in the window.
  uint8_t** rows = cache->Rows();
  int32_t first = 0, last = request.count;
  // Example: the window is at y = 10 with 4 rows and the request is y = 12. Then d = 2, the rotate
  // brings the buffers of rows 12 and 13 to the top, and only rows 14 and 15 are read. A different
  // x, or a jump of a whole window, rereads everything.
  if (cache->IsValid() && cache->x == request.x) {
    const int64_t d = int64_t(request.y) - cache->y;
    if (d == 0) {
      last = 0;
    } else if (d > 0 && d < cache->rowCount) {
      // Old row k + d becomes row k; only the d rows at the bottom are new.
      std::rotate(rows, rows + d, rows + request.count);
      first = request.count - int32_t(d);
    } else if (d < 0 && -d < request.count) {
      // Old row k becomes row k - d; only the -d rows at the top are new.
      std::rotate(rows, rows + request.count + d, rows + request.count);
      last = int32_t(-d);
    }
  }
  for (int32_t i = first; i < last; ++i) {
    if (!ReadRowWithEdges(request.x, int32_t(int64_t(request.y) + i), request.width, rows[i], client)) {
      // A failed read leaves the window only partly filled, so it is dropped and the next call
      // rereads all rows.
      cache->Invalidate();
      return nullptr;
    }
  }
  cache->x = request.x;
  cache->y = request.y;
  cache->width = request.width;
  cache->rowCount = request.count;
  return rows;
}

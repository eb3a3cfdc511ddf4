/*
 * Keeps the four shared source caches in one instance that is made on first use and guarded by one
 * lock, and counts pixel loads in a generation number. Every accessor goes through Caches(), which
 * creates the instance under the lock. PrepareSourceView selects the source in its stored-pixel
 * cache and then compares the row cache's view key with that source. When they differ, the row
 * cache is reset. Because the generation is part of the key, rows made before a new load no longer
 * match.
 */
#include "resize/sourcecaches.h"

#include <atomic>

#include "resize/decodedimages.h"
#include "resize/imagecache.h"
#include "resize/linecache.h"
#include "resize/sourceimage.h"

namespace {

DuzThreadLock g_sourceCacheLock("sourceCacheLock");

struct SourceCaches {
  DuzImageCache whole;
  LineImageCache lines;
  LineCache rows;
  DecodedImageList decoded;
};

SourceCaches* g_caches = nullptr;
// Atomic, so KeyOf and HoldsViewOf read it without further locking; NextLoadGeneration increments
// it.
std::atomic<uint64_t> g_loadGeneration{0};

SourceCaches& Caches() {
  DUZ_LOCK(g_sourceCacheLock);
  // After ReleaseSourceCaches has deleted the instance, the next call here makes a fresh one.
  if (!g_caches) g_caches = new SourceCaches;
  return *g_caches;
}

LineCache::ViewKey KeyOf(const SourceImage& source) {
  LineCache::ViewKey key;
  key.path = source.path;
  const IntRect& r = source.crop.pixelCrop;
  key.x = r.x, key.y = r.y, key.width = r.width, key.height = r.height;
  key.mirrored = source.crop.mirrored;
  key.rotation = source.crop.rotation;
  key.cacheKind = source.cacheKind;
  key.loadGeneration = g_loadGeneration.load();
  key.format = source.deliveryFormat;
  return key;
}

// KeyOf(source) == key, without copying the path.
bool HoldsViewOf(const LineCache::ViewKey& key, const SourceImage& source) {
  const IntRect& r = source.crop.pixelCrop;
  return key.x == r.x && key.y == r.y && key.width == r.width && key.height == r.height &&
         key.mirrored == source.crop.mirrored && key.rotation == source.crop.rotation &&
         key.cacheKind == source.cacheKind && key.loadGeneration == g_loadGeneration.load() &&
         key.format == source.deliveryFormat && key.path == source.path;
}

}  // namespace

DuzThreadLock& SourceCacheLock() {
  return g_sourceCacheLock;
}

DuzImageCache& GetDuzImageCache() {
  return Caches().whole;
}
LineImageCache& GetLineImageCache() {
  return Caches().lines;
}
LineCache& GetLineCache() {
  return Caches().rows;
}
DecodedImageList& GetDecodedImageList() {
  return Caches().decoded;
}

void ReleaseSourceCaches() {
  DUZ_LOCK(g_sourceCacheLock);
  delete g_caches;
  g_caches = nullptr;
}

uint64_t NextLoadGeneration() {
  return ++g_loadGeneration;
}
uint64_t CurrentLoadGeneration() {
  return g_loadGeneration.load();
}

ImageCache* SourceImage::GetCache() const {
  // Only the whole-image and line-image kinds have a stored-pixel cache; any other kind gives
  // null, which the functions below treat as failure.
  switch (cacheKind) {
    case SourceCacheWhole:
      return &GetDuzImageCache();
    case SourceCacheLines:
      return &GetLineImageCache();
    default:
      return nullptr;
  }
}

void ResetSourceView(SourceImage& source) {
  DUZ_LOCK(g_sourceCacheLock);
  LineCache& rows = GetLineCache();
  const uint32_t width = source.deliveryFormat.IsValid() ? uint32_t(GetCroppedSize(source).x) : 0;
  rows.Configure(width, 0, source.deliveryFormat);
  rows.m_viewKey = KeyOf(source);
}

bool PrepareSourceView(SourceImage& source) {
  DUZ_LOCK(g_sourceCacheLock);
  ImageCache* cache = source.GetCache();
  if (!cache || !cache->Select(source, false)) return false;
  // The row cache serves one view of one source: rows made for another source (the other
  // stored-pixel cache's), another crop or orientation, or earlier pixels are dropped.
  if (!HoldsViewOf(GetLineCache().m_viewKey, source)) ResetSourceView(source);
  return cache->HoldsSource(source);
}

bool ReloadSource(SourceImage& source) {
  DUZ_LOCK(g_sourceCacheLock);
  ImageCache* cache = source.GetCache();
  // Select with true forces a fresh load; a source without a cache cannot be reloaded.
  return cache && cache->Select(source, true);
}

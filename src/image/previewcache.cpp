/*
 * Holds rows read from an accessor in one malloc'd block per key, newest at the front of the list.
 * Store reads rows in and evicts from the back; Restore writes them out and moves the hit to the
 * front, provided the stored row size matches the accessor's bytes per pixel.
 */
#include "image/previewcache.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "image/imageaccessor.h"

PreviewCache::CacheImage::~CacheImage() {
  std::free(pixels);
}

PreviewCache::~PreviewCache() {
  m_images.DeleteAll();
}

int PreviewCache::Restore(ImageAccessor* dest, int32_t x, int32_t y, uint32_t key) {
  if (!dest) return 0;
  for (int64_t i = 0; i < m_images.GetCount(); ++i) {
    CacheImage* image = m_images[i];
    if (image->key != key) continue;
    // The entry is moved before the row-size check, so even an entry refused below becomes the
    // newest.
    m_images.Move(i, 0);
    // Rows laid out for another working format would be misread (or overrun): treat as a miss.
    if (!image->pixels || int64_t(image->width) * dest->GetBytesPerPixel() != int64_t(image->rowBytes)) return 0;
    for (int32_t r = 0; r < image->rowCount; ++r)
      dest->WritePixels(x, y + r, image->width, image->pixels + size_t(r) * size_t(image->rowBytes), image);
    return image->rowCount;
  }
  return 0;
}

void PreviewCache::Store(ImageAccessor* source, const IntRect& rect, uint32_t key) {
  if (!source || rect.height <= 0 || rect.width < 0) return;
  for (int64_t i = m_images.GetCount(); i-- > 0;)
    if (m_images[i]->key == key) m_images.RemoveAt(i);
  while (m_images.GetCount() >= kCapacity) m_images.RemoveAt(m_images.GetCount() - 1);

  CacheImage* image = new CacheImage();
  image->key = key;
  image->width = rect.width;
  const int64_t rowBytes64 = int64_t(rect.width) * source->GetBytesPerPixel();
  // A row too long to describe stays an empty entry, like one whose memory cannot be had.
  image->rowBytes = rowBytes64 <= INT32_MAX ? int32_t(rowBytes64) : 0;
  const size_t rowBytes = size_t(image->rowBytes);
  if (image->rowBytes > 0 || rect.width == 0)
    image->pixels = static_cast<uint8_t*>(std::malloc(std::max<size_t>(rowBytes * size_t(rect.height), 1)));
  if (image->pixels) {
    int32_t rows = 0;
    while (rows < rect.height &&
           source->ReadPixels(rect.x, rect.y + rows, rect.width, image->pixels + size_t(rows) * rowBytes, image))
      ++rows;
    image->rowCount = rows;
  }
  m_images.InsertAt(0, image);
}

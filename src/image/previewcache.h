// The preview cache: output rows of the last few preview renders, keyed by a 32-bit fingerprint
// of everything that determines the result. A method told to use it first restores the rows it
// finds for its key and only computes the rest; afterwards it stores what it produced.
//
// One cache per process, made with the first registered method. It has no lock: only the
// preview job's thread uses it, one render at a time.
#pragma once

#include <cstdint>

#include "util/geometry.h"
#include "util/ptrlist.h"

class ImageAccessor;

class PreviewCache {
public:
  // Entries kept at most; beyond that the least recently used one goes.
  static constexpr int kCapacity = 11;

  struct CacheImage {
    CacheImage() = default;
    CacheImage(const CacheImage&) = delete;
    CacheImage& operator=(const CacheImage&) = delete;
    ~CacheImage();

    int32_t width = 0;     // pixels per row
    int32_t rowCount = 0;  // rows held
    int32_t rowBytes = 0;  // width x bytes per pixel of the accessor's working format
    uint32_t key = 0;
    uint8_t* pixels = nullptr;  // rowCount x rowBytes bytes, owned
  };

  PreviewCache() = default;
  PreviewCache(const PreviewCache&) = delete;
  PreviewCache& operator=(const PreviewCache&) = delete;
  virtual ~PreviewCache();

  // Writes the rows filed under key to the accessor from (x, y) down and makes the entry the
  // newest. Answers the number of rows written: 0 when the key is unknown, the entry holds no
  // pixels, or its rows do not fit the accessor's working format.
  int Restore(ImageAccessor* dest, int32_t x, int32_t y, uint32_t key);
  // Reads rect's rows back from the accessor and files them under key as the newest entry,
  // replacing any entry with that key. An entry whose pixels cannot be had is kept with 0 rows;
  // a read that fails ends the entry at the rows read before it.
  void Store(ImageAccessor* source, const IntRect& rect, uint32_t key);

  // Forgets every entry (the pictures they were made from changed in a way keys do not see).
  void Clear() { m_images.DeleteAll(); }
  int GetCount() const { return int(m_images.GetCount()); }
  // Entry i, the newest first.
  const CacheImage* GetEntry(int i) const { return m_images.Item(i); }

private:
  DynList<CacheImage> m_images;  // most recently used first
};

// The stored-pixel caches: they hold the decoded pixels of the current source, either as one
// whole image (DuzImageCache) or as a line image (LineImageCache). Each has one entry; a source
// record is bound to one of them when it is made. Whole images are also kept in the decoded-image
// list, from which an entry borrows its image.
//
// None of these classes locks: callers hold the source-cache lock (sourcecaches.h).
#pragma once

#include <cstdint>

#include "resize/cachebase.h"
#include "image/pixelformat.h"
#include "util/duzstring.h"

class DuzFile;
class DuzImage;
class LineImage;
class SourceRowStream;
struct SourceImage;

// One entry of a stored-pixel cache.
class SourceImageInfo {
public:
  SourceImageInfo() = default;
  SourceImageInfo(const SourceImageInfo&) = delete;
  SourceImageInfo& operator=(const SourceImageInfo&) = delete;
  // Closes a file still held.
  virtual ~SourceImageInfo();
  // Takes the source's names and opens its image.
  virtual bool AssignSource(const SourceImage& source) = 0;
  // Pixel x of stored row y, or null.
  virtual const uint8_t* GetPixels(uint32_t x, uint32_t y);
  // The same for reading down column x: valid for that one pixel until the next call.
  virtual const uint8_t* GetColumnPixel(uint32_t x, uint32_t y) { return GetPixels(x, y); }
  virtual bool OpenImage() = 0;

  // Whether the entry holds decoded pixels of this size and format.
  virtual bool HoldsPixels(uint32_t width, uint32_t height, const PixelFormat& format) const {
    (void)width, (void)height, (void)format;
    return false;
  }

  string m_path;
  string m_formatName;
  DuzFile* m_file = nullptr;  // held only while loading
};

class LineOrDuzImageInfo : public SourceImageInfo {
public:
  ~LineOrDuzImageInfo() override;
  // Closes any file, clears the open-attempted flag, copies the names and opens the image.
  bool AssignSource(const SourceImage& source) override;
  // Loads once per AssignSource. A failed load logs "Could not open file '%s'." (when the
  // toolkit's error log is enabled) and empties the path, so that the next Select loads again.
  bool OpenImage() override;
  virtual bool Load() = 0;

protected:
  // The record the entry was assigned, for decoding.
  SourceImage* m_source = nullptr;
  bool m_openAttempted = false;
};

// Borrows its image from the decoded-image list.
class DuzImageInfo : public LineOrDuzImageInfo {
public:
  const uint8_t* GetPixels(uint32_t x, uint32_t y) override;
  bool HoldsPixels(uint32_t width, uint32_t height, const PixelFormat& format) const override;
  // From the decoded-image list when it has the file, else decoded and added to the list.
  bool Load() override;
  DuzImage* GetImage() const { return m_image; }

private:
  DuzImage* m_image = nullptr;  // borrowed
};

// Owns its line image, or, for a source over the memory limit, the row stream that decodes its
// rows on demand.
class LineImageInfo : public LineOrDuzImageInfo {
public:
  ~LineImageInfo() override;
  const uint8_t* GetPixels(uint32_t x, uint32_t y) override;
  const uint8_t* GetColumnPixel(uint32_t x, uint32_t y) override;
  bool HoldsPixels(uint32_t width, uint32_t height, const PixelFormat& format) const override;
  // Deletes the previous line image or stream and decodes the file, or opens the stream.
  bool Load() override;
  LineImage* GetImage() const { return m_image; }
  SourceRowStream* GetStream() const { return m_stream; }

private:
  void Free();

  LineImage* m_image = nullptr;
  SourceRowStream* m_stream = nullptr;
};

class ImageCache : public Cache {
public:
  // Pixel x of stored row y of the current entry, in the storage format (count is not used).
  virtual const uint8_t* GetPixels(uint32_t x, uint32_t y, uint32_t count) = 0;
  // Pixel x of stored row y for reading down column x (a view turned sideways): valid for that
  // one pixel until the next call.
  const uint8_t* GetColumnPixel(uint32_t x, uint32_t y) {
    SourceImageInfo* entry = GetCurrentEntry();
    return entry ? entry->GetColumnPixel(x, y) : nullptr;
  }
  // Makes the source current, loading its pixels when needed; with force it is always loaded
  // anew. The row cache is reset when the source's view changes.
  virtual bool Select(SourceImage& source, bool force);
  virtual SourceImageInfo* GetEntry(uint32_t index) = 0;

  SourceImageInfo* GetCurrentEntry() { return GetEntry(m_currentIndex); }
  // Whether the current entry holds the record's pixels (path, size and storage format).
  bool HoldsSource(const SourceImage& source);
};

class DuzImageCache : public ImageCache {
public:
  uint32_t GetCount() const override { return 1; }
  const uint8_t* GetPixels(uint32_t x, uint32_t y, uint32_t count) override;
  SourceImageInfo* GetEntry(uint32_t index) override;
  DuzImageInfo& Entry() { return m_entry; }

private:
  DuzImageInfo m_entry;
};

class LineImageCache : public ImageCache {
public:
  uint32_t GetCount() const override { return 1; }
  const uint8_t* GetPixels(uint32_t x, uint32_t y, uint32_t count) override;
  SourceImageInfo* GetEntry(uint32_t index) override;
  LineImageInfo& Entry() { return m_entry; }

private:
  LineImageInfo m_entry;
};

// Image accessors: the row-level door through which a resampling method reads its source and
// writes its result without knowing where the pixels live. Every accessor hands out and takes
// rows in one working pixel format (`format`).
//
// The base class gives every accessor two services: a per-client window of consecutive rows
// (ScanLineCache), so that a method sliding down the image reads only the rows that are new,
// and one write buffer for producing an output row at a time. Reads outside the image are
// resolved by the edge modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/pixelformat.h"
#include "util/duzthread.h"
#include "util/ptrlist.h"

class ImageAccessor {
public:
  // Marks an empty scan-line window and a write buffer with no row pending.
  static constexpr int32_t kNoPosition = int32_t(0x87654321u);

  // How columns and rows outside the image are mapped.
  enum EdgeMode {
    EdgeMirror = 0,  // ..., 2, 1, 0, 1, 2, ... (the edge pixel is not repeated)
    EdgeClamp = 1,
    EdgeWrap = 2,
  };

  // A request for `count` rows from row y down, `width` pixels from column x.
  struct RowRequest {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t count = 0;
  };

  // One client's window of consecutive rows. The block holds rowCount row pointers followed by
  // the rows themselves; moving the window rotates the pointers and never copies a row.
  class ScanLineCache {
  public:
    ScanLineCache(ImageAccessor* accessor_, const void* client_) : accessor(accessor_), client(client_) {}
    ScanLineCache(const ScanLineCache&) = delete;
    ScanLineCache& operator=(const ScanLineCache&) = delete;
    ~ScanLineCache();

    uint8_t** Rows() const { return reinterpret_cast<uint8_t**>(block); }
    bool IsValid() const { return x != kNoPosition && y != kNoPosition; }
    void Invalidate() { x = y = kNoPosition; }

    ImageAccessor* accessor;
    const void* client;
    uint8_t active = 0;  // set when rows were last served
    int32_t width = 0;
    int32_t rowCount = 0;
    int32_t x = kNoPosition;
    int32_t y = kNoPosition;
    uint8_t* block = nullptr;
    size_t blockCapacity = 0;
  };

  ImageAccessor();
  ImageAccessor(const ImageAccessor&) = delete;
  ImageAccessor& operator=(const ImageAccessor&) = delete;
  // Frees the write buffer and every scan-line cache.
  virtual ~ImageAccessor();

  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  // Attaches one client.
  virtual void AddClient();
  // Detaches one client and frees its scan-line cache; when no client is left, frees them all.
  virtual void RemoveClient(const void* client);
  // A buffer for `count` working-format pixels, remembered as the pending row at (x, y); null
  // when memory is exhausted. The buffer is reused across rows.
  virtual uint8_t* GetWriteBuffer(int32_t x, int32_t y, int32_t count);
  // Hands the pending row to WritePixels and marks no row pending. Answers WritePixels' result;
  // false when no row is pending.
  virtual bool CommitWriteBuffer(const void* client);
  // Copies `count` working-format pixels of row y from column x. False when the row could not
  // be read.
  virtual bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) = 0;
  // Stores `count` working-format pixels as row y from column x.
  virtual bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void* client) = 0;
  // Reads a row whose columns may lie outside the image, repeating the first pixel to the left
  // and the last to the right. The base version goes through ReadPixels for the inside part.
  virtual bool ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client);
  // Whether ReadRowBytes serves this accessor's rows for the first `channels` samples of a
  // pixel (the base: never; a reader then takes ReadRowClamped).
  virtual bool CanReadRowBytes(int32_t channels);
  // Row y as ReadRowClamped reads it, as bytes: for each of the `count` pixels the high byte of
  // each of its first `channels` working-format samples (little-endian 16-bit samples; the
  // sample itself in an 8-bit format) into bytes 0 ... channels - 1 of a 4-byte pixel at dst,
  // whose other bytes keep what they held. Only where CanReadRowBytes(channels); false when the
  // row could not be read.
  virtual bool ReadRowBytes(int32_t x, int32_t y, int32_t count, int32_t channels, uint8_t* dst, const void* client);
  // The same bytes for any accessor, read through the working format: the row by
  // ReadRowClamped into `scratch`, then the high byte of each sample.
  bool ReadRowHighBytes(int32_t x, int32_t y, int32_t count, int32_t channels, uint8_t* dst, const void* client,
                        std::vector<uint8_t>& scratch);

  // `count` row pointers covering the request in the working format, valid until the client's
  // next GetLines or RemoveClient. Rows and columns outside the image follow the edge modes.
  // Null when memory is exhausted or a row could not be read.
  uint8_t** GetLines(const RowRequest& request, const void* client);
  // One row with both coordinates mapped by the edge modes.
  bool ReadRowWithEdges(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client);

  // Maps coordinate i into 0 ... n - 1 by the edge mode; an unknown mode maps to 0.
  static int32_t MapEdge(int32_t i, int32_t n, int32_t mode);

  const PixelFormat& GetFormat() const { return format; }
  int GetBytesPerPixel() const { return format.GetBytesPerPixel(); }
  int32_t GetClientCount();
  // Number of scan-line caches held (one per client that read rows).
  int GetCacheCount();

  int32_t edgeModeX = EdgeClamp;
  int32_t edgeModeY = EdgeClamp;
  // The working format; derived classes set it. Starts as 32-bit ARGB.
  PixelFormat format{uint64_t(PixelArgb32)};

protected:
  // Reads columns x ... x + count - 1 of row y, mapping a row and columns outside the image
  // by the given edge modes; an empty image gives zeros and false.
  bool ReadRowMapped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client, int32_t modeX,
                     int32_t modeY);
  // Frees every scan-line cache; the caller holds cacheLock.
  void FreeAllCaches();

  DynList<ScanLineCache> caches;
  DuzThreadLock cacheLock{"ImageAccessor::cacheLock"};
  uint8_t* writeBuffer = nullptr;
  size_t writeCapacity = 0;
  int32_t writeCount = 0;
  int32_t writeX = kNoPosition;
  int32_t writeY = kNoPosition;
  int32_t clientCount = 0;

private:
  // Sizes the cache's block for the request; false when memory is exhausted.
  bool FitBlock(ScanLineCache& cache, const RowRequest& request, size_t rowBytes);
};

// The delivery row cache: rows of the current source's oriented view (crop, mirror and rotation
// applied), converted to the source's delivery format. Direct-mapped: row r lives in slot
// r mod (slots in use), so rows r and r + slots displace each other. A slot keeps one span of
// valid pixels at their own x positions and grows it only by the missing piece.
//
// No locking here: callers hold the source-cache lock (sourcecaches.h), also while they use a
// fetched pointer.
#pragma once

#include <cstdint>
#include <vector>

#include "resize/cachebase.h"
#include "image/pixelformat.h"
#include "util/duzstring.h"

struct SourceImage;

// count pixels of row `row` of the oriented view, from pixel x on.
struct LineRequest {
  uint32_t x = 0;
  uint32_t row = 0;
  uint32_t count = 0;
};

class LineCacheInfo : public CacheInfo {
public:
  // Start 0, length 0, no row.
  void Clear() override;
  // Narrows the request to the piece missing from the slot and sets the slot's span to what it
  // will hold once that piece is read.
  bool ClipRequest(LineRequest& request) override;

  uint8_t* data = nullptr;  // the slot's row in the cache's buffer
  uint32_t start = 0;       // first valid pixel
  int32_t row = -1;         // -1: nothing
  uint32_t length = 0;      // valid pixels
};

class LineOrBlockCache : public Cache {
public:
  ~LineOrBlockCache() override;
  uint32_t GetCount() const override { return m_slotsInUse; }

  virtual LineCacheInfo* SlotFor(const LineRequest& request) = 0;
  virtual uint32_t RowBytes() const = 0;
  virtual uint32_t MaxSlots() const = 0;
  // Writes the piece's pixels into the slot's row at their own x positions; null on failure.
  virtual uint8_t* ReadSpan(SourceImage& source, LineCacheInfo* slot, const LineRequest& piece) = 0;
  virtual const uint8_t* Fetch(SourceImage& source, const LineRequest& request) {
    (void)source, (void)request;
    return nullptr;
  }
  virtual LineCacheInfo* SlotAt(uint32_t index) = 0;

  // Rebuilds the cache empty. A budget or width of 0 keeps the present value; an invalid format
  // leaves the cache without buffer and slots. Slots in use = min(budget / row bytes rounded up,
  // MaxSlots).
  void Configure(uint32_t width, uint32_t budget, const PixelFormat& format);

  const PixelFormat& GetFormat() const { return m_format; }
  uint32_t GetWidth() const { return m_width; }

protected:
  PixelFormat m_format;
  uint32_t m_width = 0;
  int32_t m_bitsPerPixel = 0;
  uint32_t m_slotsInUse = 0;
  uint8_t* m_buffer = nullptr;
};

class LineCache : public LineOrBlockCache {
public:
  static constexpr uint32_t kMaxSlots = 4096;
  static constexpr uint32_t kDefaultBudget = 0x400000;  // 4 MiB

  LineCache() { m_budget = kDefaultBudget; }

  LineCacheInfo* SlotFor(const LineRequest& request) override;
  uint32_t RowBytes() const override;
  uint32_t MaxSlots() const override { return kMaxSlots; }
  // The oriented span reader of the source image.
  uint8_t* ReadSpan(SourceImage& source, LineCacheInfo* slot, const LineRequest& piece) override;
  // A pointer to request.count pixels of the row from pixel request.x, in the delivery format,
  // valid until the next Fetch to the same slot or the next Configure; null when the request
  // lies outside the configured width or the pixels cannot be read. Sub-byte formats point at
  // the byte holding pixel x.
  const uint8_t* Fetch(SourceImage& source, const LineRequest& request) override;
  LineCacheInfo* SlotAt(uint32_t index) override { return &m_slots[index]; }

  // What the rows were made from: the view reset stores it, and a source whose view differs
  // gets a fresh cache before its rows are fetched.
  struct ViewKey {
    string path;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool mirrored = false;
    float rotation = 0;
    int cacheKind = 0;
    uint64_t loadGeneration = 0;
    PixelFormat format;
  };
  ViewKey m_viewKey;

private:
  LineCacheInfo m_slots[kMaxSlots];
  std::vector<uint8_t> m_scratch;
};

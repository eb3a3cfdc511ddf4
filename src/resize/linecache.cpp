/*
 * Keeps direct-mapped row slots in one malloc'd buffer. Configure sizes the buffer from the byte
 * budget, SlotFor picks a row's slot, ClipRequest narrows a request to the pixels the slot lacks
 * and records the span it will hold, and ReadSpan reads that piece from the oriented view. Fetch
 * chains these steps and points into the slot's row at x.
 */
#include "resize/linecache.h"

#include <algorithm>
#include <cstdlib>

#include "resize/sourcepixels.h"

// ---------------------------------------------------------------------------------------------
// LineCacheInfo

void LineCacheInfo::Clear() {
  start = 0;
  length = 0;
  row = -1;
}

bool LineCacheInfo::ClipRequest(LineRequest& request) {
  if (request.count == 0) return false;
  // a and d are the first and last requested pixels, b and e the span's start and one past its
  // end; 64 bits keep x + count from wrapping.
  const uint64_t a = request.x, d = uint64_t(request.x) + request.count - 1;
  if (row != int32_t(request.row) || length == 0) {
    row = int32_t(request.row);
    start = request.x;
    length = request.count;
    return true;
  }
  const uint64_t b = start, e = uint64_t(start) + length;
  if (a >= b && d < e) return false;  // already held
  if (a < b && d >= e) {
    // Covers the span and more on both sides: read it all.
    start = request.x;
    length = request.count;
    return true;
  }
  if (a < b) {
    // Wholly left of the span or overlapping its left end: read up to the span.
    request.count = uint32_t(b - a);
    start = request.x;
    length = uint32_t(e - a);
    return true;
  }
  if (a >= e) {
    // At or after the span's end: the old span is dropped.
    start = request.x;
    length = request.count;
    return true;
  }
  // Overlapping the right end: read past the span.
  request.x = uint32_t(e);
  request.count = uint32_t(d + 1 - e);
  length = uint32_t(d + 1 - b);
  return true;
}

// ---------------------------------------------------------------------------------------------
// LineOrBlockCache

LineOrBlockCache::~LineOrBlockCache() {
  std::free(m_buffer);
}

void LineOrBlockCache::Configure(uint32_t width, uint32_t budget, const PixelFormat& format) {
  std::free(m_buffer);
  m_buffer = nullptr;
  m_slotsInUse = 0;
  m_format = format;
  if (!format.IsValid()) {
    m_width = 0;
    m_bitsPerPixel = 0;
    return;
  }
  if (budget) m_budget = budget;
  m_bitsPerPixel = format.GetBitsPerPixel();
  if (width) m_width = width;
  const uint64_t rowBytes = RowBytes();
  if (rowBytes == 0) return;
  // A 4 MiB budget with 3000-byte rows rounds up to 1399 slots, which is then capped at MaxSlots
  // and kept at least 1.
  const uint64_t fit = (uint64_t(m_budget) + rowBytes - 1) / rowBytes;
  const uint32_t slots = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(fit, MaxSlots())));
  m_buffer = static_cast<uint8_t*>(std::malloc(size_t(rowBytes * slots)));
  if (!m_buffer) return;
  m_slotsInUse = slots;
  for (uint32_t i = 0; i < slots; ++i) {
    LineCacheInfo* slot = SlotAt(i);
    slot->data = m_buffer + i * rowBytes;
    slot->Clear();
  }
}

// ---------------------------------------------------------------------------------------------
// LineCache

uint32_t LineCache::RowBytes() const {
  const uint64_t bytes = (uint64_t(m_width) * uint32_t(m_bitsPerPixel) + 7) / 8;
  // A row of more than 32 bits of bytes reports 0, and Configure then leaves the cache without a
  // buffer.
  return bytes > UINT32_MAX ? 0 : uint32_t(bytes);
}

LineCacheInfo* LineCache::SlotFor(const LineRequest& request) {
  const uint32_t i = request.row % m_slotsInUse;
  m_currentIndex = i;
  LineCacheInfo* slot = &m_slots[i];
  if (slot->row == int32_t(request.row)) return slot;
  // A different row displaces the one held here: the slot's span is forgotten, and its data
  // pointer is set to the slot's fixed place in the buffer.
  slot->data = m_buffer + uint64_t(i) * RowBytes();
  slot->Clear();
  return slot;
}

uint8_t* LineCache::ReadSpan(SourceImage& source, LineCacheInfo* slot, const LineRequest& piece) {
  if (!ReadOrientedSpan(source, piece.row, piece.x, piece.count, m_format, slot->data, m_scratch)) return nullptr;
  return slot->data;
}

const uint8_t* LineCache::Fetch(SourceImage& source, const LineRequest& request) {
  if (m_slotsInUse == 0 || request.count == 0 || request.row > uint32_t(INT32_MAX) ||
      uint64_t(request.x) + request.count > m_width)
    return nullptr;
  LineCacheInfo* slot = SlotFor(request);
  LineRequest piece = request;
  if (slot->ClipRequest(piece) && !ReadSpan(source, slot, piece)) {
    // The slot already claims the piece: forget the row so that no unread pixels are served.
    slot->Clear();
    return nullptr;
  }
  // Byte offset of pixel x: with 4-bit pixels, x 5 lands on byte 2, the byte that holds that
  // pixel.
  return slot->data + (uint64_t(request.x) * uint32_t(m_bitsPerPixel)) / 8;
}

// A decoded picture held as separately allocated rows, so that a large image needs no single
// huge block: the geometry of BasicImageInfo plus one block per row.
#pragma once

#include <cstdint>

#include "image/rasterinfo.h"
#include "util/ptrlist.h"

class LineImage : public BasicImageInfo {
public:
  LineImage() = default;
  LineImage(const LineImage&) = delete;
  LineImage& operator=(const LineImage&) = delete;
  ~LineImage() override;

  // Sets the geometry and allocates one block of (width x bits per pixel + 7) / 8 bytes per
  // row. When a row cannot be had, every row allocated so far is freed and the answer is false.
  bool Allocate(uint32_t w, uint32_t h, const PixelFormat& format);
  void Free();

  uint8_t* GetRow(uint32_t y) const { return static_cast<uint8_t*>(m_rows.Item(int64_t(y))); }
  uint32_t GetRowBytes() const { return m_rowBytes; }
  bool HasRows() const { return !m_rows.IsEmpty(); }

private:
  DynList<void*> m_rows;
  uint32_t m_rowBytes = 0;
};

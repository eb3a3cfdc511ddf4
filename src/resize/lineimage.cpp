/*
 * Holds each row of the image in its own malloc'd block, listed in m_rows. Allocate starts from
 * Free, and a row that cannot be had makes it Free again and answer false.
 */
#include "resize/lineimage.h"

#include <cstdlib>

#include "image/rasterinfo.h"

LineImage::~LineImage() {
  Free();
}

void LineImage::Free() {
  m_rows.DeleteAll();
  m_rowBytes = 0;
}

bool LineImage::Allocate(uint32_t w, uint32_t h, const PixelFormat& format) {
  Free();
  width = w;
  height = h;
  SetPixelFormat(format);
  const size_t rowBytes = RowByteCount(w, format);
  if (rowBytes == 0 || rowBytes > UINT32_MAX || h == 0) return false;
  m_rows.Reserve(int64_t(h));
  for (uint32_t y = 0; y < h; ++y) {
    void* row = std::malloc(rowBytes);
    if (!row) {
      Free();
      return false;
    }
    m_rows.Add(row);
  }
  // Set only once every row exists, so it stays 0 after any failure.
  m_rowBytes = uint32_t(rowBytes);
  return true;
}

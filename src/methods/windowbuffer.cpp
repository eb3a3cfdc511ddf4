/*
 * Keeps the window's rows either in a block mapped twice, where sliding only moves the start round
 * one period, or in a vector with spare rows, where the start walks over the spare rows and the
 * kept rows are copied back to the front once the spares run out.
 */
#include "methods/windowbuffer.h"

#include <cstring>

void WindowBuffer::Allocate(size_t rowBytes, int rows, int spareRows, bool mirrored) {
  m_rowBytes = rowBytes;
  m_rows = size_t(rows);
  m_start = 0;
  m_bytes.clear();
  m_bytes.shrink_to_fit();
  m_ring.Release();
  // One row more than the window, so that its rows never meet themselves going round.
  if (mirrored && m_ring.Allocate(rowBytes * (m_rows + 1))) {
    m_base = m_ring.data();
    return;
  }
  m_bytes.assign(rowBytes * (m_rows + size_t(spareRows)), 0);
  m_base = m_bytes.data();
}

void WindowBuffer::Slide(int d, int kept) {
  const size_t step = size_t(d) * m_rowBytes;
  if (m_ring.data()) {
    m_start += step;
    // Since the block is mapped twice, any start below one period still gives the whole window as
    // contiguous memory.
    if (m_start >= m_ring.Period()) m_start -= m_ring.Period();
    return;
  }
  if (m_start + step + m_rows * m_rowBytes <= m_bytes.size()) {
    m_start += step;
    return;
  }
  std::memmove(m_bytes.data(), data() + step, size_t(kept) * m_rowBytes);
  m_start = 0;
}

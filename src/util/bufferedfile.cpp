#include "util/bufferedfile.h"

#include <algorithm>
#include <cstring>
#include <new>

BufferedFile::BufferedFile(DuzFile* inner) : DuzFile(inner ? inner->GetOpenMode() : FileModeRead), m_inner(inner) {
  if (!m_inner) return;
  if (m_nOpenMode != FileModeCreate) m_size = std::max<int64_t>(m_inner->GetSize(), 0);
  // The view starts at 0 whatever the inner file did before; remember where it really
  // stands so the first transfer moves it when needed.
  m_innerPosition = m_inner->Tell();
}

BufferedFile::~BufferedFile() {
  FreeBuffer();
  CloseFile(m_inner);
}

void BufferedFile::FreeBuffer() {
  delete[] m_buffer;
  m_buffer = nullptr;
  m_bufferCapacity = 0;
  m_bufferStart = 0;
  m_bufferFill = 0;
}

DuzFile* BufferedFile::Buffered(uint32_t /*bufferSize*/) {
  return this;
}

int64_t BufferedFile::Seek(int64_t offset, int origin) {
  int64_t target = 0;
  if (origin == SeekStart)
    target = offset;
  else if (origin == SeekCurrent)
    target = SaturatingAdd(offset, m_position);
  else if (origin == SeekEnd)
    target = SaturatingAdd(offset, m_size);
  m_position = std::clamp<int64_t>(target, 0, m_size);
  return m_position;
}

// Brings the inner file to position unless it is known to stand there already.
bool BufferedFile::MoveInner(int64_t position) {
  if (m_innerPosition == position) return true;
  m_innerPosition = m_inner->Seek(position, SeekStart);
  if (m_innerPosition == position) return true;
  m_innerPosition = -1;
  return false;
}

// Places a full buffer around position: at it for a reader moving forwards, mostly before it
// for one walking backwards. Fails when the inner file delivers less than asked; the fill then
// holds what did arrive.
bool BufferedFile::Refill(int64_t position) {
  const float step = position > m_bufferStart ? 1.0f : position < m_bufferStart ? -1.0f : 0.0f;
  m_direction = m_direction + 0.7f * (step - m_direction);

  const uint32_t window = static_cast<uint32_t>(uint64_t(m_bufferCapacity) * 4 / 5);
  int64_t back = static_cast<int64_t>(-m_direction * static_cast<float>(window));
  back = std::clamp<int64_t>(back, 0, window);
  back = std::min(back, position);

  int64_t start = position - back;
  const uint32_t fill = static_cast<uint32_t>(std::min<int64_t>(m_bufferCapacity, m_size));
  if (start + fill > m_size) start = m_size - fill;
  m_bufferStart = start;
  m_bufferFill = fill;
  if (fill == 0) return true;

  if (!MoveInner(start)) {
    m_bufferFill = 0;
    return false;
  }
  uint32_t got = m_inner->Read(m_buffer, fill);
  if (got > fill) {
    // A failing inner file may answer an error count; nothing usable arrived and where
    // it stands is unknown.
    m_bufferFill = 0;
    m_innerPosition = -1;
    return false;
  }
  m_innerPosition += got;
  if (got < fill) {
    m_bufferFill = got;
    return false;
  }
  return true;
}

uint32_t BufferedFile::Read(void* dest, uint32_t count) {
  if (!m_inner || m_position >= m_size) return 0;
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, m_size - m_position));
  uint32_t total = 0;

  // Copies the buffered part of the request that starts at the position.
  auto serve = [&] {
    const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(n, m_bufferStart + m_bufferFill - m_position));
    std::memcpy(out, m_buffer + (m_position - m_bufferStart), k);
    out += k;
    m_position += k;
    n -= k;
    total += k;
  };

  // Every pass serves bytes from the buffer or refills it around the position, which then
  // holds the position; a short refill or a direct read ends the read, so an inner file that
  // delivers less than its size can never make it spin.
  while (n > 0) {
    if (InBuffer(m_position)) {
      serve();
      continue;
    }

    if (m_position < m_bufferStart && m_position + n > m_bufferStart &&
        m_position + n <= m_bufferStart + m_bufferFill) {
      // The tail is buffered already: put it in place, then read the front before the buffer.
      const uint32_t front = static_cast<uint32_t>(m_bufferStart - m_position);
      std::memcpy(out + front, m_buffer, n - front);
      const int64_t start = m_position;
      const uint32_t got = Read(out, front);
      // Only bytes from the start of the request count: after a short front the tail copied
      // beyond the gap is not reported.
      const uint32_t delivered = got < front ? got : n;
      m_position = start + delivered;
      return total + delivered;
    }

    if (!m_buffer) {
      m_buffer = new (std::nothrow) uint8_t[kBufferSize];
      if (!m_buffer) break;
      m_bufferCapacity = kBufferSize;
    }

    if (n > m_bufferCapacity / 4 * 3) {
      // Large reads go straight into the destination.
      if (!MoveInner(m_position)) break;
      const uint32_t got = m_inner->Read(out, n);
      if (got > n) {
        m_innerPosition = -1;  // an error count: nothing arrived, the inner position is unknown
        break;
      }
      m_position += got;
      m_innerPosition += got;
      total += got;
      break;
    }

    if (!Refill(m_position)) {
      // Serve what did arrive, once, and stop.
      if (InBuffer(m_position)) serve();
      break;
    }
    if (!InBuffer(m_position)) break;  // cannot happen with a consistent size; never spin
  }
  return total;
}

uint32_t BufferedFile::Write(const void* src, uint32_t count) {
  if (!m_inner || count == 0) return 0;
  // Buffered bytes from the position on are about to go stale.
  if (m_bufferFill > 0 && m_position < m_bufferStart + m_bufferFill && m_position + count > m_bufferStart)
    m_bufferFill = m_position > m_bufferStart ? static_cast<uint32_t>(m_position - m_bufferStart) : 0;
  if (!MoveInner(m_position)) return 0;
  const uint32_t written = m_inner->Write(src, count);
  if (written > count) {
    m_innerPosition = -1;
    return 0;
  }
  m_position += written;
  m_innerPosition += written;
  if (m_innerPosition > m_size) m_size = m_innerPosition;
  return written;
}

const uint8_t* BufferedFile::Map() {
  if (!m_inner) return nullptr;
  if (m_innerPosition != 0) {
    m_inner->Seek(0, SeekStart);
    m_innerPosition = 0;
  }
  FreeBuffer();
  m_position = 0;
  return MapFile(m_inner);
}

void BufferedFile::Unmap() {
  if (m_inner) UnmapFile(m_inner);
}

#include "util/memfile.h"

#include <algorithm>
#include <cstring>
#include <new>

MemFile::MemFile(void* data, int64_t size) : DuzFile(FileModeReadWrite), m_data(static_cast<uint8_t*>(data)) {
  // A block without bytes, or bytes without a block, is an empty file.
  m_size = m_data && size > 0 ? size : 0;
  m_capacity = m_size;
}

MemFile::MemFile() : DuzFile(FileModeCreate) {}

MemFile::~MemFile() {
  if (m_ownsData) delete[] m_data;
}

DuzFile* MemFile::Buffered(uint32_t /*bufferSize*/) {
  return this;
}

uint32_t MemFile::Read(void* dest, uint32_t count) {
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, m_size - m_position));
  if (n == 0) return 0;
  std::memcpy(dest, m_data + m_position, n);
  m_position += n;
  return n;
}

uint32_t MemFile::Write(const void* src, uint32_t count) {
  if (count == 0) return 0;
  const int64_t end = m_position + count;
  if (end > m_size && !Grow(end)) return 0;
  std::memcpy(m_data + m_position, src, count);
  m_position = end;
  return count;
}

// Capacity doubles from 4096 so that building a file by many small writes costs a
// logarithmic number of copies. The caller's block is never freed; after the first growth the
// file owns its block.
bool MemFile::Grow(int64_t newSize) {
  if (m_capacity >= newSize) {
    m_size = newSize;
    return true;
  }
  int64_t capacity = 4096;
  while (capacity < newSize) capacity *= 2;
  uint8_t* block = new (std::nothrow) uint8_t[capacity];
  if (!block) return false;
  if (m_size > 0) std::memcpy(block, m_data, m_size);
  if (m_ownsData) delete[] m_data;
  m_data = block;
  m_capacity = capacity;
  m_ownsData = true;
  m_size = newSize;
  return true;
}

bool MemFile::Truncate() {
  m_size = m_position;
  return true;
}

int64_t MemFile::Seek(int64_t offset, int origin) {
  int64_t target = m_position;
  if (origin == SeekStart)
    target = offset;
  else if (origin == SeekCurrent)
    target = SaturatingAdd(m_position, offset);
  else if (origin == SeekEnd)
    target = SaturatingAdd(m_size, offset);
  m_position = std::clamp<int64_t>(target, 0, m_size);
  return m_position;
}

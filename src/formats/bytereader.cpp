/*
 * Reads a file through one buffer, filled a chunk at a time: m_bufferStart is the file offset of
 * the buffer's first byte, m_next the next unread byte and m_fill how many bytes are held. Skips
 * only move that position, and the file is sought to it at the next refill or direct read. The
 * destructor seeks the file to the reader's position, so the caller can continue from there.
 */
#include "formats/bytereader.h"

#include <cstdlib>
#include <cstring>

#include "util/duzfile.h"

ByteReader::ByteReader(DuzFile* file, uint32_t chunkSize)
    : m_file(file),
      m_buffer(static_cast<uint8_t*>(std::malloc(chunkSize ? chunkSize : 1))),
      m_capacity(m_buffer ? (chunkSize ? chunkSize : 1) : 0),
      m_bufferStart(file ? file->Tell() : 0),
      m_size(file ? file->GetSize() : 0) {}

ByteReader::~ByteReader() {
  // Give back what was read ahead.
  if (m_file && m_file->Tell() != Tell()) m_file->Seek(Tell(), SeekStart);
  std::free(m_buffer);
}

bool ByteReader::Refill() {
  if (!m_file || !m_capacity) return false;
  // Read calls this only once every held byte is consumed, so the start moves past all of them.
  m_bufferStart += m_fill;
  m_next = m_fill = 0;
  if (m_file->Tell() != m_bufferStart) m_file->Seek(m_bufferStart, SeekStart);
  uint32_t got = m_file->Read(m_buffer, m_capacity);
  // A failing file answers an error count; anything beyond the buffer counts as nothing.
  m_fill = got > m_capacity ? 0 : got;
  return m_fill > 0;
}

bool ByteReader::Read(void* dest, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  while (count) {
    if (m_next == m_fill) {
      // Large requests go straight to the file.
      if (count >= m_capacity && m_file) {
        m_bufferStart += m_fill;
        m_next = m_fill = 0;
        if (m_file->Tell() != m_bufferStart) m_file->Seek(m_bufferStart, SeekStart);
        while (count) {
          // Requests are split into reads of at most 1 GiB, so each count fits the file's 32-bit
          // read size.
          uint32_t ask = count > 0x40000000 ? 0x40000000 : uint32_t(count);
          uint32_t got = m_file->Read(out, ask);
          if (got > ask) got = 0;
          m_bufferStart += got;
          out += got;
          count -= got;
          if (got != ask) return false;
        }
        return true;
      }
      if (!Refill()) return false;
    }
    size_t n = m_fill - m_next;
    if (n > count) n = count;
    std::memcpy(out, m_buffer + m_next, n);
    m_next += uint32_t(n);
    out += n;
    count -= n;
  }
  return true;
}

bool ByteReader::Skip(uint64_t count) {
  uint64_t inBuffer = m_fill - m_next;
  if (count <= inBuffer) {
    m_next += uint32_t(count);
    return true;
  }
  // A skip past the end, measured against the size taken at construction, leaves the reader at the
  // end and fails.
  if (count > uint64_t(Remaining())) {
    m_bufferStart = m_size;
    m_next = m_fill = 0;
    return false;
  }
  // No seek here: Refill or a direct read seeks to m_bufferStart when the file is elsewhere.
  m_bufferStart = Tell() + int64_t(count);
  m_next = m_fill = 0;
  return true;
}

int64_t ByteReader::Remaining() const {
  int64_t left = m_size - Tell();
  return left > 0 ? left : 0;
}

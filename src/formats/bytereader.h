// Sequential reading of small items (bytes, pixels, GIF sub-blocks) from a DuzFile in large
// chunks, so that a decoder that walks a file byte by byte makes few calls to the file. Bytes read
// ahead but not consumed are given back (the file is moved to the logical position) when the
// reader is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

class DuzFile;

class ByteReader {
public:
  explicit ByteReader(DuzFile* file, uint32_t chunkSize = 65536);
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;
  ~ByteReader();

  // Exactly count bytes, or false (what was available is consumed).
  bool Read(void* dest, size_t count);
  // The next byte, or -1 at the end of the file.
  int ReadByte() {
    if (m_next == m_fill && !Refill()) return -1;
    return m_buffer[m_next++];
  }
  // Moves forward by count bytes; false when the file ends first.
  bool Skip(uint64_t count);
  // The logical position in the file.
  int64_t Tell() const { return m_bufferStart + int64_t(m_next); }
  // Bytes left between the logical position and the end of the file.
  int64_t Remaining() const;

private:
  bool Refill();

  DuzFile* m_file;
  uint8_t* m_buffer;
  uint32_t m_capacity;
  uint32_t m_fill = 0;
  uint32_t m_next = 0;
  int64_t m_bufferStart;
  int64_t m_size;
};

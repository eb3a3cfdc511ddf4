// A read-ahead view of another file. Small scattered reads become 128 KiB reads of the inner
// file, placed around the requested byte by a running estimate of the reading direction;
// reads larger than 96 KiB bypass the buffer. Writes go straight through.
#pragma once

#include "util/duzfile.h"

class BufferedFile : public DuzFile {
public:
  static const uint32_t kBufferSize = 0x20000;

  // Takes ownership of inner; a null inner file gives an empty view.
  explicit BufferedFile(DuzFile* inner);
  // Frees the buffer and closes the inner file.
  ~BufferedFile() override;

  DuzFile* Buffered(uint32_t bufferSize) override;
  uint32_t Read(void* dest, uint32_t count) override;
  uint32_t Write(const void* src, uint32_t count) override;
  int64_t Tell() override { return m_position; }
  int64_t GetSize() override { return m_size; }
  bool Truncate() override { return false; }
  // Clamped to 0 ... size; does no I/O.
  int64_t Seek(int64_t offset, int origin) override;
  // Drops the buffer, rewinds, and maps the inner file.
  const uint8_t* Map() override;
  void Unmap() override;

  // The buffered range, for tests and diagnostics.
  int64_t GetBufferStart() const { return m_bufferStart; }
  uint32_t GetBufferFill() const { return m_bufferFill; }

private:
  bool MoveInner(int64_t position);
  bool Refill(int64_t position);
  bool InBuffer(int64_t position) const { return position >= m_bufferStart && position < m_bufferStart + m_bufferFill; }
  void FreeBuffer();

  DuzFile* m_inner;
  int64_t m_innerPosition = 0;  // where the inner file is known to stand; -1 when unknown
  int64_t m_size = 0;
  uint8_t* m_buffer = nullptr;
  int64_t m_bufferStart = 0;
  uint32_t m_bufferFill = 0;
  uint32_t m_bufferCapacity = 0;
  float m_direction = 0.0f;  // -1 walking backwards ... +1 walking forwards
  int64_t m_position = 0;
};

// A file held in memory: either over a block of the caller's (read and overwritten in place
// until the file first grows, never freed by the file) or empty and growing on its own.
#pragma once

#include "util/duzfile.h"

class MemFile : public DuzFile {
public:
  // Over the caller's block of size bytes, open for reading and writing.
  MemFile(void* data, int64_t size);
  // Empty, in FileModeCreate.
  MemFile();
  ~MemFile() override;

  DuzFile* Buffered(uint32_t bufferSize) override;
  uint32_t Read(void* dest, uint32_t count) override;
  // Overwrites in place and grows past the end; answers the count asked, or 0 when the file
  // cannot grow.
  uint32_t Write(const void* src, uint32_t count) override;
  int64_t Tell() override { return m_position; }
  int64_t GetSize() override { return m_size; }
  // Drops everything after the position.
  bool Truncate() override;
  // Clamped to 0 ... size; an unknown origin leaves the position.
  int64_t Seek(int64_t offset, int origin) override;
  const uint8_t* Map() override { return m_data; }

  // The content (size bytes), or null for an empty file that never held any.
  const uint8_t* GetData() const { return m_data; }

private:
  bool Grow(int64_t newSize);

  uint8_t* m_data = nullptr;
  int64_t m_capacity = 0;
  int64_t m_size = 0;
  int64_t m_position = 0;
  bool m_ownsData = false;
};

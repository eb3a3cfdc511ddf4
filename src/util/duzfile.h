// The one file type every codec, cache and job reads and writes through. A DuzFile may be a
// disk file, a block of memory or a buffered view of another file; users never need to know
// which. Positions and sizes are signed 64-bit, single transfers an unsigned 32-bit count, and
// failures show only as short counts, a null map or a false answer.
#pragma once

#include <cstdint>

#include "util/duzstring.h"

// Open modes.
enum {
  FileModeCreate = 0,  // made new, or emptied when it existed
  FileModeRead = 1,
  FileModeReadWrite = 2,
};

// Seek origins.
enum {
  SeekStart = 0,
  SeekCurrent = 1,
  SeekEnd = 2,
};

class DuzFile {
public:
  explicit DuzFile(int32_t openMode) : m_nOpenMode(openMode) {}
  DuzFile(const DuzFile&) = delete;
  DuzFile& operator=(const DuzFile&) = delete;

  // A read-buffered view of this file that takes ownership of it. The size is advisory: the
  // view always buffers 131072 bytes. Files that buffer already answer themselves.
  virtual DuzFile* Buffered(uint32_t bufferSize);
  // Reads up to count bytes at the position and advances it; answers the bytes read.
  virtual uint32_t Read(void* dest, uint32_t count) = 0;
  // Writes at the position and advances it; answers the bytes written.
  virtual uint32_t Write(const void* src, uint32_t count) = 0;
  virtual int64_t Tell() = 0;
  // By default: seeks to the end for the size and back to where the file stood.
  virtual int64_t GetSize();
  // Ends the file at the position. By default files cannot be cut: false, nothing changes.
  virtual bool Truncate();
  // origin is SeekStart, SeekCurrent or SeekEnd; answers the new position.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  // Releases whatever the file holds, so deleting a file is as safe as closing it.
  virtual ~DuzFile();
  // Releases the file's resource and destroys the object: how a file is ended. Use CloseFile,
  // which also drops a mapping still held.
  virtual void Close();
  // The whole content as one read-only block, or null. Use MapFile/UnmapFile, which count.
  virtual const uint8_t* Map();
  virtual void Unmap();
  // The path the file was opened with; empty for files that have none.
  virtual string GetName() const;

  int32_t GetOpenMode() const { return m_nOpenMode; }
  int32_t GetMapCount() const { return m_nMapCount; }

protected:
  int32_t m_nOpenMode;

private:
  friend const uint8_t* MapFile(DuzFile* file);
  friend void UnmapFile(DuzFile* file);
  friend void CloseFile(DuzFile* file);
  int32_t m_nMapCount = 0;
};

// Calls Map and counts the call, also when Map yields null.
const uint8_t* MapFile(DuzFile* file);
// Uncounts one MapFile; the block goes when the count reaches 0. At 0 it does nothing.
void UnmapFile(DuzFile* file);
// Drops any mapping still counted, then closes the file. A null file is ignored.
void CloseFile(DuzFile* file);
// Whether the position stands at the size.
bool IsEof(DuzFile* file);
// Seeks and answers whether the file now stands exactly at the target (false when clamped).
bool SeekExact(DuzFile* file, int64_t offset, int origin);
// Four bytes, little-endian. Bytes missing at the end of the file count as zero.
int32_t ReadInt32(DuzFile* file);
// Writes one byte; answers 1, or 0 on failure.
uint32_t WriteByte(DuzFile* file, uint8_t value);

// a + b, held within the 64-bit range instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b);

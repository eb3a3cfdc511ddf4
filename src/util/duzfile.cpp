/*
 * Default behaviour for DuzFile and the free helpers built on it. Map calls are counted in
 * m_nMapCount through MapFile and UnmapFile, so only the last UnmapFile releases the block, and
 * CloseFile drops any mapping still counted before Close destroys the object. GetSize and
 * SeekExact work through the virtual Tell and Seek.
 */
#include "util/duzfile.h"

#include <limits>

#include "util/bufferedfile.h"

DuzFile* DuzFile::Buffered(uint32_t /*bufferSize*/) {
  return new BufferedFile(this);
}

int64_t DuzFile::GetSize() {
  const int64_t here = Tell();
  const int64_t size = Seek(0, SeekEnd);
  Seek(here, SeekStart);
  return size;
}

bool DuzFile::Truncate() {
  return false;
}

DuzFile::~DuzFile() = default;

void DuzFile::Close() {
  delete this;
}

const uint8_t* DuzFile::Map() {
  return nullptr;
}

void DuzFile::Unmap() {}

string DuzFile::GetName() const {
  return string();
}

const uint8_t* MapFile(DuzFile* file) {
  if (!file) return nullptr;
  const uint8_t* block = file->Map();
  ++file->m_nMapCount;
  return block;
}

void UnmapFile(DuzFile* file) {
  if (!file || file->m_nMapCount <= 0) return;
  if (--file->m_nMapCount == 0) file->Unmap();
}

void CloseFile(DuzFile* file) {
  if (!file) return;
  if (file->m_nMapCount > 0) {
    // The count is reset before the single Unmap, however many MapFile calls were still open.
    file->m_nMapCount = 0;
    file->Unmap();
  }
  file->Close();
}

bool IsEof(DuzFile* file) {
  return file->Tell() == file->GetSize();
}

bool SeekExact(DuzFile* file, int64_t offset, int origin) {
  int64_t target = offset;
  if (origin == SeekCurrent)
    target = SaturatingAdd(offset, file->Tell());
  else if (origin == SeekEnd)
    target = SaturatingAdd(offset, file->GetSize());
  // A file that clamps, such as the buffered view, answers less than the target: size 100, SeekEnd
  // with offset 10 targets 110, Seek answers 100, so the result is false.
  return file->Seek(offset, origin) == target;
}

int32_t ReadInt32(DuzFile* file) {
  uint8_t b[4] = {0, 0, 0, 0};
  file->Read(b, 4);
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

uint32_t WriteByte(DuzFile* file, uint8_t value) {
  return file->Write(&value, 1) == 1 ? 1 : 0;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // Overflow needs a and b of the same sign, so the sign of b picks the bound.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

// The program's files as exiv2 I/O objects (DuzFileIo), so that metadata is read through the
// same file layer as the pixels.
#include "formats/metadata.h"

#include <exiv2/error.hpp>

#include <algorithm>
#include <cstring>

#include "util/duzfile.h"

// Remembers where the file stood and rewinds it, since the metadata library reads from offset 0;
// the destructor seeks back there, so the pixel reader is left where it was.
DuzFileIo::DuzFileIo(DuzFile* file) : m_file(file), m_savedPosition(file ? file->Tell() : 0) {
  if (m_file) m_file->Seek(0, SeekStart);
}

DuzFileIo::~DuzFileIo() {
  if (!m_file) return;
  // Each map this object still holds gets one UnmapFile before the position is restored.
  for (; m_mapCount > 0; --m_mapCount) UnmapFile(m_file);
  m_file->Seek(m_savedPosition, SeekStart);
}

long DuzFileIo::write(const Exiv2::byte* data, long count) {
  if (!m_file || !data || count <= 0) return 0;
  // Requests above 0x7FFFFFFF bytes are cut to that size to fit the file's 32-bit count; the
  // answer is what Write reports.
  return long(m_file->Write(data, uint32_t(std::min<long>(count, 0x7FFFFFFF))));
}

long DuzFileIo::write(Exiv2::BasicIo&) {
  return 0;
}

int DuzFileIo::putb(Exiv2::byte data) {
  return (m_file && WriteByte(m_file, data) == 1) ? data : EOF;
}

Exiv2::DataBuf DuzFileIo::read(long count) {
  if (!m_file || count <= 0) return Exiv2::DataBuf();
  // Never more than the file still holds, whatever a damaged length field asks for.
  const int64_t remaining = std::max<int64_t>(0, m_file->GetSize() - m_file->Tell());
  // Example: count 1000 with 100 bytes left asks for 100; size_ is then set to the bytes Read
  // really delivered, which may be fewer.
  const long wanted = long(std::min<int64_t>({int64_t(count), remaining, int64_t(0x7FFFFFFF)}));
  if (wanted <= 0) return Exiv2::DataBuf();
  Exiv2::DataBuf buffer(wanted);
  buffer.size_ = long(m_file->Read(buffer.pData_, uint32_t(wanted)));
  return buffer;
}

long DuzFileIo::read(Exiv2::byte* buffer, long count) {
  if (!m_file || !buffer || count <= 0) return 0;
  return long(m_file->Read(buffer, uint32_t(std::min<long>(count, 0x7FFFFFFF))));
}

int DuzFileIo::getb() {
  uint8_t byte;
  return (m_file && m_file->Read(&byte, 1) == 1) ? byte : EOF;
}

void DuzFileIo::transfer(Exiv2::BasicIo&) {}

int DuzFileIo::seek(long offset, Position origin) {
  if (!m_file) return 1;
  const int from = origin == beg ? SeekStart : origin == cur ? SeekCurrent : SeekEnd;
  const int64_t position = m_file->Seek(offset, from);
  // Only a seek from the start is checked: landing anywhere but offset answers 1, while seeks from
  // the current position or the end always answer 0.
  return (origin == beg && position != offset) ? 1 : 0;
}

Exiv2::byte* DuzFileIo::mmap(bool) {
  if (!m_file) throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite);
  const uint8_t* block = MapFile(m_file);
  ++m_mapCount;  // MapFile counts also when it fails
  // A failed map is undone at once, so m_mapCount only counts blocks that munmap or the destructor
  // must release.
  if (!block) {
    UnmapFile(m_file);
    --m_mapCount;
    throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite);
  }
  // The library only reads through the block.
  return const_cast<Exiv2::byte*>(block);
}

int DuzFileIo::munmap() {
  // Calls beyond the maps made here are ignored and still answer 0.
  if (m_file && m_mapCount > 0) {
    UnmapFile(m_file);
    --m_mapCount;
  }
  return 0;
}

long DuzFileIo::tell() const {
  return m_file ? long(m_file->Tell()) : -1;
}

size_t DuzFileIo::size() const {
  return m_file ? size_t(std::max<int64_t>(0, m_file->GetSize())) : size_t(-1);
}

bool DuzFileIo::eof() const {
  return !m_file || IsEof(m_file);
}

std::string DuzFileIo::path() const {
  return m_file ? std::string(m_file->GetName().c_str()) : std::string();
}

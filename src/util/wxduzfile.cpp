#include "util/wxduzfile.h"

#include <wx/log.h>
#include <wx/strconv.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace {

// Whether path is well-formed UTF-8 by the strict rules (no overlong forms, no surrogates).
bool IsValidUtf8Path(const char* path) {
  return wxMBConvStrictUTF8().ToWChar(nullptr, 0, path) != wxCONV_FAILED;
}

int OpenFlags(int32_t mode) {
  switch (mode) {
    case FileModeCreate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case FileModeReadWrite:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}

}  // namespace

wxDuzFile::wxDuzFile(const string& path, int32_t mode, uint32_t creatorCode, uint32_t typeCode)
    : DuzFile(mode), m_name(path) {
  if (m_name.IsEmpty() || !IsValidUtf8Path(m_name.c_str())) return;
  // The path's bytes go to the system unchanged: file names on this platform are bytes, and
  // a round trip through wide text would depend on the process locale. O_NONBLOCK keeps a
  // named pipe from holding up the open; it is cleared again at once.
  const int fd = ::open(m_name.c_str(), OpenFlags(mode) | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return;
  struct stat st;
  // Reading takes regular files only: a pipe, a socket or a device could hold a read up for
  // ever or never end.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (mode == FileModeRead && !S_ISREG(st.st_mode))) {
    ::close(fd);
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  m_file.Attach(fd);
  if (mode == FileModeCreate) {
    m_bCreated = true;
    m_nCreatorCode = creatorCode;
    m_nTypeCode = typeCode;
  }
}

wxDuzFile::~wxDuzFile() {
  // A mapping outlives its descriptor; release it here so that deleting a mapped file
  // leaks nothing.
  Unmap();
  if (m_file.IsOpened()) {
    wxLogNull noLog;
    m_file.Close();
  }
}

uint32_t wxDuzFile::Read(void* dest, uint32_t count) {
  if (count == 0 || !dest || !m_file.IsOpened()) return 0;
  wxLogNull noLog;
  const ssize_t n = m_file.Read(dest, count);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

uint32_t wxDuzFile::Write(const void* src, uint32_t count) {
  if (count == 0 || !src || !m_file.IsOpened()) return 0;
  wxLogNull noLog;
  return static_cast<uint32_t>(m_file.Write(src, count));
}

int64_t wxDuzFile::Tell() {
  if (!m_file.IsOpened()) return -1;
  wxLogNull noLog;
  return m_file.Tell();
}

int64_t wxDuzFile::Seek(int64_t offset, int origin) {
  if (!m_file.IsOpened()) return -1;
  const wxSeekMode mode = origin == SeekCurrent ? wxFromCurrent : origin == SeekEnd ? wxFromEnd : wxFromStart;
  wxLogNull noLog;
  // The handle treats a negative absolute offset as a programming error; here it is only a
  // move that cannot be made. A refused move leaves the file where it was, and the answer
  // says so (an error value of -1 could pass for a target of -1).
  if (mode == wxFromStart && offset < 0) return m_file.Tell();
  const wxFileOffset position = m_file.Seek(offset, mode);
  return position == wxInvalidOffset ? m_file.Tell() : position;
}

const uint8_t* wxDuzFile::Map() {
  if (m_pMapBase) return m_pMapBase;
  if (!m_file.IsOpened()) return nullptr;
  const int64_t length = GetSize();
  if (length <= 0 || length > std::numeric_limits<int32_t>::max()) return nullptr;
  void* base = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, m_file.fd(), 0);
  if (base == MAP_FAILED) return nullptr;
  m_pMapBase = static_cast<const uint8_t*>(base);
  m_nMapLength = static_cast<int32_t>(length);
  return m_pMapBase;
}

void wxDuzFile::Unmap() {
  if (m_pMapBase) ::munmap(const_cast<uint8_t*>(m_pMapBase), static_cast<size_t>(m_nMapLength));
  m_pMapBase = nullptr;
  m_nMapLength = 0;
}

FileSys::~FileSys() = default;

namespace {

DuzFile* OpenDiskFile(const string& path, int32_t mode, uint32_t creatorCode = 0, uint32_t typeCode = 0) {
  wxDuzFile* file = new wxDuzFile(path, mode, creatorCode, typeCode);
  if (file->IsOpened()) return file;
  delete file;
  return nullptr;
}

}  // namespace

DuzFile* wxDuzFileSys::Create(const string& path, uint32_t creatorCode, uint32_t typeCode) {
  return OpenDiskFile(path, FileModeCreate, creatorCode, typeCode);
}

DuzFile* wxDuzFileSys::OpenRead(const string& path) {
  return OpenDiskFile(path, FileModeRead);
}

DuzFile* wxDuzFileSys::OpenReadWrite(const string& path) {
  return OpenDiskFile(path, FileModeReadWrite);
}

// Disk files: wxDuzFile on the toolkit's plain file handle, mapped with mmap, and the
// file-system factory that opens or creates them. A FileSys holds no state: make one, open a
// file, destroy the FileSys; the file outlives it and is ended with CloseFile.
#pragma once

#include <wx/file.h>

#include "util/duzfile.h"

class wxDuzFile : public DuzFile {
public:
  // Opens path (UTF-8) in mode: FileModeCreate makes or empties the file, write only, with
  // permission bits 0666 before the umask; FileModeRead opens read only; FileModeReadWrite
  // opens an existing file for both. An empty path, a path that is not valid UTF-8, or one
  // that cannot be opened (a directory included) leaves the file unopened, and so does anything
  // but a regular file in FileModeRead (a pipe, socket or device). The toolkit says
  // nothing about a failed open. The creator and type codes, four-character desktop codes,
  // are recorded for a created file and not applied.
  wxDuzFile(const string& path, int32_t mode, uint32_t creatorCode = 0, uint32_t typeCode = 0);
  ~wxDuzFile() override;

  bool IsOpened() const { return m_file.IsOpened(); }

  // Failures answer 0 bytes; the toolkit logs nothing.
  uint32_t Read(void* dest, uint32_t count) override;
  uint32_t Write(const void* src, uint32_t count) override;
  int64_t Tell() override;
  // Origin SeekCurrent is relative to the position, SeekEnd to the end, anything else to the
  // start. A refused move (before the start, say) leaves the position, which is answered.
  int64_t Seek(int64_t offset, int origin) override;
  // The whole file mapped read only and private; null for empty files, files of 2 GiB or
  // more, and files opened write only.
  const uint8_t* Map() override;
  void Unmap() override;
  string GetName() const override { return m_name; }

  bool WasCreated() const { return m_bCreated; }
  uint32_t GetCreatorCode() const { return m_nCreatorCode; }
  uint32_t GetTypeCode() const { return m_nTypeCode; }

private:
  const uint8_t* m_pMapBase = nullptr;
  int32_t m_nMapLength = 0;
  string m_name;
  wxFile m_file;
  bool m_bCreated = false;
  uint32_t m_nCreatorCode = 0;
  uint32_t m_nTypeCode = 0;
};

class FileSys {
public:
  virtual ~FileSys();
  // A new file in FileModeCreate (made, or emptied when it exists), or null.
  virtual DuzFile* Create(const string& path, uint32_t creatorCode, uint32_t typeCode) = 0;
  // An existing file for reading, or null.
  virtual DuzFile* OpenRead(const string& path) = 0;
  // An existing file for reading and writing, or null; nothing is created.
  virtual DuzFile* OpenReadWrite(const string& path) = 0;
};

// The local disk.
class wxDuzFileSys : public FileSys {
public:
  DuzFile* Create(const string& path, uint32_t creatorCode, uint32_t typeCode) override;
  DuzFile* OpenRead(const string& path) override;
  DuzFile* OpenReadWrite(const string& path) override;
};

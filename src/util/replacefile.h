// Putting a new version of a file in place without ever losing the old one. The new content is
// written to a temporary file beside the target, created exclusively under a name of its own
// (so that concurrent writers, links planted at a predictable name and an input that happens to
// carry that name are never touched); only a file whose every write, flush to disk and close
// succeeded is renamed over the target, in one step. Any failure removes the temporary file and
// leaves the target as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <memory>
#include <string>

class DuzFile;

// The stages of a replacement; the one that failed is reported with its error number.
enum class ReplaceStep { None, Check, Create, Write, Flush, Close, Rename, FlushFolder };

// The system calls a replacement makes to write, flush, close and rename. Tests swap in
// versions that fail at a chosen call, and put the table back with ResetReplaceCalls.
struct ReplaceCalls {
  ssize_t (*write)(int fd, const void* data, size_t count);
  // Starts writing the file's changed pages to the disk without waiting for them (see
  // kWritebackBytes); its result is advisory, the flush before the rename is what counts.
  void (*startWriteback)(int fd);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};
ReplaceCalls& GetReplaceCalls();
void ResetReplaceCalls();

// Why a path cannot receive a new file.
enum class OutputProblem {
  None,
  Folder,    // a folder (or a link to one), or a path ending in "/"
  NotAFile,  // a device, a pipe or a socket: never replaced
  Error,     // error holds why (no such folder, not permitted, immutable, read-only...)
};

struct OutputCheck {
  OutputProblem problem = OutputProblem::None;
  int error = 0;
  bool exists = false;  // something stands at the path now
};

// Whether a new file can be renamed over path (UTF-8): the folder exists and takes new entries,
// and whatever stands at the path is an ordinary file (or a link, which is itself replaced) that
// the system will let go (not immutable or append-only, not protected by a sticky folder).
// Nothing is changed.
OutputCheck CheckReplaceable(const std::string& path);

// A temporary file starts its pages on their way to the disk each time this many more bytes have
// been written, so that the flush before the rename finds little left to write: the disk works
// while the picture is still being made instead of after it.
constexpr uint64_t kWritebackBytes = uint64_t(4) << 20;

class FileReplacement {
public:
  // target: the path (UTF-8) the finished file will have.
  explicit FileReplacement(const std::string& target);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes a temporary file that was not committed.
  ~FileReplacement();

  // The temporary file, created beside the target: "<name>.<6 random characters>.part", the
  // name shortened at a character boundary where that would exceed the folder's name limit.
  // It is opened for reading and writing, exclusively and without following links, with the
  // replaced file's permission bits (and owner, where the system allows) or the default ones
  // for a new file. The caller owns the file; deleting or closing it flushes it to disk and
  // closes it, and every failure on the way is recorded. Null on failure (step Create).
  DuzFile* CreateTemporary();
  // The content will not be kept: closing the file skips the flush to disk.
  void Abandon();
  // After the temporary file was closed: when every write, the flush and the close succeeded,
  // renames it over the target and flushes the folder. False on any failure; then the
  // temporary file is gone and the target is as it was, except after a failed flush of the
  // folder (step FlushFolder), which comes after the new file took its place.
  bool Commit();
  // Removes the temporary file (when there is one); the target is not touched.
  void Discard();

  const std::string& GetTarget() const;
  // Empty until CreateTemporary succeeded.
  const std::string& GetTemporaryPath() const;
  // Something stood at the target when the temporary file was made (or when checked).
  bool TargetExisted() const;
  // ReplaceStep::None while all went well.
  ReplaceStep GetFailedStep() const;
  int GetError() const;

  struct State;

private:
  std::shared_ptr<State> m_state;
};

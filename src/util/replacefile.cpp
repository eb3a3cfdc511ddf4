#include "util/replacefile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "util/duzfile.h"

namespace {

ssize_t SystemWrite(int fd, const void* data, size_t count) {
  return ::write(fd, data, count);
}
void SystemStartWriteback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}
int SystemFsync(int fd) {
  return ::fsync(fd);
}
int SystemClose(int fd) {
  return ::close(fd);
}
int SystemRename(const char* from, const char* to) {
  return ::rename(from, to);
}

const ReplaceCalls kSystemCalls = {SystemWrite, SystemStartWriteback, SystemFsync, SystemClose, SystemRename};
ReplaceCalls g_calls = kSystemCalls;

// ".abc123.part": the part every temporary name ends with, after the target's own name.
constexpr size_t kRandomChars = 6;
const char kTemporaryEnd[] = ".part";
constexpr size_t kSuffixBytes = 1 + kRandomChars + sizeof kTemporaryEnd - 1;
constexpr int kCreateAttempts = 100;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest start of name that fits in bytes and does not end inside a UTF-8 sequence.
std::string ShortenName(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t end = bytes;
  // Step back over continuation bytes to the start of the character that was cut.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

void RandomChars(char* out, size_t count) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[16];
  ssize_t got = ::getrandom(bytes, count, GRND_NONBLOCK);
  if (got != ssize_t(count)) {
    // No entropy to be had: uniqueness still comes from O_EXCL and the retries.
    static std::mutex mutex;
    static uint64_t state = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(reinterpret_cast<uintptr_t>(&got));
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < count; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      bytes[i] = static_cast<unsigned char>(state >> 56);
    }
  }
  for (size_t i = 0; i < count; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
}

// Temporary files not yet committed or removed; removed when the process exits normally (the
// toolkit ends the program with exit() when the display goes away at the end of a session).
std::mutex& PendingMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::string>& PendingPaths() {
  static std::vector<std::string>* paths = new std::vector<std::string>;
  return *paths;
}

void RemovePendingAtExit() {
  std::lock_guard<std::mutex> lock(PendingMutex());
  for (const std::string& path : PendingPaths()) ::unlink(path.c_str());
  PendingPaths().clear();
}

void AddPending(const std::string& path) {
  static const bool registered = std::atexit(RemovePendingAtExit) == 0;
  (void)registered;
  std::lock_guard<std::mutex> lock(PendingMutex());
  PendingPaths().push_back(path);
}

void DropPending(const std::string& path) {
  std::lock_guard<std::mutex> lock(PendingMutex());
  std::vector<std::string>& paths = PendingPaths();
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

// The inode flags that forbid replacing or removing a file (immutable, append-only); 0 when
// they cannot be read.
int ProtectionFlags(const std::string& path, int openFlags) {
  const int fd = ::open(path.c_str(), openFlags | O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return flags & (FS_IMMUTABLE_FL | FS_APPEND_FL);
}

}  // namespace

ReplaceCalls& GetReplaceCalls() {
  return g_calls;
}

void ResetReplaceCalls() {
  g_calls = kSystemCalls;
}

OutputCheck CheckReplaceable(const std::string& path) {
  OutputCheck check;
  auto fail = [&check](OutputProblem problem, int error) {
    check.problem = problem;
    check.error = error;
    return check;
  };
  if (path.empty() || path.back() == '/') return fail(OutputProblem::Folder, EISDIR);
  const std::string folder = FolderOf(path);

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    check.exists = true;
    if (S_ISLNK(st.st_mode)) {
      // The link itself is replaced; one that leads to a folder names a folder.
      struct stat target;
      if (::stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) return fail(OutputProblem::Folder, EISDIR);
        if (!S_ISREG(target.st_mode)) return fail(OutputProblem::NotAFile, 0);
      }
    } else if (S_ISDIR(st.st_mode)) {
      return fail(OutputProblem::Folder, EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      return fail(OutputProblem::NotAFile, 0);
    } else if (ProtectionFlags(path, 0)) {
      return fail(OutputProblem::Error, EPERM);
    }
  } else if (errno != ENOENT) {
    return fail(OutputProblem::Error, errno);
  }

  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0) return fail(OutputProblem::Error, errno);
  if (!S_ISDIR(dir.st_mode)) return fail(OutputProblem::Error, ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fail(OutputProblem::Error, errno);
  if (check.exists) {
    // An append-only folder takes new names but lets none go; a sticky one lets only the
    // file's or the folder's owner (or the administrator) replace an entry.
    if (ProtectionFlags(folder, O_DIRECTORY) & FS_APPEND_FL) return fail(OutputProblem::Error, EPERM);
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) && me != 0 && me != st.st_uid && me != dir.st_uid)
      return fail(OutputProblem::Error, EPERM);
  }
  return check;
}

// ---- FileReplacement ----

struct FileReplacement::State {
  std::string target;
  std::string temporary;
  bool existed = false;
  bool fileOpen = false;   // the temporary file object still exists
  bool abandoned = false;  // no flush wanted
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  ReplaceStep failedStep = ReplaceStep::None;
  int error = 0;

  void Fail(ReplaceStep step, int code) {
    if (failedStep != ReplaceStep::None) return;
    failedStep = step;
    error = code ? code : EIO;
  }
};

namespace {

// The temporary file: a plain descriptor whose writes, flush and close are checked and recorded
// in the replacement's state.
class TemporaryFile : public DuzFile {
public:
  TemporaryFile(int fd, std::shared_ptr<FileReplacement::State> state)
      : DuzFile(FileModeReadWrite), m_fd(fd), m_state(std::move(state)) {
    m_state->fileOpen = true;
  }

  ~TemporaryFile() override {
    Unmap();
    FileReplacement::State& state = *m_state;
    // A file that is kept must be on the disk before it takes the target's place; the close
    // itself may be where a network file system reports a lost write.
    if (state.failedStep == ReplaceStep::None && !state.abandoned && GetReplaceCalls().fsync(m_fd) != 0)
      state.Fail(ReplaceStep::Flush, errno);
    if (GetReplaceCalls().close(m_fd) != 0 && errno != EINTR) state.Fail(ReplaceStep::Close, errno);
    state.fileOpen = false;
  }

  uint32_t Read(void* dest, uint32_t count) override {
    uint8_t* to = static_cast<uint8_t*>(dest);
    uint32_t done = 0;
    while (dest && done < count) {
      const ssize_t n = ::read(m_fd, to + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += uint32_t(n);
    }
    return done;
  }

  uint32_t Write(const void* src, uint32_t count) override {
    if (!src) return 0;
    const uint8_t* from = static_cast<const uint8_t*>(src);
    uint32_t done = 0;
    while (done < count) {
      const ssize_t n = GetReplaceCalls().write(m_fd, from + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that stores nothing without an error is a full disk by another name.
        m_state->Fail(ReplaceStep::Write, n < 0 ? errno : ENOSPC);
        break;
      }
      done += uint32_t(n);
    }
    m_unsentBytes += done;
    if (m_unsentBytes >= kWritebackBytes) {
      GetReplaceCalls().startWriteback(m_fd);
      m_unsentBytes = 0;
    }
    return done;
  }

  int64_t Tell() override { return ::lseek(m_fd, 0, SEEK_CUR); }

  int64_t Seek(int64_t offset, int origin) override {
    const int whence = origin == SeekCurrent ? SEEK_CUR : origin == SeekEnd ? SEEK_END : SEEK_SET;
    const off_t position = ::lseek(m_fd, off_t(offset), whence);
    return position < 0 ? Tell() : position;
  }

  bool Truncate() override {
    const off_t here = ::lseek(m_fd, 0, SEEK_CUR);
    return here >= 0 && ::ftruncate(m_fd, here) == 0;
  }

  const uint8_t* Map() override {
    if (m_mapBase) return m_mapBase;
    const int64_t length = GetSize();
    if (length <= 0 || length > std::numeric_limits<int32_t>::max()) return nullptr;
    void* base = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (base == MAP_FAILED) return nullptr;
    m_mapBase = static_cast<const uint8_t*>(base);
    m_mapLength = size_t(length);
    return m_mapBase;
  }

  void Unmap() override {
    if (m_mapBase) ::munmap(const_cast<uint8_t*>(m_mapBase), m_mapLength);
    m_mapBase = nullptr;
    m_mapLength = 0;
  }

  string GetName() const override { return string(m_state->temporary.c_str()); }

private:
  int m_fd;
  std::shared_ptr<FileReplacement::State> m_state;
  const uint8_t* m_mapBase = nullptr;
  size_t m_mapLength = 0;
  uint64_t m_unsentBytes = 0;  // written since the last start of writeback
};

}  // namespace

FileReplacement::FileReplacement(const std::string& target) : m_state(std::make_shared<State>()) {
  m_state->target = target;
}

FileReplacement::~FileReplacement() {
  Discard();
}

DuzFile* FileReplacement::CreateTemporary() {
  State& state = *m_state;
  if (!state.temporary.empty() || state.failedStep != ReplaceStep::None) return nullptr;
  const std::string folder = FolderOf(state.target);
  const std::string name = NameOf(state.target);
  if (name.empty()) {
    state.Fail(ReplaceStep::Create, EISDIR);
    return nullptr;
  }

  // The replaced file's permission bits and owner; a link counts with the file it leads to.
  struct stat old;
  bool haveOld = false;
  if (::lstat(state.target.c_str(), &old) == 0) {
    state.existed = true;
    haveOld = S_ISREG(old.st_mode) ||
              (S_ISLNK(old.st_mode) && ::stat(state.target.c_str(), &old) == 0 && S_ISREG(old.st_mode));
  }

  long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = 255;
  const size_t room = size_t(nameMax) > kSuffixBytes ? size_t(nameMax) - kSuffixBytes : 1;
  const std::string stem = folder + "/" + ShortenName(name, room);

  int fd = -1;
  std::string path;
  for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
    char random[kRandomChars];
    RandomChars(random, kRandomChars);
    path = stem + "." + std::string(random, kRandomChars) + kTemporaryEnd;
    // A new file for the replaced one starts private and gets its bits below; a new output
    // gets the usual bits less the umask.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, haveOld ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    state.Fail(ReplaceStep::Create, errno);
    return nullptr;
  }
  state.temporary = path;
  AddPending(path);
  if (haveOld) {
    // Owner first: a change of owner clears the set-id bits, and those are not carried over.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, uid_t(-1), old.st_gid);
    }
    (void)::fchmod(fd, old.st_mode & 0777);
  }
  struct stat created;
  if (::fstat(fd, &created) == 0) {
    state.device = created.st_dev;
    state.inode = created.st_ino;
    state.mode = created.st_mode & 07777;
  }
  DuzFile* file = new (std::nothrow) TemporaryFile(fd, m_state);
  if (!file) {
    ::close(fd);
    state.Fail(ReplaceStep::Create, ENOMEM);
    Discard();
  }
  return file;
}

void FileReplacement::Abandon() {
  m_state->abandoned = true;
}

bool FileReplacement::Commit() {
  State& state = *m_state;
  if (state.temporary.empty()) {
    state.Fail(ReplaceStep::Create, ENOENT);
    return false;
  }
  if (state.fileOpen) state.Fail(ReplaceStep::Close, EBUSY);
  if (state.failedStep == ReplaceStep::None) {
    // The finished file may have been rewritten in place of the one made here (metadata added
    // after the end): that one must be a plain file too, and reach the disk as well.
    struct stat now;
    if (::lstat(state.temporary.c_str(), &now) != 0) {
      state.Fail(ReplaceStep::Rename, errno);
    } else if (!S_ISREG(now.st_mode)) {
      state.Fail(ReplaceStep::Rename, EINVAL);
    } else if (now.st_dev != state.device || now.st_ino != state.inode) {
      const int fd = ::open(state.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        state.Fail(ReplaceStep::Flush, errno);
      } else {
        (void)::fchmod(fd, state.mode);
        if (GetReplaceCalls().fsync(fd) != 0) state.Fail(ReplaceStep::Flush, errno);
        ::close(fd);
      }
    }
  }
  if (state.failedStep == ReplaceStep::None &&
      GetReplaceCalls().rename(state.temporary.c_str(), state.target.c_str()) != 0)
    state.Fail(ReplaceStep::Rename, errno);
  if (state.failedStep != ReplaceStep::None) {
    Discard();
    return false;
  }
  DropPending(state.temporary);
  state.temporary.clear();

  // The new name must reach the disk too, or a crash could bring back the old file (or none).
  const int dir = ::open(FolderOf(state.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Some file systems cannot flush a folder; they keep their names by other means.
    if (GetReplaceCalls().fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
      state.Fail(ReplaceStep::FlushFolder, errno);
    ::close(dir);
  }
  return state.failedStep == ReplaceStep::None;
}

void FileReplacement::Discard() {
  State& state = *m_state;
  state.abandoned = true;
  if (state.temporary.empty()) return;
  ::unlink(state.temporary.c_str());
  DropPending(state.temporary);
  state.temporary.clear();
}

const std::string& FileReplacement::GetTarget() const {
  return m_state->target;
}

const std::string& FileReplacement::GetTemporaryPath() const {
  return m_state->temporary;
}

bool FileReplacement::TargetExisted() const {
  return m_state->existed;
}

ReplaceStep FileReplacement::GetFailedStep() const {
  return m_state->failedStep;
}

int FileReplacement::GetError() const {
  return m_state->error;
}

// How a file job puts its output in place: a write, flush, close or rename that fails at a
// chosen call (through the file layer's table of system calls) leaves the previous output
// byte for byte and no temporary file, with a message naming the failure and what was kept;
// an output path that cannot take a file fails before the method runs; a stop request (a
// signal, the end of the session) ends the job at its next row without a trace.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <wx/dir.h>

#include "jobtest.h"
#include "resize/jobsignals.h"
#include "util/replacefile.h"

namespace {

const int kSourceWidth = 40, kSourceHeight = 30;
const int kOutWidth = 100, kOutHeight = 75;
const char* const kFormats[] = {"jpg", "png", "tif", "bmp", "tga"};

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  wxDir dir(wxString::FromUTF8(folder.c_str()));
  wxString name;
  for (bool more = dir.GetFirst(&name); more; more = dir.GetNext(&name)) names.push_back(std::string(name.utf8_str()));
  std::sort(names.begin(), names.end());
  return names;
}

// The seam: counts every call of each kind and fails the chosen one with the chosen error.
struct FaultPlan {
  ReplaceStep step = ReplaceStep::None;
  int nth = 0;
  int error = 0;
};
FaultPlan g_plan;
std::atomic<int> g_writes{0}, g_fsyncs{0}, g_closes{0}, g_renames{0};

bool Fails(ReplaceStep step, std::atomic<int>& counter) {
  const int call = ++counter;
  if (g_plan.step != step || call != g_plan.nth) return false;
  errno = g_plan.error;
  return true;
}

ssize_t CountedWrite(int fd, const void* data, size_t count) {
  return Fails(ReplaceStep::Write, g_writes) ? -1 : ::write(fd, data, count);
}
int CountedFsync(int fd) {
  // The file's flush is call 1, its folder's (after the rename) call 2.
  const int call = ++g_fsyncs;
  if ((g_plan.step == ReplaceStep::Flush || g_plan.step == ReplaceStep::FlushFolder) && call == g_plan.nth) {
    errno = g_plan.error;
    return -1;
  }
  return ::fsync(fd);
}
int CountedClose(int fd) {
  // A failed close still releases the descriptor, as the system's does.
  if (Fails(ReplaceStep::Close, g_closes)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return ::close(fd);
}
int CountedRename(const char* from, const char* to) {
  return Fails(ReplaceStep::Rename, g_renames) ? -1 : ::rename(from, to);
}

// A file job that counts its abort checks: none means the method never ran.
class CountingJob : public InlineFileJob {
public:
  bool IsCancelled() override {
    ++checks;
    return InlineFileJob::IsCancelled();
  }
  std::atomic<int> checks{0};
};

class OutputTest : public JobTest {
protected:
  void SetUp() override {
    JobTest::SetUp();
    source = WriteRgbFile("source.png", "png", PatternRows(kSourceWidth, kSourceHeight), kSourceWidth);
    ReplaceCalls& calls = GetReplaceCalls();
    calls.write = CountedWrite;
    calls.fsync = CountedFsync;
    calls.close = CountedClose;
    calls.rename = CountedRename;
    Plan(ReplaceStep::None, 0, 0);
  }
  void TearDown() override {
    ResetReplaceCalls();
    ClearJobStopRequest();
    JobTest::TearDown();
  }
  static void Plan(ReplaceStep step, int nth, int error) {
    g_plan = FaultPlan{step, nth, error};
    g_writes = g_fsyncs = g_closes = g_renames = 0;
  }
  // Runs a job writing format to output; answers whether it succeeded.
  bool Run(const std::string& output, const char* format, CountingJob* job = nullptr) {
    auto doc = MakeDocument(source, kOutWidth, kOutHeight, output, format);
    CountingJob local;
    CountingJob& run = job ? *job : local;
    // The same rows every time, so that a format makes the same writes in every run.
    SeedDetailRandom(kDetailSeed);
    run.StartJob(doc.get(), nullptr);
    EXPECT_EQ(run.GetTemporaryPath(), "");
    return run.Succeeded();
  }
  static wxString Path(const std::string& path) { return wxString::FromUTF8(path.c_str()); }

  std::string source;
};

const Bytes kPrevious = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

TEST_F(OutputTest, AFailureAtAnyStepKeepsThePreviousOutputForEveryFormat) {
  int n = 0;
  for (const char* format : kFormats) {
    // A clean run tells how many writes the format makes.
    const std::string probe = NewFolder(std::string("probe-") + format) + "/out." + format;
    Plan(ReplaceStep::None, 0, 0);
    ASSERT_TRUE(Run(probe, format)) << format;
    const int writes = g_writes.load();
    ASSERT_GE(writes, 1) << format;
    EXPECT_EQ(g_fsyncs.load(), 2) << format;  // the file, then its folder
    EXPECT_TRUE(DecodeBytes(ReadWholeFile(probe)).complete) << format;

    const struct {
      ReplaceStep step;
      int nth, error;
      const char* text;
    } faults[] = {
        {ReplaceStep::Write, 1, ENOSPC, "Unable to write '%s': %s."},
        {ReplaceStep::Write, writes / 2 + 1, EIO, "Unable to write '%s': %s."},
        {ReplaceStep::Write, writes, EFBIG, "Unable to write '%s': %s."},
        {ReplaceStep::Flush, 1, EIO, "Unable to write '%s': %s."},
        {ReplaceStep::Close, 1, EDQUOT, "Unable to write '%s': %s."},
        {ReplaceStep::Rename, 1, EXDEV, "Unable to put the new file in place of '%s': %s."},
    };
    for (const auto& fault : faults) {
      const std::string folder = NewFolder("fault" + std::to_string(n++));
      const std::string output = folder + "/out." + format;
      WriteBytes(output, kPrevious);
      Plan(fault.step, fault.nth, fault.error);
      log.errors.clear();
      const std::string what =
          std::string(format) + " step " + std::to_string(int(fault.step)) + " call " + std::to_string(fault.nth);
      EXPECT_FALSE(Run(output, format)) << what;
      EXPECT_EQ(ReadWholeFile(output), kPrevious) << what;
      EXPECT_EQ(FolderNames(folder), std::vector<std::string>{std::string("out.") + format}) << what;
      ASSERT_EQ(log.errors.size(), 1u) << what;
      EXPECT_EQ(log.errors[0], wxString::Format(fault.text, Path(output), std::strerror(fault.error)) +
                                   " The previous file was left unchanged.")
          << what;
    }
  }
}

TEST_F(OutputTest, AFailedNewOutputLeavesNothingAndSaysSo) {
  const std::string folder = NewFolder("new");
  Plan(ReplaceStep::Write, 2, ENOSPC);
  EXPECT_FALSE(Run(folder + "/out.png", "png"));
  EXPECT_TRUE(FolderNames(folder).empty());
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0],
            "Unable to write '" + Path(folder + "/out.png") + "': " + std::strerror(ENOSPC) + ". No file was created.");
}

TEST_F(OutputTest, AFolderThatCannotBeFlushedIsReportedWithTheNewFileInPlace) {
  const std::string folder = NewFolder("folderflush");
  const std::string output = folder + "/out.png";
  WriteBytes(output, kPrevious);
  Plan(ReplaceStep::FlushFolder, 2, EIO);
  EXPECT_FALSE(Run(output, "png"));
  EXPECT_TRUE(DecodeBytes(ReadWholeFile(output)).complete);
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"out.png"});
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "'" + Path(output) +
                               "' was saved, but its folder could not be flushed to disk: " + std::strerror(EIO) + ".");
}

TEST_F(OutputTest, ReplacingKeepsThePermissionBits) {
  const std::string folder = NewFolder("mode");
  const std::string output = folder + "/out.tif";
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
    WriteBytes(output, kPrevious);
    ASSERT_EQ(::chmod(output.c_str(), mode), 0);
    ASSERT_TRUE(Run(output, "tif"));
    struct stat st;
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_TRUE(DecodeBytes(ReadWholeFile(output)).complete);
  }
  // A new file gets the usual bits less the umask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const std::string fresh = folder + "/fresh.tif";
  ASSERT_TRUE(Run(fresh, "tif"));
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_F(OutputTest, AnOutputThatCannotTakeTheFileFailsBeforeTheMethodRuns) {
  const std::string folder = NewFolder("blocked");
  NewFolder("blocked/taken.png");
  WriteBytes(folder + "/taken.png/inside", Bytes{1});
  ASSERT_EQ(::mkfifo((folder + "/pipe.png").c_str(), 0644), 0);
  const struct {
    std::string output;
    wxString message;
  } cases[] = {
      {folder + "/taken.png", "'" + Path(folder + "/taken.png") + "' is a folder, not a file name; nothing was saved."},
      {folder + "/taken.png/",
       "'" + Path(folder + "/taken.png/") + "' is a folder, not a file name; nothing was saved."},
      {folder + "/pipe.png",
       "'" + Path(folder + "/pipe.png") + "' is not an ordinary file; it was left alone and nothing was saved."},
      {folder + "/missing/out.png", "Unable to save to '" + Path(folder + "/missing/out.png") +
                                        "': " + std::strerror(ENOENT) + ". No file was created."},
  };
  for (const auto& c : cases) {
    log.errors.clear();
    CountingJob job;
    EXPECT_FALSE(Run(c.output, "png", &job)) << c.output;
    EXPECT_EQ(job.checks.load(), 0) << c.output;
    ASSERT_EQ(log.errors.size(), 1u) << c.output;
    EXPECT_EQ(log.errors[0], c.message);
  }
  EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"pipe.png", "taken.png"}));
  EXPECT_EQ(ReadWholeFile(folder + "/taken.png/inside"), Bytes{1});
}

TEST_F(OutputTest, AnImmutableOutputFailsBeforeTheMethodRuns) {
  const std::string folder = NewFolder("immutable");
  const std::string output = folder + "/out.jpg";
  WriteBytes(output, kPrevious);
  const int fd = ::open(output.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!set) {
    ::close(fd);
    GTEST_SKIP() << "this file system or user cannot make a file immutable";
  }
  CountingJob job;
  const bool succeeded = Run(output, "jpg", &job);
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(job.checks.load(), 0);
  EXPECT_EQ(ReadWholeFile(output), kPrevious);
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"out.jpg"});
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "Unable to save to '" + Path(output) + "': " + std::strerror(EPERM) +
                               ". The previous file was left unchanged.");
}

// Asks for a stop once the method has handed over some rows, as a signal handler would.
class SignalledJob : public CountingJob {
public:
  bool IsCancelled() override {
    if (m_destAccessor && m_destAccessor->GetRowsReceived() >= kOutHeight / 3) {
      temporary = std::string(GetTemporaryPath().utf8_str());
      RequestJobStop(SIGTERM);
    }
    return false;
  }
  std::string temporary;
};

TEST_F(OutputTest, AStopRequestEndsTheJobAtTheNextRowWithoutATrace) {
  for (const char* format : kFormats) {
    ClearJobStopRequest();
    const std::string folder = NewFolder(std::string("stop-") + format);
    const std::string output = folder + "/out." + format;
    WriteBytes(output, kPrevious);
    auto doc = MakeDocument(source, kOutWidth, kOutHeight, output, format);
    SignalledJob job;
    job.StartJob(doc.get(), nullptr);
    EXPECT_FALSE(job.Succeeded()) << format;
    EXPECT_TRUE(job.IsAborted()) << format;
    EXPECT_EQ(GetJobStopSignal(), SIGTERM);
    // The temporary file was there while the job ran, beside the output, and is gone now.
    EXPECT_EQ(job.temporary.rfind(output + ".", 0), 0u) << job.temporary;
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{std::string("out.") + format});
    EXPECT_EQ(ReadWholeFile(output), kPrevious) << format;
  }
  // A request made before a run stops it before anything is made.
  const std::string folder = NewFolder("stopped-before");
  CountingJob job;
  EXPECT_FALSE(Run(folder + "/out.png", "png", &job));
  EXPECT_EQ(job.checks.load(), 0);
  EXPECT_TRUE(FolderNames(folder).empty());
  EXPECT_TRUE(log.errors.empty());
}

// The wizard's guard, in a process of its own: a real SIGTERM in the middle of a job stops it,
// its temporary file goes, and then the process ends by that signal.
const char kScopeFolderVariable[] = "MAGNORA_SIGNAL_SCOPE_FOLDER";

class SelfSignallingJob : public CountingJob {
public:
  bool IsCancelled() override {
    if (!sent && m_destAccessor && m_destAccessor->GetRowsReceived() >= kOutHeight / 3) {
      sent = true;
      ::kill(::getpid(), SIGTERM);
    }
    return false;
  }
  bool sent = false;
};

TEST_F(OutputTest, TheWizardsSignalScopeEndsTheProcessOnlyAfterTheJobCleanedUp) {
  if (const char* folder = std::getenv(kScopeFolderVariable)) {
    // The child: its job, under the scope, signals itself.
    {
      JobSignalScope scope;
      auto doc = MakeDocument(source, kOutWidth, kOutHeight, std::string(folder) + "/out.png", "png");
      SelfSignallingJob job;
      job.StartJob(doc.get(), nullptr);
      if (!job.sent || !job.IsAborted()) std::_Exit(3);
    }
    std::_Exit(4);  // the scope should have ended the process
  }
  const std::string folder = NewFolder("scope");
  WriteBytes(folder + "/out.png", kPrevious);
  // Everything the child needs is made before the fork: it only execs.
  const std::string filter = "--gtest_filter=OutputTest.TheWizardsSignalScopeEndsTheProcessOnlyAfterTheJobCleanedUp";
  const std::string variable = std::string(kScopeFolderVariable) + "=" + folder;
  std::vector<char*> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execle("/proc/self/exe", "output_test", filter.c_str(), static_cast<char*>(nullptr), environment.data());
    std::_Exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadWholeFile(folder + "/out.png"), kPrevious);
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"out.png"});
}

}  // namespace

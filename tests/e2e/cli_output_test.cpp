// What the built magnora-cli does to the file it writes, tried as a hostile but fair user would:
// links and look-alike names at the temporary file's place, folders and special files as the
// output, names at the file system's limit, two runs writing one output at once, a signal in
// the middle of a run, a file-size limit, a full disk, and two inputs of one run that map to the
// same output. Every time the output is either the previous file, untouched, or one complete
// picture, and no temporary file is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <wx/dir.h>
#include <wx/filefn.h>

#include "formats/metadata_testutil.h"

namespace {

// Runs the built magnora-cli as a child process against outputs that get in the way of an ordinary
// save, then checks the output, the folder listing, the exit status and the exact stderr text.
// CliProcess forks and execs the tool with stdin and stdout on /dev/null and stderr in a numbered
// file, so several runs can overlap or be signalled while they run. RunCli is its start-and-wait
// form. The CliOutputTest fixture writes one 40 x 30 noise PNG in SetUp, which most cases resize.
// FolderNames and HasTemporaryFile inspect what each run left beside its output.
const std::string kCli = std::string(MAGNORA_BUILD_DIR) + "/magnora-cli";
// Content of the earlier output; finding exactly these bytes after a failed or interrupted run
// shows the file was neither replaced nor partly overwritten.
const Bytes kPrevious = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

// Copies the whole file into a string; a file that cannot be opened gives an empty string, because
// the failed stream supplies no characters.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates or truncates the file and writes the bytes unchanged; a failure is not reported here, so
// later reads of the file catch it.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sorting lets a test compare a whole listing with one vector literal; a folder that cannot be
// opened gives an empty list, because IsOpened stops GetFirst from being called.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  wxDir dir(wxString::FromUTF8(folder.c_str()));
  wxString name;
  for (bool more = dir.IsOpened() && dir.GetFirst(&name); more; more = dir.GetNext(&name))
    names.push_back(std::string(name.utf8_str()));
  std::sort(names.begin(), names.end());
  return names;
}

// Counts a name only when at least one character comes before ".part", because the size must
// exceed 5; an entry named exactly ".part" is not taken for a temporary file.
bool HasTemporaryFile(const std::string& folder) {
  for (const std::string& name : FolderNames(folder))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
  return false;
}

// mkdir's result is ignored, so a folder left by an earlier run is simply reused.
std::string MakeFolder(const std::string& name) {
  const std::string path = TempPath(name);
  ::mkdir(path.c_str(), 0755);
  return path;
}

// A started magnora-cli with its stderr going to a file; signals at their defaults, whatever
// the test runner had, and an optional file-size limit.
struct CliProcess {
  pid_t pid = -1;
  std::string errPath;

  // Opens the stderr file and /dev/null before forking, so the child only has to dup2 them and
  // then exec. The parent closes both and returns without waiting, so a caller can start a second
  // run, poll the folder or send a signal before calling Wait. The argv entries point into args,
  // which stay alive until execv copies them.
  static CliProcess Start(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
    // Numbers the stderr files, so two runs that overlap in one test never share one.
    static int count = 0;
    CliProcess p;
    p.errPath = TempPath("cli-" + std::to_string(count++) + ".err");
    std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // O_CLOEXEC keeps both descriptors out of the tool; the copies that dup2 makes on 0, 1 and 2
    // lose the flag, so only the three standard streams survive the exec.
    const int err = ::open(p.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    p.pid = ::fork();
    if (p.pid == 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      // Ignored signals and the blocked mask carry over across exec. Without this reset, a runner
      // that ignores SIGHUP or blocks SIGINT would change what the signal test sees, and an
      // inherited ignore of SIGXFSZ would hide how the tool handles the limit itself.
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // Soft and hard limits are both set, so the tool cannot raise its own limit again.
      if (fileSizeLimit != RLIM_INFINITY) {
        const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execv(kCli.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(err);
    ::close(null);
    return p;
  }

  // The exit status, or 1000 + the signal that ended it.
  int Wait() {
    int raw = 0;
    // Gives -1 when waitpid fails, for instance on a second Wait; no exit status and no 1000-based
    // value can equal it.
    if (::waitpid(pid, &raw, 0) != pid) return -1;
    // Keeps deaths by signal apart from exit codes 0 to 255: a kill by SIGTERM (15) gives 1015,
    // while an exit with code 143 stays 143.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
  }
  // Reads the stderr file as it is now; only after Wait does it hold everything the tool wrote.
  std::string Errors() const { return ReadText(errPath); }
};

struct CliResult {
  int status;
  std::string err;
};

// Starts one run and waits for it; for cases that need no overlap and no signal.
CliResult RunCli(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
  CliProcess p = CliProcess::Start(args, fileSizeLimit);
  const int status = p.Wait();
  return {status, p.Errors()};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CliOutputTest : public LibCodecTest {
protected:
  void SetUp() override {
    LibCodecTest::SetUp();
    // Fails only this SetUp, so every test reports the missing tool instead of crashing on a
    // failed exec.
    ASSERT_TRUE(wxFileExists(kCli)) << "build magnora-cli first";
    picture = PictureFile("picture.png", 40, 30);
  }

  // A w x h picture of noise, which no encoder can squeeze much.
  static std::string PictureFile(const std::string& name, int w, int h) {
    const std::string path = TempPath(name);
    std::vector<Bytes> rows;
    // A fixed seed gives the same noise on every run, so sizes and timings repeat from one run to
    // the next.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
      Bytes row;
      for (int x = 0; x < w * 3; ++x) {
        // One linear congruential step; bits 16 to 23 are taken because the low bits of this
        // generator repeat with short periods.
        seed = seed * 1103515245u + 12345u;
        row.push_back(uint8_t(seed >> 16));
      }
      rows.push_back(row);
    }
    const PixelFormat rgb{uint64_t(PixelRgb24)};
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_TRUE(EncodeToFile(path, "png", MakeInfo(uint32_t(w), uint32_t(h), rgb), rows, rgb));
    return path;
  }

  std::string picture;
};

TEST_F(CliOutputTest, LinksAndLookalikeNamesAtTheTemporaryPlaceAreNeverWrittenThrough) {
  const std::string folder = MakeFolder("links");
  const std::string victim = folder + "/victim.txt", other = folder + "/other.txt";
  WriteBytes(victim, kPrevious);
  WriteBytes(other, kPrevious);
  // A symbolic link and a hard link at the name the temporary file once had.
  ASSERT_EQ(::symlink("victim.txt", (folder + "/sym.png.part").c_str()), 0);
  ASSERT_EQ(::link(other.c_str(), (folder + "/hard.png.part").c_str()), 0);
  // An input whose name is the output's followed by ".part".
  const std::string input = folder + "/in.png.part";
  // A real picture under a name that ends in ".part"; writing in.png must neither overwrite nor
  // delete it, and must not mistake it for a temporary file.
  WriteBytes(input, ReadWholeFile(picture));

  for (const auto& run : std::vector<std::vector<std::string>>{{picture, "-o", folder + "/sym.png"},
                                                               {picture, "-o", folder + "/hard.png"},
                                                               {input, "--format", "png", "-o", folder + "/in.png"}}) {
    const CliResult r = RunCli(run);
    EXPECT_EQ(r.status, 0) << run.back() << ": " << r.err;
    // run.back() is the -o path in all three runs.
    EXPECT_TRUE(DecodeFile(run.back()).complete) << run.back();
  }
  // The link targets and the .part input keep their bytes, so no run opened an existing .part name
  // for writing.
  EXPECT_EQ(ReadWholeFile(victim), kPrevious);
  EXPECT_EQ(ReadWholeFile(other), kPrevious);
  EXPECT_EQ(ReadWholeFile(input), ReadWholeFile(picture));
  struct stat st;
  // lstat, not stat, so the check sees that the link itself is still in place instead of looking
  // at its target.
  ASSERT_EQ(::lstat((folder + "/sym.png.part").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The exact listing shows that each run added only its named output, and that no link or input
  // was removed or replaced.
  EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"hard.png", "hard.png.part", "in.png", "in.png.part",
                                                           "other.txt", "sym.png", "sym.png.part", "victim.txt"}));
}

TEST_F(CliOutputTest, FoldersAndSpecialFilesAreRefusedWithAClearMessage) {
  const std::string folder = MakeFolder("refused");
  MakeFolder("refused/photos");
  WriteBytes(folder + "/photos/kept.png", kPrevious);
  ASSERT_EQ(::mkfifo((folder + "/pipe.png").c_str(), 0644), 0);
  // Covers the folder with and without --force and with a trailing slash, and a FIFO with --force.
  // Opening a FIFO for writing blocks until a reader appears, so a tool that tried to write it
  // would hang.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-o", folder + "/photos"}, "'" + folder + "/photos' is a folder, not a file name; nothing was saved."},
      {{"-o", folder + "/photos", "--force"},
       "'" + folder + "/photos' is a folder, not a file name; nothing was saved."},
      {{"-o", folder + "/photos/"}, "'" + folder + "/photos/' is a folder, not a file name; nothing was saved."},
      {{"-o", folder + "/pipe.png", "--force"},
       "'" + folder + "/pipe.png' is not an ordinary file; it was left alone and nothing was saved."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{picture};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    // c.args[1] is the path given after -o.
    EXPECT_EQ(r.status, 1) << c.args[1];
    // The whole of stderr is compared, so the message must be the only text written and end in one
    // newline.
    EXPECT_EQ(r.err, "magnora-cli: " + c.message + "\n");
  }
  // The FIFO is still there and nothing new appears, so no temporary file was made for any refused
  // name.
  EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"photos", "pipe.png"}));
  EXPECT_EQ(FolderNames(folder + "/photos"), std::vector<std::string>{"kept.png"});
}

TEST_F(CliOutputTest, NamesUpToTheFileSystemsLimitAreWritten) {
  const std::string folder = MakeFolder("long");
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";  // 125 x "é": 250 bytes
  // 255 bytes is the usual per-name limit (NAME_MAX) on Linux file systems. With ".part" appended,
  // the 251-, 255- and 254-byte names would be 256 to 260 bytes, so a temporary file cannot be
  // named that way beside these outputs.
  for (const std::string& stem : {std::string(247, 'a'), std::string(251, 'b'), accented}) {
    const std::string name = stem + ".png";  // 251, 255 and 254 bytes
    const CliResult r = RunCli({picture, "--width", "60", "-o", folder + "/" + name});
    EXPECT_EQ(r.status, 0) << name.size() << ": " << r.err;
    const Decoded d = DecodeFile(folder + "/" + name);
    EXPECT_TRUE(d.complete) << name.size();
    EXPECT_EQ(d.info.width, 60u);
    // Checked after every name, so a leftover is tied to the stem that caused it.
    EXPECT_FALSE(HasTemporaryFile(folder));
  }
  // Three distinct names must give exactly three files, with no collision and no leftover.
  EXPECT_EQ(FolderNames(folder).size(), 3u);
}

TEST_F(CliOutputTest, ConcurrentRunsOnOneOutputLeaveOneCompletePicture) {
  const std::string folder = MakeFolder("concurrent");
  const std::string output = folder + "/shared.png";
  // The second round restores kPrevious and races again over an output that exists.
  for (int round = 0; round < 2; ++round) {
    WriteBytes(output, kPrevious);
    // Different widths let the decoded result tell which of the two runs won the name.
    CliProcess a = CliProcess::Start({picture, "--width", "900", "-o", output, "--force"});
    CliProcess b = CliProcess::Start({picture, "--width", "600", "-o", output, "--force"});
    // Both runs must succeed; a failure of either one does not count as an outcome of the race.
    EXPECT_EQ(a.Wait(), 0) << a.Errors();
    EXPECT_EQ(b.Wait(), 0) << b.Errors();
    const Decoded d = DecodeFile(output);
    ASSERT_TRUE(d.complete) << round;
    EXPECT_TRUE(d.info.width == 900 || d.info.width == 600) << d.info.width;
    // Only shared.png is left: neither run left its temporary file, and kPrevious was replaced as
    // a whole.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"shared.png"});
  }
}

TEST_F(CliOutputTest, ASignalInTheMiddleOfARunKeepsThePreviousOutput) {
  const struct {
    int signal;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& s : signals) {
    const std::string folder = MakeFolder(std::string("signal-") + s.name);
    const std::string output = folder + "/big.png";
    WriteBytes(output, kPrevious);
    // Large enough that the run is still computing when its temporary file shows.
    CliProcess p = CliProcess::Start({picture, "--width", "9000", "-o", output, "--force", "--quiet"});
    bool seen = false;
    // Polls every millisecond, up to 60000 times (about a minute), for a .part file, so the signal
    // arrives while the output is being written rather than before the tool has started.
    for (int i = 0; i < 60000 && !seen; ++i) {
      seen = HasTemporaryFile(folder);
      if (!seen) ::usleep(1000);
    }
    ASSERT_TRUE(seen) << "no temporary file appeared";
    ::kill(p.pid, s.signal);
    // 128 plus the signal number is an ordinary exit code, 143 for SIGTERM (15), whereas a kill by
    // the signal would show as 1015 from Wait. The tool must therefore catch the signal, clean up
    // and exit by itself.
    EXPECT_EQ(p.Wait(), 128 + s.signal) << s.name << ": " << p.Errors();
    EXPECT_EQ(p.Errors(), std::string("magnora-cli: stopped by ") + s.name + "; '" + output + "' was left unchanged\n");
    EXPECT_EQ(ReadWholeFile(output), kPrevious) << s.name;
    // The temporary file was removed before the exit, and the earlier output is the only entry.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"big.png"}) << s.name;
  }
}

TEST_F(CliOutputTest, AFileSizeLimitIsAWriteErrorForEveryFormat) {
  const std::string folder = MakeFolder("limit");
  // Five output types, so each encoder's write path meets the limit.
  for (const char* format : {"jpg", "tif", "png", "bmp", "tga"}) {
    const std::string output = folder + "/out." + format;
    WriteBytes(output, kPrevious);
    // The 16384-byte limit applies only in the child; the 1200-pixel-wide result of the noise
    // picture must outgrow it for the write to fail.
    const CliResult r = RunCli({picture, "--width", "1200", "-o", output, "--force"}, 16384);
    EXPECT_EQ(r.status, 1) << format << ": " << r.err;
    // EFBIG in the message means the failing write came back to the tool as an error, which needs
    // SIGXFSZ not to end the process first.
    EXPECT_EQ(r.err, "magnora-cli: Unable to write '" + output + "': " + std::strerror(EFBIG) +
                         ". The previous file was left unchanged.\n");
    EXPECT_EQ(ReadWholeFile(output), kPrevious) << format;
    EXPECT_FALSE(HasTemporaryFile(folder)) << format;
  }
}

TEST_F(CliOutputTest, AFullDiskKeepsThePreviousOutput) {
  // A small file system of the test's own, in a mount namespace of a child shell.
  const std::string folder = MakeFolder("full");
  const std::string mount = MakeFolder("full/disk");
  WriteBytes(folder + "/previous", kPrevious);
  // The tmpfs exists only inside the child's mount namespace, so nothing outside sees it, and it
  // goes away when that shell ends. The files err, status, after and listing are written beside
  // disk, outside the tmpfs, so they survive. The picture's path arrives as $0, so its quotes are
  // handled once by the outer shell. A 1500-pixel-wide BMP cannot fit in 160k.
  const std::string script = "cd '" + folder +
                             "' && unshare -m sh -c '"
                             "mount -t tmpfs -o size=160k tmpfs disk 2>/dev/null || exit 77; "
                             "cp previous disk/out.bmp; " +
                             kCli +
                             " \"$0\" --width 1500 -o disk/out.bmp --force 2>err; echo $? >status; "
                             "cp disk/out.bmp after; ls -A disk >listing' '" +
                             picture + "' 2>/dev/null";
  const int raw = std::system(script.c_str());
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (unshare -m and mount are not permitted)";
  // The tool's own exit status, saved by echo inside the namespace.
  EXPECT_EQ(ReadText(folder + "/status"), "1\n");
  EXPECT_EQ(ReadText(folder + "/err"), "magnora-cli: Unable to write '" + folder + "/disk/out.bmp': " +
                                           std::strerror(ENOSPC) + ". The previous file was left unchanged.\n");
  EXPECT_EQ(ReadWholeFile(folder + "/after"), kPrevious);
  // Only out.bmp is on the tmpfs, so the full disk did not leave a temporary file behind.
  EXPECT_EQ(ReadText(folder + "/listing"), "out.bmp\n");
}

TEST_F(CliOutputTest, ASecondInputWithTheSameOutputIsRefusedAndTheOthersGoOn) {
  const std::string a = MakeFolder("same-a"), b = MakeFolder("same-b");
  // Two inputs named photo.png in different folders both map to photo-Resized.png in out; the
  // third input shows that the rest of the batch still runs.
  const std::string first = PictureFile("same-a/photo.png", 40, 30);
  const std::string second = PictureFile("same-b/photo.png", 20, 10);
  const std::string third = PictureFile("same-b/other.png", 16, 12);
  const std::string out = TempPath("same-out");
  for (bool force : {false, true}) {
    std::vector<std::string> args{first, second, third, "--output-dir", out, "--quiet"};
    if (force) args.push_back("--force");
    // The second time the first input's output exists: only --force lets it be replaced.
    const CliResult r = RunCli(args);
    // Status 1 even though two of the three inputs succeed.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "'" + second + "' would be written to '" + out + "/photo-Resized.png'")) << r.err;
    // Width 40 comes from the first input; in both passes the second input is refused rather than
    // overwriting it.
    EXPECT_EQ(DecodeFile(out + "/photo-Resized.png").info.width, 40u);
    EXPECT_TRUE(DecodeFile(out + "/other-Resized.png").complete);
  }
  // The clash left no third file and no temporary file.
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"other-Resized.png", "photo-Resized.png"}));
}

}  // namespace

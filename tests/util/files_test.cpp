// Memory files, disk files and the file helpers: growth over the caller's memory, Create
// emptying a file, the map count, and bad paths and reads past the end answering null or short
// counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spyfile.h"
#include "support/testenv.h"
#include "util/memfile.h"
#include "util/replacefile.h"
#include "util/wxduzfile.h"

namespace {

std::string TempPath(const std::string& name) {
  return TestTempRoot() + "/" + name;
}

void WriteRaw(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the process has a mapping of path, from the kernel's own list.
bool IsMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
  }
  return false;
}

TEST(MemFileTest, GrowthLeavesTheCallersBlockBehind) {
  char block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  MemFile* file = new MemFile(block, 8);
  EXPECT_EQ(file->GetOpenMode(), FileModeReadWrite);
  EXPECT_EQ(file->Buffered(0), file);
  EXPECT_EQ(MapFile(file), reinterpret_cast<uint8_t*>(block));
  UnmapFile(file);

  // Within the size it was made with, writes land in the caller's block.
  file->Seek(2, SeekStart);
  ASSERT_EQ(file->Write("XY", 2), 2u);
  EXPECT_EQ(std::string(block, 8), "abXYefgh");

  // The first growth copies into a block of the file's own ...
  file->Seek(6, SeekStart);
  ASSERT_EQ(file->Write("1234", 4), 4u);
  EXPECT_EQ(file->GetSize(), 10);
  EXPECT_EQ(std::string(block, 8), "abXYefgh");
  const uint8_t* own = file->Map();
  ASSERT_NE(own, reinterpret_cast<uint8_t*>(block));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(own), 10), "abXYef1234");
  // ... and later writes leave the caller's block alone.
  file->Seek(0, SeekStart);
  ASSERT_EQ(file->Write("Z", 1), 1u);
  EXPECT_EQ(block[0], 'a');
  EXPECT_EQ(file->Map()[0], 'Z');
  CloseFile(file);  // frees its own block, never the caller's
  EXPECT_EQ(std::string(block, 8), "abXYefgh");
}

TEST(MemFileTest, ManySmallWritesKeepEveryByte) {
  const std::vector<uint8_t> content = PatternBytes(50000);
  MemFile file;
  EXPECT_EQ(file.GetOpenMode(), FileModeCreate);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.Map(), nullptr);
  // Uneven pieces cross every doubling of the capacity from 4096 up.
  size_t done = 0;
  for (uint32_t piece = 1; done < content.size(); piece = piece % 997 + 1) {
    const uint32_t n = uint32_t(std::min<size_t>(piece, content.size() - done));
    ASSERT_EQ(WriteByte(&file, content[done]), 1u);
    ASSERT_EQ(file.Write(content.data() + done + 1, n - 1), n - 1);
    done += n;
  }
  ASSERT_EQ(file.GetSize(), int64_t(content.size()));
  EXPECT_EQ(0, std::memcmp(file.GetData(), content.data(), content.size()));
}

TEST(MemFileTest, ReadSeekAndTruncateStayInsideTheContent) {
  MemFile file;
  file.Write("0123456789", 10);
  char buf[16] = {};
  struct Case {
    int64_t offset;
    int origin;
    int64_t position;
    uint32_t readable;  // of 16 asked
  } cases[] = {
      {3, SeekStart, 3, 7},
      {-4, SeekEnd, 6, 4},
      {50, SeekStart, 10, 0},
      {-50, SeekCurrent, 0, 10},
      {INT64_MAX, SeekCurrent, 10, 0},
      {INT64_MIN, SeekEnd, 0, 10},
  };
  for (const Case& c : cases) {
    if (c.origin == SeekCurrent) file.Seek(5, SeekStart);
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.position) << c.offset;
    EXPECT_EQ(file.Read(buf, 16), c.readable) << c.offset;
    EXPECT_EQ(0, std::memcmp(buf, "0123456789" + c.position, c.readable));
  }
  file.Seek(4, SeekStart);
  EXPECT_EQ(file.Seek(1, 9), 4) << "an unknown origin leaves the position";
  EXPECT_FALSE(SeekExact(&file, 11, SeekStart));
  EXPECT_TRUE(IsEof(&file));
  EXPECT_TRUE(SeekExact(&file, -3, SeekCurrent));
  EXPECT_EQ(file.Tell(), 7);

  // Writing in the middle overwrites; Truncate drops everything after the position.
  file.Seek(2, SeekStart);
  file.Write("ab", 2);
  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.GetSize(), 4);
  file.Seek(0, SeekStart);
  EXPECT_EQ(file.Read(buf, 16), 4u);
  EXPECT_EQ(std::string(buf, 4), "01ab");
}

TEST(FileHelpersTest, ReadInt32IsLittleEndianAndZeroFillsAtTheEnd) {
  uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD};
  MemFile file(bytes, sizeof bytes);
  EXPECT_EQ(ReadInt32(&file), 0x12345678);
  EXPECT_EQ(ReadInt32(&file), -2);
  EXPECT_EQ(ReadInt32(&file), 0xCDAB);
  EXPECT_EQ(ReadInt32(&file), 0);
  EXPECT_TRUE(IsEof(&file));
}

TEST(FileHelpersTest, MapCountPairsMapAndUnmap) {
  SpyLog log;
  SpyFile* file = new SpyFile({1, 2, 3}, &log);
  UnmapFile(file);  // nothing mapped: nothing happens
  EXPECT_EQ(log.unmaps, 0);
  EXPECT_EQ(file->GetMapCount(), 0);

  EXPECT_EQ(MapFile(file), file->data.data());
  EXPECT_EQ(MapFile(file), file->data.data());
  EXPECT_EQ(file->GetMapCount(), 2);
  UnmapFile(file);
  EXPECT_EQ(log.unmaps, 0) << "the second mapping still holds the block";
  UnmapFile(file);
  EXPECT_EQ(log.unmaps, 1);
  UnmapFile(file);
  EXPECT_EQ(log.unmaps, 1);

  // CloseFile releases a mapping still counted, once, before it ends the file.
  MapFile(file);
  MapFile(file);
  CloseFile(file);
  EXPECT_EQ(log.unmaps, 2);
  EXPECT_TRUE(log.destroyed);
  CloseFile(nullptr);
}

class DiskFileTest : public ::testing::Test {
protected:
  wxDuzFileSys fs;
};

TEST_F(DiskFileTest, CreateEmptiesAnExistingFileAndIsWriteOnly) {
  const std::string path = TempPath("create.bin");
  WriteRaw(path, std::string(5000, 'x'));
  const mode_t oldMask = umask(022);
  DuzFile* file = fs.Create(path.c_str(), 0x4B6F7264, 0x4A504547);
  umask(oldMask);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetOpenMode(), FileModeCreate);
  EXPECT_EQ(file->GetName(), path.c_str());
  auto* disk = dynamic_cast<wxDuzFile*>(file);
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->WasCreated());
  EXPECT_EQ(disk->GetCreatorCode(), 0x4B6F7264u);
  EXPECT_EQ(disk->GetTypeCode(), 0x4A504547u);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(ReadRaw(path), "");

  // Write only: reading and mapping fail, with short counts and null.
  ASSERT_EQ(file->Write("hello", 5), 5u);
  char buf[8];
  file->Seek(0, SeekStart);
  EXPECT_EQ(file->Read(buf, 5), 0u);
  EXPECT_EQ(MapFile(file), nullptr);
  EXPECT_EQ(file->GetMapCount(), 1);
  CloseFile(file);
  EXPECT_EQ(ReadRaw(path), "hello");

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 before the umask";

  // A file created anew (not just emptied) gets the same treatment.
  const std::string fresh = TempPath("fresh.bin");
  DuzFile* made = fs.Create(fresh.c_str(), 0, 0);
  ASSERT_NE(made, nullptr);
  CloseFile(made);
  EXPECT_EQ(access(fresh.c_str(), F_OK), 0);
}

TEST_F(DiskFileTest, ReadsPastTheEndGiveShortCounts) {
  const std::string path = TempPath("read.bin");
  WriteRaw(path, "0123456789");
  DuzFile* file = fs.OpenRead(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetOpenMode(), FileModeRead);
  EXPECT_EQ(file->GetSize(), 10);
  char buf[32];
  file->Seek(7, SeekStart);
  EXPECT_EQ(file->Read(buf, 32), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_TRUE(IsEof(file));
  EXPECT_EQ(file->Read(buf, 32), 0u);
  EXPECT_FALSE(SeekExact(file, -1, SeekStart));
  EXPECT_EQ(file->Tell(), 10) << "a refused move leaves the position";
  EXPECT_TRUE(SeekExact(file, -4, SeekEnd));
  EXPECT_EQ(file->Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "67");
  EXPECT_EQ(WriteByte(file, 'x'), 0u) << "opened read only";
  EXPECT_FALSE(file->Truncate());
  CloseFile(file);
  EXPECT_EQ(ReadRaw(path), "0123456789");
}

TEST_F(DiskFileTest, ReadWriteOverwritesInPlace) {
  const std::string path = TempPath("rw.bin");
  WriteRaw(path, "0123456789");
  DuzFile* file = fs.OpenReadWrite(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetOpenMode(), FileModeReadWrite);
  file->Seek(3, SeekStart);
  EXPECT_EQ(file->Write("ab", 2), 2u);
  EXPECT_FALSE(file->Truncate());
  EXPECT_EQ(file->GetSize(), 10);
  char buf[4];
  EXPECT_EQ(file->Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "5678");
  CloseFile(file);
  EXPECT_EQ(ReadRaw(path), "012ab56789");
}

TEST_F(DiskFileTest, BadPathsAnswerNull) {
  // A file that exists under a name that is not valid UTF-8 still cannot be opened by it.
  const std::string badNames[] = {
      TempPath("bad\xff\xfe.jpg"),
      TempPath("overlong\xc0\xaf.jpg"),
      TempPath("cut\xe2\x82.jpg"),
  };
  for (const std::string& bad : badNames) {
    WriteRaw(bad, "data");
    ASSERT_EQ(access(bad.c_str(), F_OK), 0);
    EXPECT_EQ(fs.OpenRead(bad.c_str()), nullptr) << bad;
    EXPECT_EQ(fs.OpenReadWrite(bad.c_str()), nullptr) << bad;
    EXPECT_EQ(fs.Create(bad.c_str(), 0, 0), nullptr) << bad;
    EXPECT_EQ(ReadRaw(bad), "data") << "Create must not have emptied it";
  }

  const std::string missing = TempPath("missing.jpg");
  EXPECT_EQ(fs.OpenRead(missing.c_str()), nullptr);
  EXPECT_EQ(fs.OpenReadWrite(missing.c_str()), nullptr);
  EXPECT_NE(access(missing.c_str(), F_OK), 0) << "OpenReadWrite must not create";
  EXPECT_EQ(fs.OpenRead(""), nullptr);
  EXPECT_EQ(fs.OpenRead(nullptr), nullptr);
  EXPECT_EQ(fs.Create("", 0, 0), nullptr);
  EXPECT_EQ(fs.OpenRead(TestTempRoot().c_str()), nullptr) << "a directory";
  EXPECT_EQ(fs.Create(TempPath("no/such/dir/x.jpg").c_str(), 0, 0), nullptr);

  // Valid UTF-8 beyond ASCII opens by its bytes, whatever the process locale.
  const std::string accented = TempPath("caf\xc3\xa9 \xe6\x97\xa5.jpg");
  WriteRaw(accented, "abc");
  DuzFile* file = fs.OpenRead(accented.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetName(), accented.c_str());
  EXPECT_EQ(file->GetSize(), 3);
  CloseFile(file);
}

TEST_F(DiskFileTest, MapCountsDecideWhenTheMappingGoes) {
  const std::string path = TempPath("map.bin");
  const std::vector<uint8_t> content = PatternBytes(10000);
  WriteRaw(path, std::string(content.begin(), content.end()));
  DuzFile* file = fs.OpenRead(path.c_str());
  ASSERT_NE(file, nullptr);

  const uint8_t* a = MapFile(file);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(0, std::memcmp(a, content.data(), content.size()));
  EXPECT_EQ(MapFile(file), a) << "mapped once, the same block again";
  EXPECT_TRUE(IsMapped(path));
  UnmapFile(file);
  EXPECT_TRUE(IsMapped(path)) << "one mapping call is still outstanding";
  UnmapFile(file);
  EXPECT_FALSE(IsMapped(path));

  // CloseFile on a file still mapped releases the mapping.
  MapFile(file);
  MapFile(file);
  EXPECT_TRUE(IsMapped(path));
  CloseFile(file);
  EXPECT_FALSE(IsMapped(path));

  // Through a buffered view the inner disk file is mapped and released with it.
  DuzFile* view = fs.OpenRead(path.c_str())->Buffered(0);
  const uint8_t* b = MapFile(view);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(0, std::memcmp(b, content.data(), content.size()));
  CloseFile(view);
  EXPECT_FALSE(IsMapped(path));
}

TEST_F(DiskFileTest, FilesThatCannotBeMappedAnswerNull) {
  const std::string empty = TempPath("empty.bin");
  WriteRaw(empty, "");
  DuzFile* file = fs.OpenRead(empty.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(MapFile(file), nullptr);
  CloseFile(file);

  // 2 GiB, sparse: too large for one 32-bit mapping.
  const std::string huge = TempPath("huge.bin");
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const bool sized = ftruncate(fd, off_t(1) << 31) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "no sparse file of 2 GiB here";
  file = fs.OpenRead(huge.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), int64_t(1) << 31);
  EXPECT_EQ(MapFile(file), nullptr);
  CloseFile(file);
  unlink(huge.c_str());
}

}  // namespace

namespace {
int g_writebackStarts = 0;
void CountedWriteback(int) {
  ++g_writebackStarts;
}
}  // namespace

// A replacement sends its pages to the disk as it is written, once per kWritebackBytes, so that
// the flush before the rename has little left to do; the file it commits holds every byte.
TEST(FileReplacementTest, LongFilesStartWritebackAsTheyAreWritten) {
  GetReplaceCalls().startWriteback = CountedWriteback;
  const std::string chunk(64 << 10, 'w');
  const struct {
    uint64_t bytes;
    int starts;
  } cases[] = {{1000, 0}, {kWritebackBytes - 1, 0}, {kWritebackBytes * 5 / 2, 2}};
  for (const auto& c : cases) {
    g_writebackStarts = 0;
    const std::string path = TempPath("replaced.bin");
    FileReplacement replacement(path);
    DuzFile* file = replacement.CreateTemporary();
    ASSERT_NE(file, nullptr);
    for (uint64_t left = c.bytes; left > 0;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(left, chunk.size()));
      ASSERT_EQ(file->Write(chunk.data(), n), n);
      left -= n;
    }
    delete file;
    ASSERT_TRUE(replacement.Commit()) << c.bytes;
    EXPECT_EQ(g_writebackStarts, c.starts) << c.bytes;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), c.bytes);
  }
  ResetReplaceCalls();
}

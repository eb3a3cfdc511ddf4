// The destination accessor's writer thread: the encoder gets the same bytes as when rows are
// written on the method's thread; a failing encoder marks the job without ever blocking the
// method; a whole job writes the same file with one thread and with several.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "formats/registry.h"
#include "resize/jobtest.h"
#include "util/parallelrows.h"
#include "util/spyfile.h"

namespace {

// Keeps its bytes when the encoder closes it; writes past `limit` bytes fail.
class CaptureFile : public SpyFile {
public:
  CaptureFile(std::vector<uint8_t>* out, SpyLog* log, int64_t limit)
      : SpyFile({}, log, FileModeCreate), m_out(out), m_limit(limit) {}
  ~CaptureFile() override { *m_out = data; }
  uint32_t Write(const void* src, uint32_t count) override {
    if (pos + int64_t(count) > m_limit) return 0;
    return SpyFile::Write(src, count);
  }

private:
  std::vector<uint8_t>* m_out;
  int64_t m_limit;
};

// A job that only lends the accessor its row object and its failure flag.
class RowJob : public InlineFileJob {
public:
  void SetRow(PixelRow* row) { m_rowBuffer = row; }
};

struct EncodeResult {
  std::vector<uint8_t> bytes;
  bool usedWriter = false;
  bool jobFailed = false;
};

// Encodes the working-format rows (48-bit RGB) as PNG through the accessor with the given
// thread count; the file accepts `limit` bytes.
EncodeResult Encode(const std::vector<std::vector<uint8_t>>& rows, int width, int threads,
                    int64_t limit = int64_t(1) << 40) {
  SetParallelThreadCount(threads);
  EncodeResult result;
  SpyLog log;
  FormatEncoder* encoder = NewEncoderForExtension("png");
  EXPECT_NE(encoder, nullptr);
  ImageInfo info;
  info.width = uint32_t(width);
  info.height = uint32_t(rows.size());
  info.xRes = info.yRes = 72;
  const PixelFormat rgb{uint64_t(PixelBgr24)};
  info.SetPixelFormat(rgb);
  EXPECT_TRUE(OpenEncoder(encoder, new CaptureFile(&result.bytes, &log, limit), info));
  RowJob job;
  job.SetRow(new PixelRow(uint32_t(width), GetEncoderFormat(encoder)));
  {
    ImageAccessorDestEncoder dest(&job, encoder, rgb, nullptr);
    EXPECT_EQ(dest.GetFormat(), PixelFormat(uint64_t(PixelBgr48)));
    // Rows handed over both ways: copied by WritePixels, and made in the accessor's own buffer.
    for (size_t y = 0; y < rows.size(); ++y) {
      if (y % 2 == 0) {
        EXPECT_TRUE(dest.WritePixels(0, int32_t(y), width, rows[y].data(), nullptr));
        continue;
      }
      uint8_t* buffer = dest.GetWriteBuffer(0, int32_t(y), width);
      EXPECT_NE(buffer, nullptr);
      if (!buffer) break;
      std::memcpy(buffer, rows[y].data(), rows[y].size());
      EXPECT_TRUE(dest.CommitWriteBuffer(nullptr));
    }
    EXPECT_EQ(dest.GetRowsReceived(), int32_t(rows.size()));
    result.usedWriter = dest.UsesWriter();
    dest.FinishWrites();
  }
  result.jobFailed = !job.Succeeded();
  if (result.jobFailed) encoder->m_state = FormatBase::Failed;
  DeleteEncoder(encoder);
  SetParallelThreadCount(0);
  return result;
}

std::vector<std::vector<uint8_t>> RandomRows(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> rows(size_t(height), std::vector<uint8_t>(size_t(width) * 6));
  for (auto& row : rows)
    for (auto& b : row) b = uint8_t(rng());
  return rows;
}

class JobWriterTest : public JobTest {};

TEST_F(JobWriterTest, WriterGivesTheEncoderTheSameBytes) {
  // More rows than the queue holds, and an odd width.
  const int width = 37, height = 3 * ImageAccessorDestEncoder::kQueueRows + 5;  // the queue fills
  const auto rows = RandomRows(width, height, 5);
  const EncodeResult direct = Encode(rows, width, 1);
  const EncodeResult queued = Encode(rows, width, 3);
  EXPECT_FALSE(direct.usedWriter);
  EXPECT_TRUE(queued.usedWriter);
  EXPECT_FALSE(direct.jobFailed);
  EXPECT_FALSE(queued.jobFailed);
  ASSERT_GT(direct.bytes.size(), size_t(width * height));
  EXPECT_EQ(queued.bytes, direct.bytes);
}

TEST_F(JobWriterTest, AFailingEncoderMarksTheJobAndNeverBlocksTheMethod) {
  const int width = 64, height = 10 * ImageAccessorDestEncoder::kQueueRows;
  const auto rows = RandomRows(width, height, 9);
  for (int threads : {1, 2}) {
    // The file takes the header and a little more: a later write fails.
    const EncodeResult result = Encode(rows, width, threads, 2000);
    EXPECT_EQ(result.usedWriter, threads > 1);
    EXPECT_TRUE(result.jobFailed) << threads << " threads";
  }
}

// A whole job, JPEG and bottom-up BMP, with one thread and with three: the same file. The
// reduction hands its rows to the writer thread, the enlargement encodes them on the threads
// of its batches.
TEST_F(JobWriterTest, WholeJobWritesTheSameFileWithAndWithoutTheWriter) {
  const std::string source = WriteRgbFile("writer-source.jpg", "jpg", PatternRows(29, 23), 29);
  const int sizes[][2] = {{71, 55}, {13, 10}};
  for (const char* format : {"jpg", "bmp"})
    for (const auto& size : sizes) {
      std::vector<uint8_t> files[2];
      for (int run = 0; run < 2; ++run) {
        SetParallelThreadCount(run == 0 ? 1 : 3);
        const std::string output = TempPath(std::string("writer-") + std::to_string(run) + "." + format);
        auto doc = MakeDocument(source, size[0], size[1], output, format);
        InlineFileJob job;
        SeedDetailRandom(kDetailSeed);
        job.StartJob(doc.get(), nullptr);
        EXPECT_TRUE(job.Succeeded()) << format;
        files[run] = ReadWholeFile(output);
      }
      SetParallelThreadCount(0);
      ASSERT_FALSE(files[0].empty());
      EXPECT_EQ(files[0], files[1]) << format << " " << size[0] << " x " << size[1];
    }
}

}  // namespace

// The buffered view: every access pattern must give exactly the bytes of the file, the buffer
// must follow the reading direction, large reads must bypass it, and a file that delivers less
// than its size must end the read rather than spin.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "spyfile.h"
#include "support/testenv.h"
#include "util/bufferedfile.h"
#include "util/memfile.h"
#include "util/wxduzfile.h"

namespace {

const int64_t kFileSize = 700001;  // several buffers, and not a multiple of one

struct Op {
  int64_t position;
  uint32_t count;
};

std::vector<Op> ForwardSmallSteps() {
  std::vector<Op> ops;
  for (int64_t p = 0; p < kFileSize; p += 1000) ops.push_back({p, 1000});
  return ops;
}

std::vector<Op> BackwardSmallSteps() {
  std::vector<Op> ops;
  for (int64_t p = kFileSize - 4096; p > -4096; p -= 4096) ops.push_back({std::max<int64_t>(p, 0), 4096});
  return ops;
}

std::vector<Op> Mixed() {
  return {
      {kFileSize - 10, 100},  // straddles the end
      {kFileSize, 5},         // at the end
      {12345, 100000},        // larger than 96 KiB: bypasses the buffer
      {kFileSize - 50000, 200000},
      {0, uint32_t(kFileSize)},  // the whole file in one go
      {400000, 1000},            // buffer now starts at 400000 ...
      {390000, 20000},           // ... so this one begins before it and ends inside
      {399999, 2},
      {531071, 3},     // across the buffer's end
      {98304, 98304},  // exactly three quarters of the buffer: still buffered
  };
}

std::vector<Op> Random() {
  const uint32_t sizes[] = {1, 7, 4096, 65536, 98304, 98305, 131072, 140000};
  std::vector<Op> ops;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1664525u + 1013904223u;
    const int64_t p = (x >> 8) % (kFileSize + 1);
    ops.push_back({p, sizes[(x >> 3) % 8]});
  }
  return ops;
}

// Runs ops on the view and compares every answer with the file's own bytes.
void ExpectPatternMatches(DuzFile* view, const std::vector<uint8_t>& content, const std::vector<Op>& ops,
                          const std::string& what) {
  std::vector<uint8_t> got;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    ASSERT_EQ(view->Seek(op.position, SeekStart), op.position) << what << " op " << i;
    const int64_t expected = std::min<int64_t>(op.count, kFileSize - op.position);
    got.assign(op.count, 0xCD);
    ASSERT_EQ(view->Read(got.data(), op.count), uint32_t(expected)) << what << " op " << i;
    ASSERT_EQ(0, std::memcmp(got.data(), content.data() + op.position, expected)) << what << " op " << i;
    ASSERT_EQ(view->Tell(), op.position + expected) << what << " op " << i;
  }
}

TEST(BufferedFileTest, EveryAccessPatternGivesTheFileBytes) {
  const std::vector<uint8_t> content = PatternBytes(kFileSize);
  const std::string path = TestTempRoot() + "/buffered-source.bin";
  {
    DuzFile* out = wxDuzFileSys().Create(path.c_str(), 0, 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->Write(content.data(), uint32_t(content.size())), content.size());
    CloseFile(out);
  }
  const std::pair<const char*, std::vector<Op>> patterns[] = {
      {"forward", ForwardSmallSteps()},
      {"backward", BackwardSmallSteps()},
      {"mixed", Mixed()},
      {"random", Random()},
  };
  for (const auto& [name, ops] : patterns) {
    // Over a disk file, through the default Buffered, ...
    DuzFile* disk = wxDuzFileSys().OpenRead(path.c_str());
    ASSERT_NE(disk, nullptr);
    DuzFile* view = disk->Buffered(4096);
    ASSERT_NE(dynamic_cast<BufferedFile*>(view), nullptr);
    EXPECT_EQ(view->GetSize(), kFileSize);
    ExpectPatternMatches(view, content, ops, std::string("disk ") + name);
    CloseFile(view);

    // ... and over an inner file whose own position we move behind the view's back.
    SpyLog log;
    auto* spy = new SpyFile(content, &log);
    spy->pos = 777;
    BufferedFile* spyView = new BufferedFile(spy);
    EXPECT_EQ(spyView->Tell(), 0);
    ExpectPatternMatches(spyView, content, ops, std::string("spy ") + name);
    CloseFile(spyView);
    EXPECT_TRUE(log.destroyed);
  }
}

// Tells which inner reads each request caused: the position of the request that refilled.
struct Refill {
  int64_t requested;
  SpyLog::Access access;
};

std::vector<Refill> RunAndTrackRefills(const std::vector<Op>& ops) {
  SpyLog log;
  BufferedFile view(new SpyFile(PatternBytes(kFileSize), &log));
  std::vector<Refill> refills;
  std::vector<uint8_t> buf(131072 * 2);
  for (const Op& op : ops) {
    const size_t before = log.reads.size();
    view.Seek(op.position, SeekStart);
    view.Read(buf.data(), op.count);
    for (size_t i = before; i < log.reads.size(); ++i) refills.push_back({op.position, log.reads[i]});
  }
  return refills;
}

TEST(BufferedFileTest, ForwardReaderGetsBuffersStartingAtTheRequestedByte) {
  const std::vector<Refill> refills = RunAndTrackRefills(ForwardSmallSteps());
  // The last buffer cannot reach past the end, so it is moved back to end there.
  const int64_t expected[] = {0, 131072, 262144, 393216, 524288, kFileSize - 131072};
  ASSERT_EQ(refills.size(), 6u);
  for (size_t i = 0; i < refills.size(); ++i) {
    EXPECT_EQ(refills[i].access.offset, expected[i]) << i;
    EXPECT_EQ(refills[i].access.count, 131072u) << i;
  }
}

TEST(BufferedFileTest, BackwardReaderGetsBuffersMostlyBeforeTheRequestedByte) {
  const std::vector<Refill> refills = RunAndTrackRefills(BackwardSmallSteps());
  // Refilling at the requested byte each time would take one read per buffer-full of steps
  // forwards only; walking backwards it would take one read per step.
  EXPECT_LE(refills.size(), 10u);
  ASSERT_GE(refills.size(), 6u);
  for (size_t i = 0; i < refills.size(); ++i) {
    const Refill& r = refills[i];
    EXPECT_LE(r.access.offset, r.requested) << i;
    EXPECT_GT(r.access.offset + r.access.count, r.requested) << i;
    // Once the estimate has settled on "backwards" (and the start is not in the way), four
    // fifths of a buffer lie before the requested byte.
    if (i >= 4 && r.requested > 131072) {
      EXPECT_GE(r.requested - r.access.offset, 100000) << i;
    }
  }
}

TEST(BufferedFileTest, LargeReadsBypassTheBuffer) {
  SpyLog log;
  BufferedFile view(new SpyFile(PatternBytes(kFileSize), &log));
  std::vector<uint8_t> buf(200000);
  view.Seek(5000, SeekStart);
  ASSERT_EQ(view.Read(buf.data(), 98305), 98305u);
  ASSERT_EQ(log.reads.size(), 1u);
  EXPECT_EQ(log.reads[0].offset, 5000);
  EXPECT_EQ(log.reads[0].count, 98305u);

  view.Seek(200000, SeekStart);
  ASSERT_EQ(view.Read(buf.data(), 98304), 98304u);
  ASSERT_EQ(log.reads.size(), 2u);
  EXPECT_EQ(log.reads[1].offset, 200000);
  EXPECT_EQ(log.reads[1].count, 131072u);
  // Served from that buffer without touching the inner file.
  view.Seek(300000, SeekStart);
  ASSERT_EQ(view.Read(buf.data(), 30000), 30000u);
  EXPECT_EQ(log.reads.size(), 2u);
}

TEST(BufferedFileTest, InnerFileShorterThanItsSizeEndsTheRead) {
  const std::vector<uint8_t> content = PatternBytes(300000);
  SpyLog log;
  auto* spy = new SpyFile(content, &log);
  spy->deliverLimit = 150000;  // the tail has gone, the size still claims it
  BufferedFile view(spy);
  ASSERT_EQ(view.GetSize(), 300000);

  struct Case {
    int64_t position;
    uint32_t count;
    uint32_t expected;
  } cases[] = {
      {0, 1000, 1000},         {140000, 20000, 10000},  // the refill comes up short; what arrived is served
      {149990, 50, 10},        {200000, 100, 0},        // nothing left to read
      {100000, 150000, 50000},                          // a direct read comes up short
      {120000, 50000, 30000},
  };
  std::vector<uint8_t> buf(150000);
  for (const Case& c : cases) {
    const size_t before = log.reads.size();
    view.Seek(c.position, SeekStart);
    EXPECT_EQ(view.Read(buf.data(), c.count), c.expected) << c.position;
    EXPECT_EQ(0, std::memcmp(buf.data(), content.data() + c.position, c.expected)) << c.position;
    EXPECT_EQ(view.Tell(), c.position + c.expected);
    EXPECT_LE(log.reads.size() - before, 2u) << "the read must not retry, at " << c.position;
  }

  // A failing inner file answering an error count delivers nothing and breaks nothing.
  SpyLog failLog;
  auto* failing = new SpyFile(content, &failLog);
  failing->failReads = true;
  BufferedFile broken(failing);
  for (uint32_t count : {10u, 120000u}) {
    broken.Seek(0, SeekStart);
    EXPECT_EQ(broken.Read(buf.data(), count), 0u);
    EXPECT_EQ(broken.Tell(), 0);
  }
  EXPECT_EQ(failLog.reads.size(), 2u);
}

TEST(BufferedFileTest, SeekClampsOverTheWholeRange) {
  SpyLog log;
  BufferedFile v(new SpyFile(PatternBytes(1000), &log));
  struct Case {
    int64_t offset;
    int origin;
    int64_t expected;
  } cases[] = {
      {500, SeekStart, 500},       {-5, SeekStart, 0},
      {5000, SeekStart, 1000},     {INT64_MAX, SeekCurrent, 1000},  // no wrap-around
      {INT64_MIN, SeekCurrent, 0}, {-1, SeekEnd, 999},
      {INT64_MAX, SeekEnd, 1000},  {10, 7, 0},  // an unknown origin counts from nothing
  };
  for (const Case& c : cases) EXPECT_EQ(v.Seek(c.offset, c.origin), c.expected) << c.offset << "/" << c.origin;
  v.Seek(100, SeekStart);
  EXPECT_FALSE(SeekExact(&v, 2000, SeekCurrent));
  EXPECT_EQ(v.Tell(), 1000);
  EXPECT_TRUE(IsEof(&v));
  EXPECT_TRUE(SeekExact(&v, -1000, SeekEnd));
  EXPECT_FALSE(v.Truncate());
  EXPECT_EQ(v.GetSize(), 1000);
  EXPECT_TRUE(log.reads.empty()) << "seeking does no I/O";

  // An empty file: every seek lands on 0 and a read answers nothing.
  BufferedFile empty(new MemFile(nullptr, 0));
  uint8_t b[4];
  EXPECT_EQ(empty.Seek(10, SeekStart), 0);
  EXPECT_EQ(empty.Read(b, 4), 0u);
}

TEST(BufferedFileTest, WritesGoThroughAndStaleBufferedBytesAreDropped) {
  std::vector<uint8_t> content = PatternBytes(200000);
  SpyLog log;
  auto* spy = new SpyFile(content, &log);
  BufferedFile view(spy);
  std::vector<uint8_t> buf(1000);
  view.Seek(1000, SeekStart);
  ASSERT_EQ(view.Read(buf.data(), 100), 100u);  // buffer now holds 1000 ...

  const uint8_t patch[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  view.Seek(1050, SeekStart);
  ASSERT_EQ(view.Write(patch, 10), 10u);
  EXPECT_EQ(view.Tell(), 1060);
  std::memcpy(content.data() + 1050, patch, 10);

  view.Seek(1000, SeekStart);
  ASSERT_EQ(view.Read(buf.data(), 100), 100u);
  EXPECT_EQ(0, std::memcmp(buf.data(), content.data() + 1000, 100));

  // Writing past the end grows the view's size.
  view.Seek(0, SeekEnd);
  ASSERT_EQ(view.Write(patch, 10), 10u);
  EXPECT_EQ(view.GetSize(), 200010);
  EXPECT_EQ(spy->data.size(), 200010u);
  view.Seek(199995, SeekStart);
  ASSERT_EQ(view.Read(buf.data(), 100), 15u);
  EXPECT_EQ(0, std::memcmp(buf.data() + 5, patch, 10));

  // A view over a file being created starts empty and reads back what was written.
  BufferedFile fresh(new MemFile());
  EXPECT_EQ(fresh.GetOpenMode(), FileModeCreate);
  EXPECT_EQ(fresh.GetSize(), 0);
  ASSERT_EQ(fresh.Write(patch, 10), 10u);
  fresh.Seek(2, SeekStart);
  ASSERT_EQ(fresh.Read(buf.data(), 100), 8u);
  EXPECT_EQ(0, std::memcmp(buf.data(), patch + 2, 8));
}

TEST(BufferedFileTest, MapRewindsAndMapsTheInnerFile) {
  const std::vector<uint8_t> content = PatternBytes(5000);
  SpyLog log;
  auto* spy = new SpyFile(content, &log);
  BufferedFile* view = new BufferedFile(spy);
  EXPECT_EQ(view->Buffered(0), view);
  std::vector<uint8_t> buf(100);
  view->Seek(3000, SeekStart);
  view->Read(buf.data(), 100);

  const uint8_t* block = MapFile(view);
  ASSERT_EQ(block, spy->data.data());
  EXPECT_EQ(view->Tell(), 0);
  EXPECT_EQ(view->GetBufferFill(), 0u);
  EXPECT_EQ(spy->pos, 0);
  EXPECT_EQ(log.maps, 1);
  // Reading still works after the buffer was dropped.
  ASSERT_EQ(view->Read(buf.data(), 100), 100u);
  EXPECT_EQ(0, std::memcmp(buf.data(), content.data(), 100));

  CloseFile(view);  // unmaps first, then closes the inner file
  EXPECT_EQ(log.unmaps, 1);
  EXPECT_TRUE(log.destroyed);
}

}  // namespace

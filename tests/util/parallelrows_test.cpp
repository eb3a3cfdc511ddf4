// The worker pool that splits row loops across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/duzthread.h"
#include "util/parallelrows.h"

namespace {

// Restores the default thread count after each test.
class ParallelRowsTest : public ::testing::Test {
protected:
  void TearDown() override { SetParallelThreadCount(0); }
};

// Every index is visited exactly once, for thread counts from the plain path up to more threads
// than chunks, and for ranges smaller and larger than the grain.
TEST_F(ParallelRowsTest, VisitsEveryIndexOnce) {
  for (int threads : {1, 2, 3, 8}) {
    SetParallelThreadCount(threads);
    for (int count : {1, 2, 7, 31, 1000}) {
      for (int grain : {1, 4, 64}) {
        std::vector<std::atomic<int>> visits(static_cast<size_t>(count));
        ParallelRows(
            count,
            [&](int begin, int end) {
              ASSERT_LE(0, begin);
              ASSERT_LT(begin, end);
              ASSERT_LE(end, count);
              ASSERT_TRUE(end - begin >= grain || end == count);
              for (int i = begin; i < end; ++i) visits[size_t(i)].fetch_add(1);
            },
            grain);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(1, visits[size_t(i)].load())
              << threads << " threads, " << count << " rows, grain " << grain << ", index " << i;
      }
    }
  }
}

TEST_F(ParallelRowsTest, EmptyAndNegativeRangesCallNothing) {
  SetParallelThreadCount(4);
  int calls = 0;
  ParallelRows(0, [&](int, int) { ++calls; });
  ParallelRows(-5, [&](int, int) { ++calls; });
  EXPECT_EQ(0, calls);
}

// One thread is the plain path: a single call with the whole range on the calling thread.
TEST_F(ParallelRowsTest, OneThreadIsOneCallOnTheCaller) {
  SetParallelThreadCount(1);
  std::vector<std::pair<int, int>> calls;
  std::thread::id caller = std::this_thread::get_id();
  ParallelRowsSlots(500, [&](int begin, int end, int slot) {
    EXPECT_EQ(caller, std::this_thread::get_id());
    EXPECT_EQ(0, slot);
    calls.emplace_back(begin, end);
  });
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(std::make_pair(0, 500), calls[0]);
}

// Slots stay below the slot count and are never shared by two bodies running at once, so a
// per-slot scratch buffer is safe.
TEST_F(ParallelRowsTest, SlotsAreExclusive) {
  SetParallelThreadCount(3);
  const int slots = ParallelSlotCount();
  ASSERT_EQ(3, slots);
  std::vector<std::atomic<int>> inUse(static_cast<size_t>(slots));
  std::atomic<int> clashes{0};
  std::mutex seenLock;
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    ParallelRowsSlots(240, [&](int begin, int end, int slot) {
      ASSERT_GE(slot, 0);
      ASSERT_LT(slot, slots);
      if (inUse[size_t(slot)].fetch_add(1) != 0) ++clashes;
      volatile uint64_t sink = 0;
      for (int i = begin; i < end; ++i)
        for (int k = 0; k < 2000; ++k) sink = sink + uint64_t(i * k);
      {
        std::lock_guard<std::mutex> guard(seenLock);
        threads.insert(std::this_thread::get_id());
      }
      inUse[size_t(slot)].fetch_sub(1);
    });
  }
  EXPECT_EQ(0, clashes.load());
  EXPECT_LE(threads.size(), size_t(slots));
  // The pool's workers enabled the program's locks before they started.
  EXPECT_TRUE(IsThreadingEnabled());
}

// A nested call runs inline on the thread of the body around it, with that body's slot.
TEST_F(ParallelRowsTest, NestedCallRunsInline) {
  SetParallelThreadCount(2);
  std::atomic<int> total{0};
  std::atomic<int> mismatches{0};
  ParallelRowsSlots(16, [&](int begin, int end, int slot) {
    std::thread::id outer = std::this_thread::get_id();
    for (int i = begin; i < end; ++i) {
      int calls = 0;
      ParallelRowsSlots(10, [&](int b, int e, int innerSlot) {
        ++calls;
        if (innerSlot != slot || std::this_thread::get_id() != outer || b != 0 || e != 10) ++mismatches;
        total += e - b;
      });
      if (calls != 1) ++mismatches;
    }
  });
  EXPECT_EQ(0, mismatches.load());
  EXPECT_EQ(160, total.load());
}

// The first exception of a body reaches the caller; the pool keeps working afterwards.
TEST_F(ParallelRowsTest, ExceptionReachesTheCaller) {
  for (int threads : {1, 2, 4}) {
    SetParallelThreadCount(threads);
    EXPECT_THROW(ParallelRows(100,
                              [](int begin, int end) {
                                if (begin <= 37 && 37 < end) throw std::runtime_error("row 37");
                              }),
                 std::runtime_error);
    std::atomic<int> sum{0};
    ParallelRows(100, [&](int begin, int end) {
      for (int i = begin; i < end; ++i) sum += i;
    });
    EXPECT_EQ(4950, sum.load());
  }
}

// Two threads calling at once both get every index done: one is served by the pool, the other
// runs alone or after it.
TEST_F(ParallelRowsTest, ConcurrentCallersBothComplete) {
  SetParallelThreadCount(2);
  std::vector<std::atomic<int>> a(3000), b(3000);
  auto fill = [](std::vector<std::atomic<int>>& visits) {
    for (int round = 0; round < 20; ++round)
      ParallelRows(int(visits.size()), [&](int begin, int end) {
        for (int i = begin; i < end; ++i) visits[size_t(i)].fetch_add(1);
      });
  };
  std::thread other([&] { fill(b); });
  fill(a);
  other.join();
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(20, a[i].load());
    ASSERT_EQ(20, b[i].load());
  }
}

TEST_F(ParallelRowsTest, ThreadCountSetting) {
  int byDefault = GetParallelThreadCount();
  EXPECT_GE(byDefault, 1);
  SetParallelThreadCount(5);
  EXPECT_EQ(5, GetParallelThreadCount());
  EXPECT_EQ(5, ParallelSlotCount());
  SetParallelThreadCount(0);
  EXPECT_EQ(byDefault, GetParallelThreadCount());
  SetParallelThreadCount(-3);
  EXPECT_EQ(byDefault, GetParallelThreadCount());
}

}  // namespace

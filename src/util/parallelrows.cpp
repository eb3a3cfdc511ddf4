#include "util/parallelrows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "util/duzthread.h"

namespace {

using SlotBody = std::function<void(int begin, int end, int slot)>;

std::atomic<int> g_threadCount{0};  // 0: not fixed, use the default

int DefaultThreadCount() {
  static const int count = [] {
    if (const char* text = std::getenv("MAGNORA_THREADS")) {
      char* end = nullptr;
      long value = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && value >= 1) return int(std::min(value, 256L));
    }
    unsigned cores = std::thread::hardware_concurrency();
    return cores ? int(std::min(cores, 256u)) : 1;
  }();
  return count;
}

// True on a thread while it runs a body of the pool; a nested call then runs inline with the
// slot of the body around it, so that two nested calls never share a slot.
thread_local bool t_inBody = false;
thread_local int t_slot = 0;

class Pool {
public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }

  // Runs the chunks with up to `threads` threads (the caller included). Answers false when the
  // pool serves another caller; nothing has run then.
  bool Run(int count, int chunk, int threads, const SlotBody& body) {
    std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    int chunks = (count + chunk - 1) / chunk;
    int helpers = std::min(threads, chunks) - 1;
    helpers = Grow(helpers);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_body = &body;
      m_count = count;
      m_chunk = chunk;
      m_chunks = chunks;
      m_next.store(0, std::memory_order_relaxed);
      m_failed.store(false, std::memory_order_relaxed);
      m_error = nullptr;
      m_wanted = helpers;
      m_open = true;
      ++m_generation;
    }
    if (helpers > 0) m_wake.notify_all();
    Work(0);
    std::exception_ptr error;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      // Every chunk is taken. A helper that has not come in yet (its core busy with another
      // thread) finds the job closed and is not waited for; only the helpers still at a chunk are.
      m_open = false;
      m_done.wait(guard, [this] { return m_working == 0; });
      m_body = nullptr;
      error = m_error;
      m_error = nullptr;
    }
    if (error) std::rethrow_exception(error);
    return true;
  }

private:
  // Makes sure at least `wanted` workers exist; answers how many do (fewer when the system
  // refuses a thread).
  int Grow(int wanted) {
    if (int(m_threads.size()) >= wanted) return wanted;
    EnableThreading();
    while (int(m_threads.size()) < wanted) {
      int index = int(m_threads.size());
      try {
        m_threads.emplace_back([this, index] { WorkerLoop(index); });
      } catch (...) {
        break;
      }
    }
    return std::min(wanted, int(m_threads.size()));
  }

  void WorkerLoop(int index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      m_wake.wait(guard, [&] { return m_stop || m_generation != seen; });
      if (m_stop) return;
      seen = m_generation;
      if (index >= m_wanted || !m_open) continue;
      ++m_working;
      guard.unlock();
      Work(index + 1);
      guard.lock();
      if (--m_working == 0) m_done.notify_all();
    }
  }

  // Takes chunks until none is left or a body has failed.
  void Work(int slot) {
    t_inBody = true;
    t_slot = slot;
    for (;;) {
      if (m_failed.load(std::memory_order_relaxed)) break;
      int index = m_next.fetch_add(1, std::memory_order_relaxed);
      if (index >= m_chunks) break;
      int begin = index * m_chunk;
      int end = std::min(m_count, begin + m_chunk);
      try {
        (*m_body)(begin, end, slot);
      } catch (...) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_error) m_error = std::current_exception();
        m_failed.store(true, std::memory_order_relaxed);
      }
    }
    t_inBody = false;
    t_slot = 0;
  }

  std::mutex m_busy;  // held by the caller being served
  std::mutex m_lock;  // guards the job description and the counters below
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::vector<std::thread> m_threads;
  const SlotBody* m_body = nullptr;
  int m_count = 0;
  int m_chunk = 1;
  int m_chunks = 0;
  int m_wanted = 0;
  bool m_open = false;  // the job takes helpers: its caller has not yet finished its own chunks
  int m_working = 0;    // helpers inside the job
  uint64_t m_generation = 0;
  bool m_stop = false;
  std::atomic<int> m_next{0};
  std::atomic<bool> m_failed{false};
  std::exception_ptr m_error;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

int GetParallelThreadCount() {
  int count = g_threadCount.load(std::memory_order_relaxed);
  return count >= 1 ? count : DefaultThreadCount();
}

void SetParallelThreadCount(int count) {
  g_threadCount.store(count >= 1 ? std::min(count, 256) : 0, std::memory_order_relaxed);
}

int ParallelSlotCount() {
  return GetParallelThreadCount();
}

void ParallelRowsSlots(int count, const SlotBody& body, int grain) {
  if (count <= 0) return;
  grain = std::max(grain, 1);
  int threads = GetParallelThreadCount();
  if (t_inBody) {
    body(0, count, t_slot);  // nested: stays on this thread and its slot
    return;
  }
  if (threads <= 1 || count <= grain) {
    body(0, count, 0);  // the plain path: exactly one call on this thread
    return;
  }
  // A few chunks per thread even out uneven rows and a core that is busy with something else.
  int chunk = std::max(grain, (count + threads * 4 - 1) / (threads * 4));
  if (!ThePool().Run(count, chunk, threads, body)) body(0, count, 0);  // pool busy elsewhere
}

void ParallelRows(int count, const std::function<void(int begin, int end)>& body, int grain) {
  ParallelRowsSlots(
      count, [&body](int begin, int end, int) { body(begin, end); }, grain);
}

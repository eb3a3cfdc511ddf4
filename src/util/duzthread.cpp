#include "util/duzthread.h"

#include <condition_variable>
#include <mutex>

#include <wx/thread.h>
#include <wx/utils.h>

// The toolkit thread that runs a DuzThread's Entry; joinable, so the owner waits for its end.
class ThreadImpl : public wxThread {
public:
  explicit ThreadImpl(DuzThread* owner) : wxThread(wxTHREAD_JOINABLE), m_owner(owner) {}

  // Blocks until the thread has come through the toolkit's start-up and is about to run Entry.
  void WaitUntilRunning() {
    std::unique_lock<std::mutex> hold(m_startLock);
    m_startChanged.wait(hold, [this] { return m_running; });
  }

protected:
  ExitCode Entry() override {
    {
      std::lock_guard<std::mutex> hold(m_startLock);
      m_running = true;
    }
    m_startChanged.notify_all();
    m_owner->Entry();
    return 0;
  }

private:
  DuzThread* m_owner;
  std::mutex m_startLock;
  std::condition_variable m_startChanged;
  bool m_running = false;
};

namespace {

// Process-wide threading state. All of it is constant-initialised, so that static locks in
// any translation unit may register themselves during static initialisation.
std::atomic<bool> g_enabled{false};
DuzThreadLock* g_first = nullptr;
DuzThreadLock* g_last = nullptr;
DuzThreadLock* g_listLock = nullptr;

const int kLevelPriority[6] = {0, 10, 25, 50, 75, 100};

}  // namespace

DuzThreadLock g_registerLock("m_registerLock");

// --- DuzThread ------------------------------------------------------------------------------

DuzThread::DuzThread() = default;

DuzThread::~DuzThread() {
  Wait();
  delete m_thread;
}

int DuzThread::PriorityForLevel(int level) {
  return (level >= 0 && level <= 5) ? kLevelPriority[level] : -1;
}

int DuzThread::Start(int level) {
  if (m_thread) return wxTHREAD_RUNNING;  // a thread is started once
  m_level = level;
  EnableThreading();
  m_thread = new ThreadImpl(this);
  wxThreadError error = m_thread->Create();
  if (error != wxTHREAD_NO_ERROR) {
    delete m_thread;
    m_thread = nullptr;
    return error;
  }
  SetPriority(level);
  error = m_thread->Run();
  if (error != wxTHREAD_NO_ERROR) return error;
  m_ran = true;
  // The toolkit's thread start-up makes its per-thread information on first use, under a lock
  // it creates then (a function-local static inside the library). Waiting here orders each
  // thread's start-up before the next thread exists, so that lock is never made by one new
  // thread while another takes it; inside the uninstrumented library ThreadSanitizer cannot
  // see the C++ runtime's guard that would order them, and reported a race.
  m_thread->WaitUntilRunning();
  return error;
}

void DuzThread::SetPriority(int level) {
  int priority = PriorityForLevel(level);
  if (!m_thread || m_ran || priority < 0) return;
  m_thread->SetPriority(unsigned(priority));
}

int DuzThread::GetToolkitPriority() const {
  return m_thread ? int(m_thread->GetPriority()) : -1;
}

bool DuzThread::TestDestroy() {
  // Only the thread itself may ask; from anywhere else there is nothing to answer.
  if (!m_thread || wxThread::This() != m_thread) return false;
  m_haltedInPause = m_thread->IsPaused();
  const bool destroy = m_thread->TestDestroy();
  m_haltedInPause = false;
  return destroy;
}

void DuzThread::Pause() {
  if (m_ran && m_thread->IsRunning()) m_thread->Pause();
}

void DuzThread::Resume() {
  if (m_ran && m_thread->IsPaused()) m_thread->Resume();
}

bool DuzThread::IsPaused() const {
  return m_ran && m_thread->IsPaused();
}

bool DuzThread::IsRunning() const {
  return m_ran && m_thread->IsRunning();
}

void DuzThread::Wait() {
  if (!m_thread || m_joined) return;
  if (m_ran) {
    Resume();
    m_thread->Wait();
  } else {
    // Created but never run (Run failed): Delete wakes it so that it ends without Entry.
    m_thread->Delete();
  }
  m_joined = true;
}

void DuzThread::Sleep(unsigned long milliseconds) {
  wxMilliSleep(milliseconds);
}

bool DuzThread::IsMainThread() {
  return wxThread::IsMain();
}

// --- DuzThreadLock --------------------------------------------------------------------------

DuzThreadLock::DuzThreadLock(const char*) {
  if (g_enabled.load(std::memory_order_acquire)) {
    m_mutex = new wxMutex(wxMUTEX_RECURSIVE);
    return;
  }
  // Single-threaded so far: join the registry, which hands out mutexes once threading starts.
  m_prev = g_last;
  if (g_last)
    g_last->m_next = this;
  else
    g_first = this;
  g_last = this;
  m_registered = true;
}

DuzThreadLock::~DuzThreadLock() {
  if (m_registered) {
    DuzThreadLock* guard = g_listLock;
    if (guard) guard->Lock(__LINE__, __FILE__);
    if (m_prev)
      m_prev->m_next = m_next;
    else
      g_first = m_next;
    if (m_next)
      m_next->m_prev = m_prev;
    else
      g_last = m_prev;
    if (guard) guard->Unlock();
  }
  DropMutex();
}

bool DuzThreadLock::Lock(int, const char*) {
  // A thread that has to wait is counted while it waits (Waiting).
  if (m_mutex && m_mutex->TryLock() != wxMUTEX_NO_ERROR) {
    ++m_waiting;
    m_mutex->Lock();
    --m_waiting;
  }
  m_depth.store(m_depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}

void DuzThreadLock::Unlock() {
  int depth = m_depth.load(std::memory_order_relaxed);
  if (depth <= 0) return;  // not held: an unbalanced unlock is ignored
  m_depth.store(depth - 1, std::memory_order_relaxed);
  if (m_mutex) m_mutex->Unlock();
}

void DuzThreadLock::MakeMutex() {
  if (m_mutex) return;
  m_mutex = new wxMutex(wxMUTEX_RECURSIVE);
  // Threading starts on the only thread there is; whatever depth this lock is held at belongs
  // to that thread, which keeps holding it under the new mutex.
  for (int i = m_depth.load(std::memory_order_relaxed); i > 0; --i) m_mutex->Lock();
}

void DuzThreadLock::DropMutex() {
  if (!m_mutex) return;
  for (int i = m_depth.load(std::memory_order_relaxed); i > 0; --i) m_mutex->Unlock();
  delete m_mutex;
  m_mutex = nullptr;
}

void EnableThreading() {
  if (g_enabled.load(std::memory_order_acquire)) return;
  g_enabled.store(true, std::memory_order_release);
  g_listLock = new DuzThreadLock("DuzThreadLock::listProtection");
  // No other thread exists yet, so the registry is walked without its lock.
  for (DuzThreadLock* lock = g_first; lock; lock = lock->m_next) lock->MakeMutex();
}

void DisableThreading() {
  if (!g_enabled.load(std::memory_order_acquire)) return;
  g_enabled.store(false, std::memory_order_release);
  for (DuzThreadLock* lock = g_first; lock; lock = lock->m_next) lock->DropMutex();
  delete g_listLock;
  g_listLock = nullptr;
}

bool IsThreadingEnabled() {
  return g_enabled.load(std::memory_order_acquire);
}

// Worker threads and named recursive locks.
//
// DuzThread runs its Entry on a joinable toolkit thread. Owners stop a thread through their own
// abort flags (read by Entry under their locks) and then destroy it; destruction waits for the
// end. A derived class whose Entry uses its own members must call Wait() first thing in its
// destructor, so that those members outlive the running Entry.
//
// DuzThreadLock has no mutex until threading is enabled by the first Start: before that the
// program is single-threaded and every lock operation is a null test. Locks may therefore be
// static objects constructed during static initialisation.
#pragma once

#include <atomic>

class ThreadImpl;
class wxMutex;

class DuzThread {
public:
  DuzThread();
  DuzThread(const DuzThread&) = delete;
  DuzThread& operator=(const DuzThread&) = delete;
  // Waits until a started thread has ended, then releases it.
  virtual ~DuzThread();
  // The thread's body.
  virtual void Entry() = 0;

  // Stores the level (0 ... 5), enables threading, creates the joinable thread, applies the
  // level and runs it, returning once the thread is about to enter Entry. Answers 0 on success,
  // otherwise the toolkit's error (Entry then never runs). A thread is started once.
  int Start(int level = 3);
  // Applies a priority level between creation and run only; levels outside 0 ... 5 are ignored.
  void SetPriority(int level);
  // For Entry: whether the thread was asked to end. A paused thread halts in here until Resume.
  bool TestDestroy();
  // From another thread: a pause takes effect at the thread's next TestDestroy.
  void Pause();
  void Resume();
  bool IsPaused() const;
  // Whether the thread has reached its pause point: it is inside TestDestroy with a pause
  // pending, and does nothing more until Resume.
  bool IsHaltedInPause() const { return m_haltedInPause.load(); }
  // True while the thread exists and runs (false before Start and after Entry returned).
  bool IsRunning() const;
  // Blocks until Entry has returned (at once when never started); a paused thread is resumed
  // first, since it could never end otherwise. Safe to call repeatedly.
  void Wait();

  int GetPriorityLevel() const { return m_level; }
  // The toolkit priority (0 ... 100) of the thread, or -1 before Start.
  int GetToolkitPriority() const;
  // The toolkit priority for a level, or -1 for a level outside 0 ... 5.
  static int PriorityForLevel(int level);

  static void Sleep(unsigned long milliseconds);
  // The calling thread is the GUI thread (true while the toolkit has not recorded one).
  static bool IsMainThread();

private:
  friend class ThreadImpl;
  int m_level = 3;
  ThreadImpl* m_thread = nullptr;
  bool m_ran = false;
  std::atomic<bool> m_haltedInPause{false};
  bool m_joined = false;
};

class DuzThreadLock {
public:
  // The name labels the lock for readers of the code; it is not stored.
  explicit DuzThreadLock(const char* name);
  DuzThreadLock(const DuzThreadLock&) = delete;
  DuzThreadLock& operator=(const DuzThreadLock&) = delete;
  virtual ~DuzThreadLock();

  // Recursive: the holder may lock again and unlocks as often. Line and file name the caller's
  // place for diagnostics only. Always answers true.
  bool Lock(int line = -1, const char* file = "unknown");
  void Unlock();
  // Whether the lock has a mutex (threading enabled when it was made, or since).
  bool HasMutex() const { return m_mutex != nullptr; }
  // How many threads are blocked in Lock, waiting for another to unlock.
  int Waiting() const { return m_waiting.load(); }

private:
  friend void EnableThreading();
  friend void DisableThreading();
  void MakeMutex();
  void DropMutex();

  wxMutex* m_mutex = nullptr;
  std::atomic<int> m_waiting{0};
  DuzThreadLock* m_next = nullptr;
  DuzThreadLock* m_prev = nullptr;
  bool m_registered = false;
  // How deep the holder has locked; lets a lock held on the GUI thread while threading is
  // enabled (or disabled) keep its state across the change of mutex.
  // Only the holder changes it; atomic so that a stray Unlock from elsewhere reads it safely.
  std::atomic<int> m_depth{0};
};

// Holds a lock for the lifetime of a scope.
class DuzThreadLocker {
public:
  explicit DuzThreadLocker(DuzThreadLock& lock, int line = -1, const char* file = "unknown") : m_lock(lock) {
    m_lock.Lock(line, file);
  }
  ~DuzThreadLocker() { m_lock.Unlock(); }
  DuzThreadLocker(const DuzThreadLocker&) = delete;
  DuzThreadLocker& operator=(const DuzThreadLocker&) = delete;

private:
  DuzThreadLock& m_lock;
};

#define DUZ_LOCK_CAT2(a, b) a##b
#define DUZ_LOCK_CAT(a, b) DUZ_LOCK_CAT2(a, b)
// Locks for the rest of the scope, naming the caller's place.
#define DUZ_LOCK(lock) DuzThreadLocker DUZ_LOCK_CAT(duzLocker_, __LINE__)((lock), __LINE__, __FILE__)

// Called by every Start; only the first call acts: registered locks get their mutexes.
void EnableThreading();
// Called on exit after every thread has ended: registered locks lose their mutexes again.
void DisableThreading();
bool IsThreadingEnabled();

// Process-wide lock for registrations (named "m_registerLock").
extern DuzThreadLock g_registerLock;

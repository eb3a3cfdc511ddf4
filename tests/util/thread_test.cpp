// Worker threads and the named recursive locks.
//
// CTest runs every test in a process of its own, so each test starts with threading disabled.
// Where a test must show that something does NOT happen (a second thread getting a held lock, a
// paused thread moving on), it first waits until the other thread is known to be blocked
// (DuzThreadLock::Waiting, DuzThread::IsHaltedInPause), so no fixed sleep decides.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "support/waitfor.h"
#include "util/duzthread.h"

namespace {

// Made during static initialisation, before the toolkit's threading exists.
DuzThreadLock g_earlyLock("test::earlyLock");

// Runs a function as its body.
class FunctionThread : public DuzThread {
public:
  explicit FunctionThread(std::function<void(FunctionThread&)> body) : m_body(std::move(body)) {}
  ~FunctionThread() override { Wait(); }  // the body must not outlive m_body
  void Entry() override { m_body(*this); }

private:
  std::function<void(FunctionThread&)> m_body;
};

}  // namespace

TEST(DuzThreadLock, HeldBeforeFirstStartExcludesOtherThreadAfterIt) {
  EXPECT_FALSE(IsThreadingEnabled());
  EXPECT_FALSE(g_earlyLock.HasMutex());
  EXPECT_TRUE(g_earlyLock.Lock(__LINE__, __FILE__));  // costs nothing, but is counted
  g_earlyLock.Lock();

  std::atomic<bool> acquired{false};
  FunctionThread worker([&](FunctionThread&) {
    g_earlyLock.Lock();
    acquired = true;
    g_earlyLock.Unlock();
  });
  ASSERT_EQ(worker.Start(3), 0);
  EXPECT_TRUE(IsThreadingEnabled());
  EXPECT_TRUE(g_earlyLock.HasMutex());
  ASSERT_TRUE(WaitFor([&] { return g_earlyLock.Waiting() == 1 || acquired; }));
  EXPECT_FALSE(acquired) << "the lock held since before threading started did not exclude";
  g_earlyLock.Unlock();  // still held once (recursive)
  EXPECT_FALSE(WaitFor([&] { return acquired.load(); }, 100)) << "one unlock of a doubly held lock released it";
  g_earlyLock.Unlock();
  worker.Wait();
  EXPECT_TRUE(acquired);
}

TEST(DuzThreadLock, LocksAfterEnablingAndDisabling) {
  EnableThreading();
  DuzThreadLock late("test::late");
  EXPECT_TRUE(late.HasMutex());
  EXPECT_TRUE(g_earlyLock.HasMutex());
  std::atomic<bool> acquired{false};
  FunctionThread worker([&](FunctionThread&) {
    DuzThreadLocker hold(late);
    acquired = true;
  });
  {
    DUZ_LOCK(late);
    DUZ_LOCK(late);  // recursive through the scope guard as well
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return late.Waiting() == 1 || acquired; }));
    EXPECT_FALSE(acquired);
  }  // leaving the scope unlocks twice: the worker gets the lock
  worker.Wait();
  EXPECT_TRUE(acquired);

  DisableThreading();
  EXPECT_FALSE(IsThreadingEnabled());
  EXPECT_FALSE(g_earlyLock.HasMutex());  // registered locks lose their mutexes
  EXPECT_TRUE(late.HasMutex());          // later ones keep theirs until destroyed
  g_earlyLock.Lock();
  g_earlyLock.Unlock();
  g_earlyLock.Unlock();  // an unbalanced unlock is ignored
  {
    DuzThreadLock registered("test::registeredAgain");  // threading off again: registered
    EXPECT_FALSE(registered.HasMutex());
  }
  EnableThreading();  // the registry survived the lock above leaving it
  EXPECT_TRUE(g_earlyLock.HasMutex());
}

TEST(DuzThread, PauseHaltsAtTestDestroyUntilResume) {
  std::atomic<int> tokens{0}, steps{0};
  std::atomic<bool> stop{false};
  FunctionThread worker([&](FunctionThread& self) {
    while (!stop) {
      if (tokens <= 0) {
        DuzThread::Sleep(1);
        continue;
      }
      --tokens;
      EXPECT_FALSE(self.TestDestroy());
      ++steps;
    }
  });
  ASSERT_EQ(worker.Start(), 0);
  tokens = 1;
  ASSERT_TRUE(WaitFor([&] { return steps == 1; }));

  worker.Pause();
  EXPECT_TRUE(worker.IsPaused());
  tokens = 1;  // the next step reaches TestDestroy and must halt there
  ASSERT_TRUE(WaitFor([&] { return worker.IsHaltedInPause(); })) << "the paused thread did not halt";
  EXPECT_EQ(steps, 1) << "the paused thread went on past TestDestroy";

  worker.Resume();
  EXPECT_FALSE(worker.IsPaused());
  EXPECT_TRUE(WaitFor([&] { return steps == 2; }));
  stop = true;
  worker.Wait();
  EXPECT_FALSE(worker.IsRunning());
}

TEST(DuzThread, LifecycleAndPriorities) {
  {
    FunctionThread never([](FunctionThread&) {});
  }  // destroying an unstarted thread returns

  std::atomic<bool> release{false}, finished{false}, onMain{true};
  std::atomic<bool>* finishedFlag = &finished;
  auto* thread = new FunctionThread([&, finishedFlag](FunctionThread& self) {
    onMain = DuzThread::IsMainThread();
    while (!release) DuzThread::Sleep(1);
    DuzThread::Sleep(50);
    EXPECT_FALSE(self.TestDestroy());
    *finishedFlag = true;
  });
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(thread->GetToolkitPriority(), -1);
  thread->SetPriority(2);  // no toolkit thread yet: nothing to apply
  EXPECT_EQ(thread->GetToolkitPriority(), -1);
  ASSERT_EQ(thread->Start(1), 0);
  EXPECT_NE(thread->Start(1), 0);  // started once only
  EXPECT_TRUE(thread->IsRunning());
  EXPECT_EQ(thread->GetPriorityLevel(), 1);
  EXPECT_EQ(thread->GetToolkitPriority(), 10);
  thread->SetPriority(0);  // after Run: no effect
  EXPECT_EQ(thread->GetToolkitPriority(), 10);
  EXPECT_FALSE(thread->TestDestroy());  // asked from outside the thread
  EXPECT_TRUE(DuzThread::IsMainThread());

  release = true;
  delete thread;  // blocks until Entry has returned
  EXPECT_TRUE(finished);
  EXPECT_FALSE(onMain);

  FunctionThread outOfRange([](FunctionThread&) {});
  ASSERT_EQ(outOfRange.Start(9), 0);  // an unknown level leaves the default priority
  EXPECT_EQ(outOfRange.GetToolkitPriority(), 50);
  outOfRange.Wait();
  EXPECT_FALSE(outOfRange.IsRunning());

  const int table[] = {0, 10, 25, 50, 75, 100};
  for (int level = 0; level < 6; ++level) EXPECT_EQ(DuzThread::PriorityForLevel(level), table[level]);
  EXPECT_EQ(DuzThread::PriorityForLevel(-1), -1);
  EXPECT_EQ(DuzThread::PriorityForLevel(6), -1);
}

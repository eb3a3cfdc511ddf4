// Bounded waiting for tests that poll another thread: a broken program fails the test with a
// message instead of hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits, sleeping a millisecond between looks, until the condition holds; false after about
// timeoutMs looks without it.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  for (int i = 0; i < timeoutMs; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Bounded waiting for tests that poll another thread: a broken program fails the test with a
// message instead of hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits, a millisecond at a time, until the condition holds; false once timeoutMs have passed
// without it.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Bounded waiting for tests that poll another thread: a broken program fails the test with a
// message instead of hanging it.
#pragma once

#include <functional>

#include "util/duzthread.h"

// Waits, sleeping a millisecond between looks, until the condition holds; false after
// `looks` looks without it.
inline bool WaitFor(const std::function<bool()>& condition, int looks = 20000) {
  for (int i = 0; i < looks; ++i) {
    if (condition()) return true;
    DuzThread::Sleep(1);
  }
  return condition();
}

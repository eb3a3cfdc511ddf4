// A millisecond stopwatch for resize jobs. It reads an injectable clock, so that the time a
// job spends paused can be checked without waiting for it.
#pragma once

#include <cstdint>
#include <functional>

class JobStopwatch {
public:
  // Milliseconds from any fixed origin; must never go backwards.
  using Clock = std::function<int64_t()>;

  // A stopwatch on the steady system clock, started at construction.
  JobStopwatch();
  explicit JobStopwatch(Clock clock);

  // Starts counting again, as if fromMs milliseconds had already passed.
  void Start(int64_t fromMs = 0);
  // Milliseconds counted since the last Start.
  int64_t Time() const;
  // Replaces the clock and starts again from 0.
  void SetClock(Clock clock);

  // The steady system clock in milliseconds.
  static int64_t SystemMs();

private:
  Clock m_clock;
  int64_t m_origin = 0;
};

/*
 * Elapsed time is the clock's reading minus a stored origin: Start only moves the origin, Time
 * subtracts it again, and an empty clock falls back to the steady system clock.
 */
#include "resize/jobstopwatch.h"

#include <chrono>
#include <utility>

int64_t JobStopwatch::SystemMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

JobStopwatch::JobStopwatch() : JobStopwatch(Clock()) {}

JobStopwatch::JobStopwatch(Clock clock) : m_clock(std::move(clock)) {
  if (!m_clock) m_clock = SystemMs;
  Start();
}

void JobStopwatch::Start(int64_t fromMs) {
  // Clock at 5000 and fromMs 200 give origin 4800, so Time reads 200 at once and counts up from
  // there.
  m_origin = m_clock() - fromMs;
}

int64_t JobStopwatch::Time() const {
  return m_clock() - m_origin;
}

void JobStopwatch::SetClock(Clock clock) {
  m_clock = clock ? std::move(clock) : Clock(SystemMs);
  Start();
}

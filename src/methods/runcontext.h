// What a method's run asks of whoever started it: whether to stop. The resize job answers it;
// a run without one (tests, benchmarks) never stops early. Progress is not pushed through here:
// the starter reads it from the method (Filter::GetProgress).
#pragma once

class RunContext {
public:
  virtual ~RunContext() = default;
  // Polled between rows; true ends the run early.
  virtual bool StopRequested() = 0;
};

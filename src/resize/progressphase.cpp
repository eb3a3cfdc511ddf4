/*
 * Keeps one process-wide phase record that BeginProgressPhase opens, ReportProgressPhase drives
 * and EndProgressPhase closes; calls made off the main thread leave it alone. The display is shown
 * on the first report whose clock reading is later than the start, and afterwards updated only
 * when the clock has moved past the last update. TakeDown hides a shown display whenever a display
 * is installed or a phase starts or ends.
 */
#include "resize/progressphase.h"

#include <chrono>

#include "i18n/language.h"
#include "util/duzthread.h"

namespace {

uint64_t SteadyMilliseconds() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct Phase {
  ProgressDisplay* display = nullptr;
  uint64_t (*clock)() = SteadyMilliseconds;
  bool running = false;
  bool shown = false;
  bool cancellable = false;
  uint64_t start = 0;
  uint64_t lastUpdate = 0;
  wxString message;
};

// Only the GUI thread touches the phase's display state.
Phase g_phase;

void TakeDown() {
  if (g_phase.shown && g_phase.display) g_phase.display->Hide();
  g_phase.shown = false;
}

}  // namespace

void SetProgressDisplay(ProgressDisplay* display) {
  TakeDown();
  g_phase.display = display;
}

ProgressDisplay* GetProgressDisplay() {
  return g_phase.display;
}

void SetProgressClock(uint64_t (*clock)()) {
  g_phase.clock = clock ? clock : SteadyMilliseconds;
}

void BeginProgressPhase(const wxString& message, bool cancellable) {
  if (!DuzThread::IsMainThread()) return;
  TakeDown();
  g_phase.running = true;
  g_phase.cancellable = cancellable;
  g_phase.message = message;
  g_phase.start = g_phase.clock();
  g_phase.lastUpdate = g_phase.start;
}

bool ReportProgressPhase(double fraction) {
  if (!DuzThread::IsMainThread() || !g_phase.running || !g_phase.display) return true;
  const uint64_t now = g_phase.clock();
  if (!g_phase.shown) {
    // With the millisecond clock, a start of 1000 shows nothing at a report read at 1000 and shows
    // the display at one read at 1001.
    if (now > g_phase.start) {
      g_phase.display->Show(Translate("Progress"), Translate(g_phase.message), kProgressRange, g_phase.cancellable);
      g_phase.shown = true;
      g_phase.lastUpdate = now;
    }
    return true;
  }
  if (now <= g_phase.lastUpdate) return true;
  g_phase.lastUpdate = now;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  // A fraction of 0.5 gives 16000 of the 32000-step bar.
  const bool goOn = g_phase.display->Update(int(fraction * kProgressRange));
  // A phase begun as not cancellable answers "go on" even when Update returns false.
  return goOn || !g_phase.cancellable;
}

void EndProgressPhase() {
  if (!DuzThread::IsMainThread()) return;
  g_phase.running = false;
  TakeDown();
}

#include "resize/jobsignals.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request is set from signal handlers");

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

struct SavedHandlers {
  bool installed = false;
  struct sigaction stop[kStopSignalCount];
  struct sigaction fileSize;
};
SavedHandlers g_saved;

void OnStopSignal(int signal) {
  RequestJobStop(signal);
}

}  // namespace

void RequestJobStop(int signal) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal);
}

int GetJobStopSignal() {
  return g_stopSignal.load();
}

void ClearJobStopRequest() {
  g_stopSignal.store(0);
}

void InstallJobStopSignals() {
  if (g_saved.installed) return;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the job notices the request at its next check.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &g_saved.stop[i]);
    // A signal the caller's parent chose to ignore (nohup, a background job) stays ignored.
    if (g_saved.stop[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_saved.fileSize);
  g_saved.installed = true;
}

void RestoreJobStopSignals() {
  if (!g_saved.installed) return;
  for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &g_saved.stop[i], nullptr);
  sigaction(SIGXFSZ, &g_saved.fileSize, nullptr);
  g_saved.installed = false;
}

JobSignalScope::JobSignalScope() {
  InstallJobStopSignals();
}

JobSignalScope::~JobSignalScope() {
  RestoreJobStopSignals();
  const int signal = GetJobStopSignal();
  for (int stop : kStopSignals) {
    if (signal != stop) continue;
    // The run is over and its temporary file gone: the signal now does what it came for.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
  }
}

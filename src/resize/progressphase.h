// The progress phase of a long operation on the GUI thread (decoding a source image): a
// process-wide state that shows a progress display once time has passed since the start, keeps
// it up to date and lets the user cancel. On any other thread reports do nothing and always
// answer "go on". The display itself is supplied by the program: the wizard installs a progress
// dialog, the command-line tool a terminal progress bar; without one nothing is shown.
#pragma once

#include <cstdint>

#include <wx/string.h>

class ProgressDisplay {
public:
  virtual ~ProgressDisplay() = default;
  // Shows the display: the translated title and message, the value of a full bar, and whether
  // an abort button is offered.
  virtual void Show(const wxString& title, const wxString& message, int range, bool cancellable) = 0;
  // Moves the bar; false once the user asked to stop.
  virtual bool Update(int value) = 0;
  // Takes the display down (it may be shown again by a later phase).
  virtual void Hide() = 0;
};

// The range of the bar.
constexpr int kProgressRange = 32000;

// Installs the display (not owned; null removes it). Call on the GUI thread.
void SetProgressDisplay(ProgressDisplay* display);
ProgressDisplay* GetProgressDisplay();

// Starts a phase: the start time is now, the message (an untranslated catalogue key) is kept,
// and a display left from an earlier phase is taken down.
void BeginProgressPhase(const wxString& message, bool cancellable);
// fraction 0 ... 1. On the GUI thread while a phase runs: the display is shown once time has
// passed since the start, and updated (at most once per millisecond) afterwards; its answer is
// returned. Otherwise true.
bool ReportProgressPhase(double fraction);
// Ends the phase and takes the display down.
void EndProgressPhase();

// The millisecond clock the phase reads; null restores the system's steady clock.
void SetProgressClock(uint64_t (*clock)());

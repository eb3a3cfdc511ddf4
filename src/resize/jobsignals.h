// Stopping resize jobs from outside: a process-wide stop request that every running job sees at
// its next abort check (the method asks between rows), so it ends as an aborted run and removes
// its temporary file; the output stays as it was.
//
// The command-line tool installs the signal handlers for its whole run. The wizard holds a
// JobSignalScope while a job runs, and calls RequestJobStop when the desktop ends the session.
#pragma once

// Asks every running job to stop; signal says why (SIGTERM for the end of a session). Safe in a
// signal handler. The first request is kept.
void RequestJobStop(int signal);
// The signal of the stop request, or 0 while none was made.
int GetJobStopSignal();
// Forgets the request (tests, or a program that goes on after a stop).
void ClearJobStopRequest();

// SIGINT, SIGTERM and SIGHUP request a stop; a second signal of the same kind then acts as
// usual, for a run that does not come to its next check. SIGXFSZ is ignored, so that a write
// beyond the file-size limit fails with EFBIG and is reported like any failed write.
void InstallJobStopSignals();
// Puts back the handlers InstallJobStopSignals replaced.
void RestoreJobStopSignals();

// The signal handlers for a scope. When a stop was requested with one of the three signals (by
// the signal itself, or by RequestJobStop(SIGTERM) at the end of a session), the process ends
// with that signal at the end of the scope, as it would have without the handlers, once the job
// (made after the scope object, so ended before it) has removed its temporary file.
class JobSignalScope {
public:
  JobSignalScope();
  ~JobSignalScope();
  JobSignalScope(const JobSignalScope&) = delete;
  JobSignalScope& operator=(const JobSignalScope&) = delete;
};

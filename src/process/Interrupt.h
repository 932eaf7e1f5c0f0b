// An orderly end of a run that is interrupted from outside.
//
// While a TInterruptHandling lives, an interruption (on POSIX SIGINT,
// SIGTERM, SIGHUP and SIGQUIT; on Windows Ctrl+C, Ctrl+Break and the
// closing of the console) is recorded and passed on to every child the
// runners have started and not yet reaped. The tool itself does not end
// there: the driver's wait for its child returns, ThrowIfInterrupted raises
// EInterrupted, and the failure unwinds through the usual clean-up while the
// project directory's lock is still held. A second interruption of the same
// kind ends the tool at once.
//
// On Windows the children are also kept in a job object that ends them when
// the tool ends, however it ends.
//
// Windows reports its console events as the signal numbers a POSIX user
// knows: Ctrl+C as 2 (SIGINT), Ctrl+Break as 21 (SIGBREAK), the closing of
// the console as 1 (SIGHUP).
#pragma once

#include <cstdint>
#include <functional>

#include "util/Errors.h"

// A run ended by an interruption; Signal() is the signal's number.
class EInterrupted : public Exception {
public:
  explicit EInterrupted(int signal);
  int Signal() const noexcept { return signal_; }
  const char* ClassName() const noexcept override { return "EInterrupted"; }

private:
  int signal_;
};

// Catches the interruptions for as long as it lives and forgets those of an
// earlier run. Signals that were ignored when the tool was started (nohup)
// stay ignored. The destructor restores the earlier handling; on Windows it
// also lets a console that is being closed end the process, which waits
// (a few seconds at most) until then so that the clean-up and the report
// are done first.
class TInterruptHandling {
public:
  TInterruptHandling();
  ~TInterruptHandling();
  TInterruptHandling(const TInterruptHandling&) = delete;
  TInterruptHandling& operator=(const TInterruptHandling&) = delete;
};

// The signal number of the first interruption the handling caught; 0 when
// there was none.
int InterruptSignal();

// Raises EInterrupted when an interruption was caught. The driver calls it
// before it starts a child and after each wait, so that an interrupted run
// starts nothing more and never counts an ended child's failure as its own.
void ThrowIfInterrupted();

// For the runners. A child's id on the platform: its process id on POSIX,
// its process handle on Windows.
using TChildId = std::intptr_t;

// Calls start, which creates one child and returns its id (0 when no child
// was created), and registers the child for the passing on of
// interruptions. No interruption is passed on between the creation and the
// registration, so none can miss the new child; when the run was already
// interrupted, the child is ended at once. On Windows the child is also put
// into the run's job object; start must create it suspended so that it can
// start no process of its own before that (a process that cannot be put
// into the job still runs).
void StartRegisteredChild(const std::function<TChildId()>& start);

// Unregisters a child that has ended, before it is reaped (POSIX) or its
// handle is closed (Windows): a reaped process id may soon name another
// process, which an interruption must never reach.
void ForgetChild(TChildId child);

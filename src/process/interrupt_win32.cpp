// Interruptions on Windows: the console's Ctrl+C, Ctrl+Break and close
// events, and a job object that ends the children with the tool.
//
// The console calls its control handler on a thread of its own, so the
// children are kept in a list under a mutex. The handler ends them with
// TerminateProcess: a console program has no gentler way to reach another
// one, and the children on the same console got the event themselves
// anyway.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "process/Interrupt.h"

namespace {

// Numbers the events are reported as: SIGINT, SIGBREAK and SIGHUP.
constexpr int CtrlCSignal = 2;
constexpr int CtrlBreakSignal = 21;
constexpr int ConsoleCloseSignal = 1;

// The exit code of a console program ended by Ctrl+C (STATUS_CONTROL_C_EXIT).
constexpr UINT InterruptedExitCode = 0xC000013A;

// How long the handler of a console close keeps the process alive for the
// clean-up; the system ends it after about five seconds in any case.
constexpr DWORD CloseGraceMilliseconds = 4500;

std::atomic<int> caughtSignal{0};

std::mutex childrenMutex;
std::vector<HANDLE> children; // guarded by childrenMutex
// The run's job object; created with the first child, never closed: the
// system closes it when the tool ends, however it ends, and the job then
// ends every process still in it.
HANDLE job = nullptr; // guarded by childrenMutex

// Set when the run has finished its clean-up and report; a handler of a
// console close waits for it. Made once and never closed, since a handler
// may still wait on it.
HANDLE runFinished = nullptr;

bool handlerInstalled = false;

int SignalOf(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
    return CtrlCSignal;
  case CTRL_BREAK_EVENT:
    return CtrlBreakSignal;
  case CTRL_CLOSE_EVENT:
    return ConsoleCloseSignal;
  default:
    return 0;
  }
}

HANDLE RunJob() {
  if (!job) {
    job = CreateJobObjectA(nullptr, nullptr);
    if (job) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
  }
  return job;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int signal = SignalOf(event);
  if (signal == 0)
    return FALSE;
  int first = 0;
  if (!caughtSignal.compare_exchange_strong(first, signal) && first == signal &&
      event != CTRL_CLOSE_EVENT) {
    // The same event again: the user will not wait for the orderly end.
    // The system's own handler, next in line, ends the process; the job
    // then ends the children.
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(childrenMutex);
    for (HANDLE child : children)
      TerminateProcess(child, InterruptedExitCode);
  }
  // After a console close the system ends the process as soon as the
  // handler returns: the main thread gets its time to clean up first.
  if (event == CTRL_CLOSE_EVENT && runFinished)
    WaitForSingleObject(runFinished, CloseGraceMilliseconds);
  return TRUE;
}

} // namespace

TInterruptHandling::TInterruptHandling() {
  caughtSignal.store(0);
  if (!runFinished)
    runFinished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  else
    ResetEvent(runFinished);
  handlerInstalled = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
}

TInterruptHandling::~TInterruptHandling() {
  if (handlerInstalled) {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    handlerInstalled = false;
  }
  if (runFinished)
    SetEvent(runFinished);
}

int InterruptSignal() {
  return caughtSignal.load();
}

void StartRegisteredChild(const std::function<TChildId()>& start) {
  // Held from before the creation to after the registration: the handler
  // waits for it, and so either finds the new child in the list or has set
  // the interruption before it is looked at here.
  std::lock_guard<std::mutex> lock(childrenMutex);
  const HANDLE child = reinterpret_cast<HANDLE>(start());
  if (!child)
    return;
  // Put into the job while it is still suspended, so that every process it
  // starts is in the job as well. This fails when the tool itself runs in
  // a job that allows no job inside it; the child then runs all the same,
  // only without that protection.
  if (HANDLE runJob = RunJob())
    AssignProcessToJobObject(runJob, child);
  children.push_back(child);
  if (caughtSignal.load() != 0)
    TerminateProcess(child, InterruptedExitCode);
}

void ForgetChild(TChildId child) {
  std::lock_guard<std::mutex> lock(childrenMutex);
  const auto found = std::find(children.begin(), children.end(), reinterpret_cast<HANDLE>(child));
  if (found != children.end())
    children.erase(found);
}

// Interruptions on POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// The handler runs in signal context, so it touches nothing but lock-free
// atomics and calls nothing but kill, signal and raise. The children it
// passes a signal on to are kept in a fixed table of process ids that it
// can read at any moment.
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "process/Interrupt.h"

namespace {

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t SignalCount = sizeof InterruptSignals / sizeof InterruptSignals[0];

// More slots than a run ever has children alive at once (the translations
// started ahead, at most 256, and the client).
constexpr std::size_t MaxChildren = 1024;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

std::atomic<int> caughtSignal{0};
// Process ids of the live children; 0 marks a free slot.
std::atomic<pid_t> children[MaxChildren];

struct sigaction previousActions[SignalCount];
bool installed[SignalCount] = {};

void OnInterrupt(int signal) {
  int first = 0;
  if (!caughtSignal.compare_exchange_strong(first, signal) && first == signal) {
    // The same signal again: the user will not wait for the orderly end.
    // With the default action restored, the raised signal ends the tool as
    // soon as this handler returns (the signal is blocked until then).
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  // A different signal after the first one is passed on as well: a child
  // that ignores SIGINT may still give way to SIGTERM.
  const int savedErrno = errno;
  for (std::atomic<pid_t>& slot : children) {
    const pid_t pid = slot.load();
    if (pid > 0)
      kill(pid, signal);
  }
  errno = savedErrno;
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : InterruptSignals)
    sigaddset(&set, signal);
  return set;
}

// Keeps the interruption signals from this thread for as long as it lives.
// The tool has one thread, on which the handler therefore runs; while they
// are blocked, the handler cannot run between two steps that belong
// together.
class TSignalsBlocked {
public:
  TSignalsBlocked() {
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~TSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TSignalsBlocked(const TSignalsBlocked&) = delete;
  TSignalsBlocked& operator=(const TSignalsBlocked&) = delete;

private:
  sigset_t previous_;
};

} // namespace

TInterruptHandling::TInterruptHandling() {
  caughtSignal.store(0);
  for (std::size_t i = 0; i < SignalCount; ++i) {
    struct sigaction current;
    // A signal ignored from the start (nohup, a background job of a
    // non-interactive shell) was meant to pass the tool by: it stays
    // ignored, and the children inherit that.
    if (sigaction(InterruptSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_mask = InterruptSet();
    // System calls of the tool's own carry on after the handler (file
    // copies, console writes); the driver notices the interruption when its
    // wait for a child returns.
    action.sa_flags = SA_RESTART;
    installed[i] = sigaction(InterruptSignals[i], &action, &previousActions[i]) == 0;
  }
}

TInterruptHandling::~TInterruptHandling() {
  for (std::size_t i = 0; i < SignalCount; ++i)
    if (installed[i]) {
      sigaction(InterruptSignals[i], &previousActions[i], nullptr);
      installed[i] = false;
    }
}

int InterruptSignal() {
  return caughtSignal.load();
}

void StartRegisteredChild(const std::function<TChildId()>& start) {
  // Blocked from before the creation to after the registration: a signal
  // that comes in between is handled after the registration and so reaches
  // the new child. The runner gives the child an empty signal mask, so that
  // it does not inherit this one.
  TSignalsBlocked blocked;
  const pid_t pid = static_cast<pid_t>(start());
  if (pid <= 0)
    return;
  for (std::atomic<pid_t>& slot : children) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid))
      break;
  }
  // Interrupted before the creation: the child gets the signal the other
  // children got.
  if (const int signal = caughtSignal.load(); signal != 0)
    kill(pid, signal);
}

void ForgetChild(TChildId child) {
  // Cleared before the child is reaped: until then its process id cannot
  // name another process.
  TSignalsBlocked blocked;
  const pid_t pid = static_cast<pid_t>(child);
  for (std::atomic<pid_t>& slot : children) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0))
      break;
  }
}

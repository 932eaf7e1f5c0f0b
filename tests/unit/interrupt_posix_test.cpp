// Interruptions on POSIX: the signal is recorded and passed on to the
// runners' children, also to one started after it; a signal ignored from
// the start stays ignored; the earlier handling comes back at the end.
#include "process/Interrupt.h"

#include "ExecProcessSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

namespace {

using unit::Child;

// A child that runs for 10 s unless it is ended.
const std::string Waiting = Child + " --wait-for /nonexistent-kxr2-dir/never";

TEST(Interrupt, SignalReachesRunningAndLaterChildren) {
  struct sigaction before;
  sigaction(SIGTERM, nullptr, &before);
  {
    TInterruptHandling handling;
    EXPECT_EQ(InterruptSignal(), 0);
    EXPECT_NO_THROW(ThrowIfInterrupted());

    TExecProcess running;
    running.CommandLine = Waiting;
    running.Start();
    ASSERT_TRUE(running.Started);
    const auto sent = std::chrono::steady_clock::now();
    raise(SIGTERM);
    EXPECT_EQ(InterruptSignal(), SIGTERM);
    running.Wait();
    EXPECT_EQ(running.ExitCode, 128u + SIGTERM);

    // Started after the signal: ended at once with the same signal, not
    // left to run on unseen.
    TExecProcess later;
    later.CommandLine = Waiting;
    later.Start();
    ASSERT_TRUE(later.Started);
    later.Wait();
    EXPECT_EQ(later.ExitCode, 128u + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));

    try {
      ThrowIfInterrupted();
      ADD_FAILURE() << "no EInterrupted";
    } catch (const EInterrupted& e) {
      EXPECT_EQ(e.Signal(), SIGTERM);
    }
  }
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  // A new run starts without the earlier run's interruption.
  TInterruptHandling next;
  EXPECT_EQ(InterruptSignal(), 0);
}

TEST(Interrupt, SignalIgnoredFromTheStartStaysIgnored) {
  struct sigaction ignore = {}, before;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &before);
  {
    TInterruptHandling handling;
    raise(SIGHUP);
    EXPECT_EQ(InterruptSignal(), 0);
  }
  sigaction(SIGHUP, &before, nullptr);
}

} // namespace

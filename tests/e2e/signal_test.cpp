// A run interrupted by a signal: its children end with it, it cleans up as
// after any failure while it still holds the project directory, reports the
// signal and exits with 128 + N. A second signal of the same kind ends it at
// once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The children wait for this file, which no test writes, so they run until
// they are ended (or for 10 s, far longer than any of these runs may take).
const std::string Never = "never.txt";

struct Interruption {
  int Signal;
  const char* Name;
};

const std::vector<Interruption> Interruptions = {
    {SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGQUIT, "QUIT"}};

std::vector<long> Pids(const std::vector<std::string>& lines) {
  std::vector<long> pids;
  for (const std::string& line : lines)
    pids.push_back(std::stol(line));
  return pids;
}

// Two entries, the first with an earlier translation and the ".bak"
// companion that vouches for it (marked with the real m4). The m4 options
// and the client's arguments are given.
void WriteProject(const TestProject& p, const std::string& application,
                  const std::vector<std::string>& m4Options, const std::string& clientArguments) {
  MarkReceived(p, {.CommandLine = ChildCommand(clientArguments)}, {{"a.abc", "old a\n"}});
  p.Write("a.abc", "new a\n");
  p.Write("b.abc", "new b\n");
  p.Write("p.xml", ProjectXml({.Application = application,
                               .Options = m4Options,
                               .CommandLine = ChildCommand(clientArguments),
                               .Files = {{"a.abc", ""}, {"b.abc", ""}}}));
}

// Interrupts the run once the children named in pidFile (count of them) are
// running, and checks the end: none of them is left, the run reports the
// signal and exits with 128 + N, soon after the signal.
RunResult Interrupt(const TestProject& p, BackgroundRun& run, int signal,
                    const std::string& pidFile, std::size_t count) {
  const std::vector<long> children = Pids(WaitForLines(p.Path(pidFile), count));
  EXPECT_EQ(children.size(), count);
  const auto sent = std::chrono::steady_clock::now();
  kill(static_cast<pid_t>(run.Pid()), signal);
  RunResult r = run.Finish();
  // The children waited for would run for 10 s if they were not ended.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  for (long child : children)
    EXPECT_FALSE(ProcessAlive(child)) << "child " << child << " outlived the run";
  EXPECT_EQ(run.EndSignal(), 0);
  const std::string message = "Run interrupted by signal " + std::to_string(signal);
  EXPECT_EQ(r.ExitCode, 128 + signal);
  EXPECT_EQ(r.Err, message + "\n");
  EXPECT_TRUE(fs::exists(p.ErrorLog()));
  EXPECT_EQ(ReadFile(p.ErrorLog()), message);
  return r;
}

// What an interrupted first entry leaves: no ".tmp" companion, the later
// entry untouched, no private directory. The ".bak" companion is kept when
// the run was interrupted before the client started; once the client has
// started it is gone, since the database may hold part of the translation,
// so that the next run compiles the entry.
void ExpectCleanedUp(const TestProject& p, bool clientStarted) {
  EXPECT_FALSE(p.Exists("a.sql.tmp"));
  if (clientStarted) {
    EXPECT_FALSE(p.Exists("a.sql.bak"));
  } else {
    EXPECT_EQ(p.Read("a.sql.bak"), "old a\n");
  }
  EXPECT_FALSE(p.Exists("b.sql"));
  EXPECT_FALSE(p.Exists("p.xml.sql"));
  for (const auto& item : fs::directory_iterator(p.Dir()))
    EXPECT_NE(item.path().filename().string().rfind(".kxr2-jobs-", 0), 0u) << item.path();
}

} // namespace

TEST(Signal, WhileTheClientRuns) {
  for (const Interruption& c : Interruptions) {
    for (const std::vector<std::string>& jobs :
         std::vector<std::vector<std::string>>{{}, {"/jobs:2"}}) {
      SCOPED_TRACE(std::string(c.Name) + (jobs.empty() ? "" : " /jobs:2"));
      TestProject p;
      WriteProject(p, "m4", {}, "--pid client.pid --wait-for " + Never);
      std::vector<std::string> args = {"p.xml"};
      args.insert(args.end(), jobs.begin(), jobs.end());
      BackgroundRun run(p, args);
      RunResult r = Interrupt(p, run, c.Signal, "client.pid", 1);
      EXPECT_EQ(r.Out.substr(r.Out.find("Source file: ")),
                "Source file: " + p.Full("a.abc") + "\n");
      // The translation was made; the compile was not finished, so no
      // ".bak" companion may claim it.
      EXPECT_EQ(p.Read("a.sql"), "new a\n");
      ExpectCleanedUp(p, true);
    }
  }
}

TEST(Signal, WhileTranslationsRun) {
  // The test child plays m4 and never finishes a translation.
  {
    SCOPED_TRACE("sequential");
    TestProject p;
    WriteProject(p, TestChild(), {"--pid", "m4.pid", "--wait-for", Never}, "--record calls.txt");
    BackgroundRun run(p, {"p.xml"});
    Interrupt(p, run, SIGTERM, "m4.pid", 1);
    EXPECT_FALSE(p.Exists("calls.txt"));
    ExpectCleanedUp(p, false);
  }
  // Only GNU m4 tells what it read, which a translation needs to run ahead:
  // with /jobs:2 both entries' translations run when the signal comes, GNU
  // m4 (through the counting program, which notes its process ids) held up
  // by an include of a FIFO that no one writes.
  {
    SCOPED_TRACE("/jobs:2");
    TestProject p;
    WriteProject(p, KXR2_M4COUNT, {}, "--record calls.txt");
    ASSERT_EQ(mkfifo(p.Path("hold.fifo").c_str(), 0644), 0);
    p.Write("a.abc", "include(`hold.fifo')new a\n");
    p.Write("b.abc", "include(`hold.fifo')new b\n");
    const std::string pids = p.Path("m4.pid").string();
    setenv("KXR2_M4_PIDS", pids.c_str(), 1);
    BackgroundRun run(p, {"p.xml", "/jobs:2"});
    unsetenv("KXR2_M4_PIDS");
    Interrupt(p, run, SIGTERM, "m4.pid", 2);
    EXPECT_FALSE(p.Exists("calls.txt"));
    ExpectCleanedUp(p, false);
  }
}

TEST(Signal, LockHeldUntilTheEndAndSecondSignalEndsAtOnce) {
  // A client that ignores SIGTERM keeps the interrupted run waiting.
  TestProject p;
  WriteProject(p, "m4", {}, "--ignore 15 --pid client.pid --wait-for release.txt");
  BackgroundRun run(p, {"p.xml"});
  const std::vector<long> client = Pids(WaitForLines(p.Path("client.pid"), 1));
  ASSERT_EQ(client.size(), 1u);
  kill(static_cast<pid_t>(run.Pid()), SIGTERM);

  // Still cleaning up: a second run is refused before it touches anything.
  RunResult second = p.Run({"p.xml"});
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_NE(second.Err.find("Project directory is in use"), std::string::npos) << second.Err;
  EXPECT_FALSE(p.Exists("b.sql"));

  kill(static_cast<pid_t>(run.Pid()), SIGTERM);
  RunResult r = run.Finish();
  EXPECT_EQ(run.EndSignal(), SIGTERM);
  EXPECT_EQ(r.Err, "");
  p.Write("release.txt", "");
}

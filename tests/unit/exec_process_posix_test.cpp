// The external process runner on POSIX, driven with the test child
// program: signals, argument splitting, the search along PATH, execute
// rights and FIFOs. What all platforms share is in
// exec_process_common_test.cpp.
#include "process/ExecProcess.h"

#include "ExecProcessSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using unit::Child;
using unit::Outcome;
using unit::RunChildProcess;
using unit::TempDir;

TEST(ExecProcess, Defaults) {
  TExecProcess p;
  EXPECT_EQ(p.Priority, TChildPriority::Normal);
  EXPECT_FALSE(p.Started);
  EXPECT_EQ(p.ExitCode, 0u);
  EXPECT_EQ(p.LastError, 0);
  EXPECT_EQ(p.ErrorText, "");
  EXPECT_EQ(TExecProcess::MaxCommandLine, 8191u);
}

// A child ended by signal N ends with 128 + N, never as a success.
TEST(ExecProcess, ChildEndedBySignal) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {" --signal 9", 137},
      {" --signal 15", 143},
      {" --signal 1", 129},
  };
  TempDir t;
  for (const auto& [args, code] : cases) {
    const Outcome o = RunChildProcess(Child + args, t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << args;
    EXPECT_EQ(o.ExitCode, code) << args;
    EXPECT_EQ(o.LastError, 0) << args;
    EXPECT_EQ(o.ErrorText, "") << args;
  }
}

TEST(ExecProcess, ArgumentsFollowTheCommandTextConvention) {
  TempDir t;
  const std::string rec = t / "rec.txt";
  const Outcome o =
      RunChildProcess(Child + " --record \"" + rec + "\"  \"a b\"\t-I\"x y\" \"\" back\\slash",
                      t / "out.txt", t / "err.txt");
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(unit::ReadFile(rec), "--record\n" + rec + "\na b\n-Ix y\n\nback\\slash\n--\n");
}

TEST(ExecProcess, ProgramWithoutDirectoryIsSearchedOnPath) {
  TempDir t;
  const std::filesystem::path child(KXR2_TESTCHILD);
  const char* oldPath = std::getenv("PATH");
  unit::EnvVar path("PATH", child.parent_path().string() + ":" + (oldPath ? oldPath : "/usr/bin"));

  Outcome o =
      RunChildProcess(child.filename().string() + " --exit 7", t / "out.txt", t / "err.txt");
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 7u);

  o = RunChildProcess("false", t / "out.txt", t / "err.txt");
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 1u);
}

// A program found on PATH once is started from there again without a new
// search; one that moved, lost its execute right or went away is searched
// afresh, as a first start would be.
TEST(ExecProcess, ProgramThatMovesOnPathIsFoundAgain) {
  TempDir t;
  std::filesystem::create_directory(t / "first");
  std::filesystem::create_directory(t / "second");
  const std::string name = "kxr2-moving-child-" + std::to_string(getpid());
  std::filesystem::copy_file(KXR2_TESTCHILD, t / ("first/" + name));
  unit::EnvVar path("PATH", t / "first" + ":" + t / "second");
  const std::string command = name + " --exit 3";

  auto startsAndExits = [&](const char* step) {
    const Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << step << ": " << o.ErrorText;
    EXPECT_EQ(o.ExitCode, 3u) << step;
  };
  startsAndExits("found in the first directory");
  startsAndExits("found again");
  std::filesystem::rename(t / ("first/" + name), t / ("second/" + name));
  startsAndExits("moved to the second directory");

  ASSERT_EQ(chmod((t / ("second/" + name)).c_str(), 0644), 0);
  Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
  EXPECT_FALSE(o.Started);
  EXPECT_EQ(o.LastError, EACCES);
  EXPECT_EQ(o.ErrorText, unit::StartErrorText(EACCES, command));

  std::filesystem::remove(t / ("second/" + name));
  o = RunChildProcess(command, t / "out.txt", t / "err.txt");
  EXPECT_FALSE(o.Started);
  EXPECT_EQ(o.LastError, ENOENT);
}

TEST(ExecProcess, FailedStartLeavesEmptyRedirectionFiles) {
  TempDir t;
  unit::WriteFile(t / "not-executable", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod((t / "not-executable").c_str(), 0644), 0);
  std::filesystem::create_directory(t / "a dir");

  const std::vector<std::pair<std::string, int>> cases = {
      {"/nonexistent-kxr2-dir/prog arg1 \"arg two\"", ENOENT},
      {"kxr2-no-such-program-on-path --flag", ENOENT},
      {"\"" + (t / "not-executable") + "\" x", EACCES},
      {"\"" + (t / "a dir") + "\"", EACCES},
  };
  for (const auto& [command, code] : cases)
    EXPECT_EQ(unit::ExpectFailedStartEmptiesRedirections(t, command).LastError, code) << command;
}

// An output file that is a directory; a FIFO nobody reads fails at once
// instead of holding the start up.
TEST(ExecProcess, RedirectionToADirectoryOrAFifo) {
  TempDir t;
  const std::vector<unit::RedirectionFailure> cases = {
      {t.Path(), "", {EISDIR, "Is a directory"}, "", ""},
      {t / "fifo", "", {ENXIO, "No such device or address"}, "", ""},
  };
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  alarm(30); // a start that blocks ends the test program
  for (const auto& c : cases)
    unit::ExpectRedirectionFailure(t, t / "rec.txt", c);
  alarm(0);
}

// Start returns while the child runs, so one driver can keep several
// children going: the first child only ends once the second has run.
TEST(ExecProcess, StartReturnsWhileTheChildRuns) {
  TempDir t;
  TExecProcess waiting;
  waiting.CommandLine = Child + " --wait-for \"" + (t / "flag") + "\" --exit 4";
  waiting.Start();
  ASSERT_TRUE(waiting.Started);

  Outcome second = RunChildProcess(Child + " --record \"" + (t / "flag") + "\"");
  EXPECT_TRUE(second.Started);
  waiting.Wait();
  EXPECT_EQ(waiting.ExitCode, 4u);
  waiting.Wait(); // a second Wait returns at once and keeps the result
  EXPECT_EQ(waiting.ExitCode, 4u);
}

} // namespace

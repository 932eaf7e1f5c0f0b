// The external process runner, driven with the test child program.
#include "process/ExecProcess.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef KXR2_TESTCHILD
#error "KXR2_TESTCHILD must name the test child program"
#endif

namespace {

using unit::Exists;
using unit::ReadFile;
using unit::TempDir;
using unit::WriteFile;

// The test child as the first item of a command text.
const std::string Child = std::string("\"") + KXR2_TESTCHILD + "\"";

// Copy of the runner's four result fields, so a test can check them after the runner is destroyed.
// Started has to be checked along with ExitCode: a failed start also leaves ExitCode at 0, the
// same as a child that succeeded.
struct Outcome {
  bool Started;
  std::uint32_t ExitCode;
  int LastError;
  std::string ErrorText;
};

// Takes one command through the whole sequence of fields, Start, Wait and results. Wait is called
// even when Start failed, so the failure tests also rely on it returning then and keeping the
// error fields. An empty out or err means that stream gets no file.
Outcome RunChildProcess(const std::string& command, const std::string& out = "",
                        const std::string& err = "") {
  TExecProcess p;
  p.CommandLine = command;
  p.StdOutFile = out;
  p.StdErrFile = err;
  p.Start();
  p.Wait();
  return {p.Started, p.ExitCode, p.LastError, p.ErrorText};
}

// Builds the whole expected text of a failed start, with CR LF between its lines. The Name line
// stays blank and the command follows unaltered: code 2 with command "x" gives "Error creating
// process. Error code: 2\r\nName: \r\nCommand line: x".
std::string StartErrorText(int code, const std::string& command) {
  return "Error creating process. Error code: " + std::to_string(code) +
         "\r\nName: \r\nCommand line: " + command;
}

TEST(ExecProcess, Defaults) {
  TExecProcess p;
  EXPECT_EQ(p.CreationFlags, 0x04000020u);
  EXPECT_FALSE(p.Started);
  EXPECT_EQ(p.ExitCode, 0u);
  EXPECT_EQ(p.LastError, 0);
  EXPECT_EQ(p.ErrorText, "");
  EXPECT_EQ(TExecProcess::MaxCommandLine, 8191u);
}

TEST(ExecProcess, ExitCodes) {
  // Each pair holds the text appended to the quoted child path and the exit code expected for it.
  // The first one appends nothing, so the child runs without arguments and must end with 0.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"", 0},
      {" --exit 0", 0},
      {" --exit 3", 3},
      {" --exit 255", 255},
      {" --out x --exit 1", 1},
      // A child ended by signal N ends with 128 + N, never as a success.
      {" --signal 9", 137},
      {" --signal 15", 143},
      {" --signal 1", 129},
  };
  TempDir t;
  for (const auto& [args, code] : cases) {
    const Outcome o = RunChildProcess(Child + args, t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << args;
    EXPECT_EQ(o.ExitCode, code) << args;
    // A child that ends with 1 or 137 was still started properly, so its exit code must not turn
    // up as an error of the runner.
    EXPECT_EQ(o.LastError, 0) << args;
    EXPECT_EQ(o.ErrorText, "") << args;
  }
}

TEST(ExecProcess, BothStreamsRedirectedAndNoInput) {
  TempDir t;
  // The old content is longer than the 16 characters expected below, so a file opened without
  // truncation would still show 84 of the old letters at its end.
  WriteFile(t / "out.txt", std::string(100, 'o')); // truncated by the runner
  const Outcome o =
      RunChildProcess(Child + " --out \"hello out\" --err \"hello err\" --stdin --exit 4",
                      t / "out.txt", t / "err.txt");
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 4u);
  EXPECT_EQ(ReadFile(t / "out.txt"), "hello outstdin:0");
  EXPECT_EQ(ReadFile(t / "err.txt"), "hello err");
}

TEST(ExecProcess, OnlyStandardOutputRedirected) {
  TempDir t;
  // Descriptor 2 of the test program itself is captured while the child runs. A child that had
  // inherited it would leave the marker in the captured text.
  unit::CaptureFd errors(2);
  const Outcome o =
      RunChildProcess(Child + " --err KXR2UT_MARKER_ERR --out fine --stdin", t / "out.txt", "");
  const std::string leaked = errors.Stop();
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 0u);
  EXPECT_EQ(ReadFile(t / "out.txt"), "finestdin:0");
  // The child has no standard error of the tool's: nothing reaches it.
  EXPECT_EQ(leaked.find("KXR2UT_MARKER_ERR"), std::string::npos) << leaked;
}

TEST(ExecProcess, NoRedirectionSharesTheConsole) {
  TempDir t;
  // With both file names empty the child must write to this process's own descriptor 1. The marker
  // is searched for, not compared whole, because other output of the test program may land there
  // too.
  unit::CaptureFd out(1);
  const Outcome o = RunChildProcess(Child + " --out KXR2UT_MARKER_OUT --exit 2");
  const std::string shown = out.Stop();
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 2u);
  EXPECT_NE(shown.find("KXR2UT_MARKER_OUT"), std::string::npos) << shown;
}

// Blanks and tabs separate arguments, however many stand together. Quotes group and are dropped,
// even inside an argument, so -I"x y" arrives as -Ix y; "" arrives as an empty argument, and the
// single backslash stays. The child records one argument per line, its own --record included, then
// a closing "--".
TEST(ExecProcess, ArgumentsFollowTheCommandTextConvention) {
  TempDir t;
  const std::string rec = t / "rec.txt";
  const Outcome o =
      RunChildProcess(Child + " --record \"" + rec + "\"  \"a b\"\t-I\"x y\" \"\" back\\slash",
                      t / "out.txt", t / "err.txt");
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(ReadFile(rec), "--record\n" + rec + "\na b\n-Ix y\n\nback\\slash\n--\n");
}

TEST(ExecProcess, ChildInheritsDirectoryAndEnvironment) {
  TempDir t;
  unit::CwdGuard guard;
  std::filesystem::create_directory(t / "sub dir");
  // The working directory belongs to the whole process, so the guard is made before this change.
  // The redirection name "out.txt" below is relative and must therefore land in "sub dir", the
  // directory the child reports as its own.
  ASSERT_EQ(chdir((t / "sub dir").c_str()), 0);
  const std::string name = "KXR2UT_" + std::to_string(getpid()) + "_CHILD";
  unit::EnvVar var(name, "from parent");

  RunChildProcess(Child + " --cwd", "out.txt", "");
  EXPECT_EQ(ReadFile(t / "sub dir/out.txt"), t / "sub dir");
  RunChildProcess(Child + " --env " + name, "out.txt", "");
  EXPECT_EQ(ReadFile(t / "sub dir/out.txt"), "from parent");
}

TEST(ExecProcess, ProgramWithoutDirectoryIsSearchedOnPath) {
  TempDir t;
  const std::filesystem::path child(KXR2_TESTCHILD);
  const char* oldPath = std::getenv("PATH");
  // The child's directory goes in front, so its bare name is found there, while the old entries
  // stay behind it for "false". The new value is built in full before the variable is set, so
  // oldPath is read while it still holds the old search path.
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
  // PATH holds just these two directories, in this order, so no other directory can supply the
  // program.
  unit::EnvVar path("PATH", t / "first" + ":" + t / "second");
  const std::string command = name + " --exit 3";

  // The command text is the same at every step, so the exit code 3 shows that the copied child ran
  // from wherever it then was; the step name tells which stage failed.
  auto startsAndExits = [&](const char* step) {
    const Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << step << ": " << o.ErrorText;
    EXPECT_EQ(o.ExitCode, 3u) << step;
  };
  startsAndExits("found in the first directory");
  startsAndExits("found again");
  std::filesystem::rename(t / ("first/" + name), t / ("second/" + name));
  startsAndExits("moved to the second directory");

  // The file is still on PATH but may no longer be executed, which must give EACCES. Once it is
  // removed below, the same command must give ENOENT.
  ASSERT_EQ(chmod((t / ("second/" + name)).c_str(), 0644), 0);
  Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
  EXPECT_FALSE(o.Started);
  EXPECT_EQ(o.LastError, EACCES);
  EXPECT_EQ(o.ErrorText, StartErrorText(EACCES, command));

  std::filesystem::remove(t / ("second/" + name));
  o = RunChildProcess(command, t / "out.txt", t / "err.txt");
  EXPECT_FALSE(o.Started);
  EXPECT_EQ(o.LastError, ENOENT);
}

TEST(ExecProcess, FailedStartLeavesEmptyRedirectionFiles) {
  TempDir t;
  WriteFile(t / "not-executable", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod((t / "not-executable").c_str(), 0644), 0);
  std::filesystem::create_directory(t / "a dir");

  const std::vector<std::pair<std::string, int>> cases = {
      {"/nonexistent-kxr2-dir/prog arg1 \"arg two\"", ENOENT},
      {"kxr2-no-such-program-on-path --flag", ENOENT},
      {"\"" + (t / "not-executable") + "\" x", EACCES},
      {"\"" + (t / "a dir") + "\"", EACCES},
  };
  for (const auto& [command, code] : cases) {
    // Both files are filled again for each case. Otherwise the empty files left by the case before
    // would satisfy the size checks even if this start never touched them.
    WriteFile(t / "out.txt", "old output");
    WriteFile(t / "err.txt", "old errors");
    const Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
    EXPECT_FALSE(o.Started) << command;
    EXPECT_EQ(o.ExitCode, 0u) << command;
    EXPECT_EQ(o.LastError, code) << command;
    EXPECT_EQ(o.ErrorText, StartErrorText(code, command));
    // These two stop the test because file_size throws for a missing file.
    ASSERT_TRUE(Exists(t / "out.txt")) << command;
    ASSERT_TRUE(Exists(t / "err.txt")) << command;
    EXPECT_EQ(std::filesystem::file_size(t / "out.txt"), 0u) << command;
    EXPECT_EQ(std::filesystem::file_size(t / "err.txt"), 0u) << command;
  }
}

// No text, blanks alone and an empty quoted program name all count as failed starts. The code
// itself is left open apart from not being 0, and the expected text is built from whichever code
// came back.
TEST(ExecProcess, EmptyCommandIsAFailedStart) {
  for (const std::string command : {"", "   ", "\"\""}) {
    const Outcome o = RunChildProcess(command);
    EXPECT_FALSE(o.Started) << '[' << command << ']';
    EXPECT_NE(o.LastError, 0) << '[' << command << ']';
    EXPECT_EQ(o.ErrorText, StartErrorText(o.LastError, command));
  }
}

TEST(ExecProcess, RedirectionFileThatCannotBeCreated) {
  TempDir t;
  const std::string rec = t / "rec.txt";
  const std::string command = Child + " --record \"" + rec + "\"";
  // One redirection failure. An empty created or absent means there is no such file to check in
  // that case.
  struct Case {
    std::string out, err;
    int code;
    std::string text;
    std::string created; // the file that was opened before the failure
    std::string absent;  // the file never reached
  };
  // The first two cases fix the order of opening: a bad output name fails before err.txt is made,
  // while a bad error name leaves out.txt behind, already created and empty.
  const std::vector<Case> cases = {
      {t / "nodir/out.txt", t / "err.txt", ENOENT, "No such file or directory", "", t / "err.txt"},
      {t / "out.txt", t / "nodir/err.txt", ENOENT, "No such file or directory", t / "out.txt", ""},
      {t.Path(), "", EISDIR, "Is a directory", "", ""},
      {"", t.Path(), EISDIR, "Is a directory", "", ""},
      // A FIFO nobody reads fails at once instead of holding the start up.
      {t / "fifo", "", ENXIO, "No such device or address", "", ""},
  };
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  alarm(30); // a start that blocks ends the test program
  for (const auto& c : cases) {
    // Clears what an earlier case left, so that a file found afterwards was made by this start.
    // Removing a file that is not there is no error.
    std::filesystem::remove(t / "out.txt");
    std::filesystem::remove(t / "err.txt");
    const Outcome o = RunChildProcess(command, c.out, c.err);
    EXPECT_FALSE(o.Started) << c.out << " / " << c.err;
    EXPECT_EQ(o.ExitCode, 0u);
    EXPECT_EQ(o.LastError, c.code);
    // A redirection failure has its own wording, without the command line, unlike the text from
    // StartErrorText.
    EXPECT_EQ(o.ErrorText, "System Error.  Code: " + std::to_string(c.code) + ".\r\n" + c.text);
    EXPECT_FALSE(Exists(rec)) << "the child ran";
    if (!c.created.empty()) {
      ASSERT_TRUE(Exists(c.created));
      EXPECT_EQ(std::filesystem::file_size(c.created), 0u);
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(Exists(c.absent)) << c.absent;
    }
  }
  // Cancels the pending alarm, which would otherwise end the program during a later test.
  alarm(0);
}

TEST(ExecProcess, CommandTextLimit) {
  TempDir t;
  // Exactly 8191 characters: run whole.
  const std::string prefix = Child + " --out ";
  // The lengths are unsigned, so a prefix longer than the limit would make the subtraction below
  // wrap to a huge count. With a prefix of 60 characters the fill is 8131, which makes 8191 in
  // all.
  ASSERT_LT(prefix.size(), 8000u);
  const std::string fill(8191 - prefix.size(), 'x');
  const std::string fits = prefix + fill;
  ASSERT_EQ(fits.size(), 8191u);
  Outcome o = RunChildProcess(fits, t / "out.txt", "");
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 0u);
  EXPECT_EQ(ReadFile(t / "out.txt"), fill);

  // One more: never run, never truncated, and the text says why.
  const std::string rec = t / "rec.txt";
  // The --record file gives a run away: had the child started, even with a shortened command, the
  // file would be there.
  const std::string longPrefix = Child + " --record \"" + rec + "\" --out ";
  const std::string tooLong = longPrefix + std::string(8192 - longPrefix.size(), 'y');
  ASSERT_EQ(tooLong.size(), 8192u);
  o = RunChildProcess(tooLong, t / "out2.txt", "");
  EXPECT_FALSE(o.Started);
  EXPECT_EQ(o.ExitCode, 0u);
  EXPECT_NE(o.ErrorText.find("8192"), std::string::npos) << o.ErrorText;
  EXPECT_NE(o.ErrorText.find("8191"), std::string::npos) << o.ErrorText;
  EXPECT_NE(o.ErrorText.find(tooLong), std::string::npos) << "the command line is shown whole";
  EXPECT_FALSE(Exists(rec)) << "the child ran";
}

// Setting the fields must have no effect by itself. The inner block ends the runner's life before
// the checks, so they cover its destructor too.
TEST(ExecProcess, RunnerDestroyedWithoutStartDoesNothing) {
  TempDir t;
  {
    TExecProcess p;
    p.CommandLine = Child + " --record \"" + (t / "rec.txt") + "\"";
    p.StdOutFile = t / "out.txt";
    p.StdErrFile = t / "err.txt";
  }
  EXPECT_FALSE(Exists(t / "rec.txt"));
  EXPECT_FALSE(Exists(t / "out.txt"));
  EXPECT_FALSE(Exists(t / "err.txt"));
}

// Start returns while the child runs, so one driver can keep several
// children going: the first child only ends once the second has run.
TEST(ExecProcess, StartReturnsWhileTheChildRuns) {
  TempDir t;
  // The runner is used directly here because RunChildProcess would wait for this child, and the
  // flag file it needs is written only by the second child further down.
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

// The external process runner, driven with the test child program: what it
// does alike on every platform.
#include "process/ExecProcess.h"

#include "ExecProcessSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/CommandSplit.h"
#include "util/Paths.h"

namespace {

using unit::Child;
using unit::Exists;
using unit::Outcome;
using unit::ReadFile;
using unit::RunChildProcess;
using unit::TempDir;

TEST(ExecProcess, ExitCodes) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"", 0}, {" --exit 0", 0}, {" --exit 3", 3}, {" --exit 255", 255}, {" --out x --exit 1", 1},
  };
  TempDir t;
  for (const auto& [args, code] : cases) {
    const Outcome o = RunChildProcess(Child + args, t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << args << ": " << o.ErrorText;
    EXPECT_EQ(o.ExitCode, code) << args;
    EXPECT_EQ(o.LastError, 0) << args;
    EXPECT_EQ(o.ErrorText, "") << args;
  }
}

// Quoted items reach the child exactly, whatever backslashes they end in:
// the POSIX runner splits the text itself, a Windows child by its C runtime.
TEST(ExecProcess, QuotedItemsReachTheChildUnchanged) {
  const std::vector<std::string> items = {
      "plain",
      "two words",
      "",
      "-IC:\\dir\\",
      "Z:\\",
      "ends in two\\\\",
      "\\\\srv\\share\\",
      "mid\\dle",
      "-I/usr/share/",
      "tab\tinside",
      "\\",
  };
  TempDir t;
  const std::string record = t / "record.txt";
  std::string command = Child + " --record " + QuoteCommandItem(record);
  std::string expected = "--record\n" + record + "\n";
  for (const std::string& item : items) {
    command += " " + QuoteCommandItem(item);
    expected += item + "\n";
  }
  const Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
  ASSERT_TRUE(o.Started) << o.ErrorText;
  EXPECT_EQ(o.ExitCode, 0u) << ReadFile(t / "err.txt");
  EXPECT_EQ(ReadFile(record), expected + "--\n") << command;
}

// The files are written as the child writes them: a line break stays one
// byte, old content is truncated away, and the child reads no input.
TEST(ExecProcess, BothStreamsRedirectedAndNoInput) {
  TempDir t;
  for (const std::string text : {"hello out", "hello\nout"}) {
    unit::WriteFile(t / "out.txt", std::string(100, 'o')); // truncated by the runner
    const Outcome o =
        RunChildProcess(Child + " --out \"" + text + "\" --err \"hello err\" --stdin --exit 4",
                        t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << o.ErrorText;
    EXPECT_EQ(o.ExitCode, 4u);
    EXPECT_EQ(ReadFile(t / "out.txt"), text + "stdin:0");
    EXPECT_EQ(ReadFile(t / "err.txt"), "hello err");
  }
}

TEST(ExecProcess, OnlyStandardOutputRedirected) {
  TempDir t;
  unit::CaptureStdStream errors(2, t);
  const Outcome o =
      RunChildProcess(Child + " --err KXR2UT_MARKER_ERR --out fine --stdin", t / "out.txt", "");
  const std::string leaked = errors.Stop();
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 0u);
  EXPECT_EQ(ReadFile(t / "out.txt"), "finestdin:0");
  // The child has no standard error of the tool's: nothing reaches it.
  EXPECT_EQ(leaked.find("KXR2UT_MARKER_ERR"), std::string::npos) << leaked;
}

// Without redirection the child writes where the tool writes (on Windows
// nothing is inherited: the system hands a console child the tool's
// standard handles).
TEST(ExecProcess, NoRedirectionSharesTheToolsOutput) {
  TempDir t;
  unit::CaptureStdStream out(1, t);
  const Outcome o = RunChildProcess(Child + " --out KXR2UT_MARKER_OUT --exit 2");
  const std::string shown = out.Stop();
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 2u);
  EXPECT_EQ(shown, "KXR2UT_MARKER_OUT");
}

TEST(ExecProcess, ChildInheritsDirectoryAndEnvironment) {
  TempDir t;
  unit::CwdGuard guard;
  std::filesystem::create_directory(t / "sub dir");
  ASSERT_TRUE(SetCurrentDir(t / "sub dir"));
  const std::string name = unit::UniqueName("CHILD");
  unit::EnvVar var(name, "from parent");

  RunChildProcess(Child + " --cwd", "out.txt", "");
  EXPECT_EQ(ReadFile(t / "sub dir/out.txt"), t / "sub dir");
  RunChildProcess(Child + " --env " + name, "out.txt", "");
  EXPECT_EQ(ReadFile(t / "sub dir/out.txt"), "from parent");
}

TEST(ExecProcess, EmptyCommandIsAFailedStart) {
  for (const std::string command : {"", "   ", "\"\""}) {
    const Outcome o = RunChildProcess(command);
    EXPECT_FALSE(o.Started) << '[' << command << ']';
    EXPECT_NE(o.LastError, 0) << '[' << command << ']';
    EXPECT_EQ(o.ErrorText, unit::StartErrorText(o.LastError, command));
  }
}

// A missing directory on the way to either file, and a directory named as
// the error file; the platforms add their own cases.
TEST(ExecProcess, RedirectionFileThatCannotBeCreated) {
  TempDir t;
  const std::vector<unit::RedirectionFailure> cases = {
      {t / "nodir/out.txt", t / "err.txt", unit::MissingDirectory(), "", t / "err.txt"},
      {t / "out.txt", t / "nodir/err.txt", unit::MissingDirectory(), t / "out.txt", ""},
      {"", t.Path(), unit::DirectoryAsRedirection(), "", ""},
  };
  for (const auto& c : cases)
    unit::ExpectRedirectionFailure(t, t / "rec.txt", c);
}

TEST(ExecProcess, CommandTextLimit) {
  TempDir t;
  // Exactly 8191 characters: run whole.
  const std::string prefix = Child + " --out ";
  ASSERT_LT(prefix.size(), 8000u);
  const std::string fill(8191 - prefix.size(), 'x');
  const std::string fits = prefix + fill;
  ASSERT_EQ(fits.size(), 8191u);
  Outcome o = RunChildProcess(fits, t / "out.txt", "");
  EXPECT_TRUE(o.Started) << o.ErrorText;
  EXPECT_EQ(o.ExitCode, 0u);
  EXPECT_EQ(ReadFile(t / "out.txt"), fill);

  // One more: never run, never truncated, and the text says why.
  const std::string rec = t / "rec.txt";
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

} // namespace

namespace {

// Reads a piped child's output until it ends.
std::string ReadToEnd(TExecProcess& p) {
  std::string output;
  std::string errors;
  while (p.ReadOutput(output, errors, 1000) != TPipeRead::End) {
  }
  return output;
}

// A child with pipes for its standard input and output: what is written
// reaches it, what it writes comes back, and closing its input ends it. A
// child that answers much while much is still being written to it holds
// neither side up: its output is read while the input is written.
TEST(ExecProcess, PipedChildTakesInputAndGivesOutput) {
  TempDir t;
  std::filesystem::create_directories(t / "db");
  TExecProcess p;
  p.CommandLine = Child + " --session \"" + (t / "db") + "\"";
  p.Pipes = true;
  p.Start();
  ASSERT_TRUE(p.Started) << p.ErrorText;
  // About 2 MB each way, far more than a pipe holds.
  std::string input, expected;
  for (int i = 0; i < 100000; ++i) {
    input += "mark line " + std::to_string(i) + "\n";
    expected += "line " + std::to_string(i) + "\n";
  }
  EXPECT_TRUE(p.WriteInput(input));
  std::string output, errors;
  while (output.size() < expected.size())
    ASSERT_NE(p.ReadOutput(output, errors, 5000), TPipeRead::End) << output.size();
  EXPECT_EQ(output, expected);
  // Nothing more is there yet: the read waits and says so.
  EXPECT_EQ(p.ReadOutput(output, errors, 10), TPipeRead::Timeout);
  p.CloseInput();
  EXPECT_EQ(ReadToEnd(p), "");
  p.Wait();
  EXPECT_EQ(p.ExitCode, 0u);
  // Writing to a child that has ended fails instead of raising a signal.
  EXPECT_FALSE(p.WriteInput("mark late\n"));
}

TEST(ExecProcess, PipedChildEndingEndsItsOutput) {
  TempDir t;
  TExecProcess p;
  p.CommandLine = Child + " --session \"" + t.Path() + "\"";
  p.Pipes = true;
  p.Start();
  ASSERT_TRUE(p.Started) << p.ErrorText;
  EXPECT_TRUE(p.WriteInput("mark bye\nexit 7\nmark never\n"));
  EXPECT_EQ(ReadToEnd(p), "bye\n");
  p.Wait();
  EXPECT_EQ(p.ExitCode, 7u);
}

// A piped child that is never read from or written to is still waited for:
// Wait closes its pipes first, so that it reads its input's end.
TEST(ExecProcess, WaitClosesThePipesOfAChildStillReading) {
  TempDir t;
  TExecProcess p;
  p.CommandLine = Child + " --session \"" + t.Path() + "\"";
  p.Pipes = true;
  p.Start();
  ASSERT_TRUE(p.Started) << p.ErrorText;
  p.Wait();
  EXPECT_TRUE(p.Ended);
  EXPECT_EQ(p.ExitCode, 0u);
}

} // namespace

// The external process runner on Windows, driven with the cross-built test
// child program.
#include "process/ExecProcess.h"

#include "UnitSupportWin32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/FileUtils.h"

#ifndef KXR2_TESTCHILD
#error "KXR2_TESTCHILD must name the test child program"
#endif

namespace {

using unit::Exists;
using unit::ReadFile;
using unit::TempDir;
using unit::WriteFile;

// The test child's full path in Windows form (a drive letter, backslashes).
const std::string ChildPath = std::filesystem::absolute(KXR2_TESTCHILD).string();
// The test child as the first item of a command text.
const std::string Child = "\"" + ChildPath + "\"";

struct Outcome {
  bool Started;
  std::uint32_t ExitCode;
  int LastError;
  std::string ErrorText;
};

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

std::string StartErrorText(int code, const std::string& command) {
  return "Error creating process. Error code: " + std::to_string(code) +
         "\r\nName: \r\nCommand line: " + command;
}

TEST(ExecProcessWin32, ExitCodes) {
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

TEST(ExecProcessWin32, BothStreamsRedirectedAndNoInput) {
  TempDir t;
  WriteFile(t / "out.txt", std::string(100, 'o')); // truncated by the runner
  const Outcome o =
      RunChildProcess(Child + " --out \"hello\nout\" --err \"hello err\" --stdin --exit 4",
                      t / "out.txt", t / "err.txt");
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 4u);
  EXPECT_EQ(ReadFile(t / "out.txt"), "hello\noutstdin:0");
  EXPECT_EQ(ReadFile(t / "err.txt"), "hello err");
}

TEST(ExecProcessWin32, OnlyStandardOutputRedirected) {
  TempDir t;
  unit::CaptureStdHandle errors(STD_ERROR_HANDLE, t / "captured.txt");
  const Outcome o =
      RunChildProcess(Child + " --err KXR2UT_MARKER_ERR --out fine --stdin", t / "out.txt", "");
  const std::string leaked = errors.Stop();
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 0u);
  EXPECT_EQ(ReadFile(t / "out.txt"), "finestdin:0");
  // The child's standard error is the null device, not the tool's.
  EXPECT_EQ(leaked.find("KXR2UT_MARKER_ERR"), std::string::npos) << leaked;
}

// Without redirection nothing is inherited, yet the child writes where the
// tool writes: the system hands a console child the tool's standard handles.
TEST(ExecProcessWin32, NoRedirectionSharesTheToolsOutput) {
  TempDir t;
  unit::CaptureStdHandle out(STD_OUTPUT_HANDLE, t / "captured.txt");
  const Outcome o = RunChildProcess(Child + " --out KXR2UT_MARKER_OUT --exit 2");
  const std::string shown = out.Stop();
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(o.ExitCode, 2u);
  EXPECT_EQ(shown, "KXR2UT_MARKER_OUT");
}

// CreateProcessA gets the command text as it stands: the child sees exactly
// that text as its command line, quotes and backslashes included.
TEST(ExecProcessWin32, CommandTextReachesTheChildUnchanged) {
  TempDir t;
  const std::vector<std::string> tails = {
      " --cmdline",
      "  --cmdline  \"a b\"\t-I\"C:\\x y\\\" \"\" back\\slash %NOT_EXPANDED%",
  };
  for (const std::string& tail : tails) {
    const Outcome o = RunChildProcess(Child + tail, t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << o.ErrorText;
    EXPECT_EQ(ReadFile(t / "out.txt"), Child + tail);
  }
}

TEST(ExecProcessWin32, ChildInheritsDirectoryAndEnvironment) {
  TempDir t;
  unit::CwdGuard guard;
  std::filesystem::create_directory(t / "sub dir");
  ASSERT_TRUE(SetCurrentDir(t / "sub dir"));
  const std::string name = unit::UniqueName("CHILD");
  unit::WinEnvVar var(name, "from parent");

  RunChildProcess(Child + " --cwd", "out.txt", "");
  EXPECT_EQ(ReadFile(t / "sub dir/out.txt"), t / "sub dir");
  RunChildProcess(Child + " --env " + name, "out.txt", "");
  EXPECT_EQ(ReadFile(t / "sub dir/out.txt"), "from parent");
}

TEST(ExecProcessWin32, ProgramWithoutDirectoryIsSearchedOnPath) {
  TempDir t;
  const std::filesystem::path child(ChildPath);
  std::vector<char> old(32768);
  DWORD n = GetEnvironmentVariableA("PATH", old.data(), static_cast<DWORD>(old.size()));
  unit::WinEnvVar path("PATH", child.parent_path().string() + ";" + std::string(old.data(), n));

  // With and without ".exe": CreateProcessA adds it.
  for (const std::string& program : {child.filename().string(), child.stem().string()}) {
    const Outcome o = RunChildProcess(program + " --exit 7", t / "out.txt", t / "err.txt");
    EXPECT_TRUE(o.Started) << program << ": " << o.ErrorText;
    EXPECT_EQ(o.ExitCode, 7u) << program;
  }
}

TEST(ExecProcessWin32, FailedStartLeavesEmptyRedirectionFiles) {
  TempDir t;
  WriteFile(t / "not-a-program.exe", "plain text, no program");
  std::filesystem::create_directory(t / "a dir");

  const std::vector<std::string> commands = {
      "C:\\nonexistent-kxr2-dir\\prog.exe arg1 \"arg two\"",
      "kxr2-no-such-program-on-path --flag",
      "\"" + (t / "not-a-program.exe") + "\" x",
      "\"" + (t / "a dir") + "\"",
  };
  for (const auto& command : commands) {
    WriteFile(t / "out.txt", "old output");
    WriteFile(t / "err.txt", "old errors");
    const Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
    EXPECT_FALSE(o.Started) << command;
    EXPECT_EQ(o.ExitCode, 0u) << command;
    EXPECT_NE(o.LastError, 0) << command;
    EXPECT_EQ(o.ErrorText, StartErrorText(o.LastError, command));
    ASSERT_TRUE(Exists(t / "out.txt")) << command;
    ASSERT_TRUE(Exists(t / "err.txt")) << command;
    EXPECT_EQ(std::filesystem::file_size(t / "out.txt"), 0u) << command;
    EXPECT_EQ(std::filesystem::file_size(t / "err.txt"), 0u) << command;
  }
  // A program that is not there is reported with the system's own code.
  EXPECT_EQ(RunChildProcess("kxr2-no-such-program-on-path").LastError, ERROR_FILE_NOT_FOUND);
}

TEST(ExecProcessWin32, EmptyCommandIsAFailedStart) {
  for (const std::string command : {"", "   ", "\"\""}) {
    const Outcome o = RunChildProcess(command);
    EXPECT_FALSE(o.Started) << '[' << command << ']';
    EXPECT_NE(o.LastError, 0) << '[' << command << ']';
    EXPECT_EQ(o.ErrorText, StartErrorText(o.LastError, command));
  }
}

TEST(ExecProcessWin32, RedirectionFileThatCannotBeCreated) {
  TempDir t;
  const std::string rec = t / "rec.txt";
  const std::string command = Child + " --record \"" + rec + "\"";
  WriteFile(t / "held.txt", "held");
  // Another program holds this file open: no redirection file can be made
  // of it.
  unit::HeldFile held(t / "held.txt", GENERIC_READ, FILE_SHARE_READ);
  struct Case {
    std::string out, err;
    int code;
    std::string created; // the file that was opened before the failure
    std::string absent;  // the file never reached
  };
  const std::vector<Case> cases = {
      {t / "nodir/out.txt", t / "err.txt", ERROR_PATH_NOT_FOUND, "", t / "err.txt"},
      {t / "out.txt", t / "nodir/err.txt", ERROR_PATH_NOT_FOUND, t / "out.txt", ""},
      {t / "held.txt", "", ERROR_SHARING_VIOLATION, "", ""},
      {"", t.Path(), ERROR_ACCESS_DENIED, "", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(t / "out.txt");
    std::filesystem::remove(t / "err.txt");
    const Outcome o = RunChildProcess(command, c.out, c.err);
    EXPECT_FALSE(o.Started) << c.out << " / " << c.err;
    EXPECT_EQ(o.ExitCode, 0u);
    EXPECT_EQ(o.LastError, c.code) << c.out << " / " << c.err;
    EXPECT_EQ(o.ErrorText,
              "System Error.  Code: " + std::to_string(c.code) + ".\r\n" + SystemErrorText(c.code));
    EXPECT_FALSE(Exists(rec)) << "the child ran";
    if (!c.created.empty()) {
      ASSERT_TRUE(Exists(c.created));
      EXPECT_EQ(std::filesystem::file_size(c.created), 0u);
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(Exists(c.absent)) << c.absent;
    }
  }
}

TEST(ExecProcessWin32, CommandTextLimit) {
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

TEST(ExecProcessWin32, RunnerDestroyedWithoutStartDoesNothing) {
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

// Start returns while the child runs, so that one driver can keep several
// children going; a child started meanwhile inherits none of the first
// child's redirection files, which are free as soon as the first has ended.
TEST(ExecProcessWin32, ChildrenRunSideBySideWithTheirOwnFiles) {
  TempDir t;
  TExecProcess first;
  first.CommandLine = Child + " --wait-for \"" + (t / "flag1") + "\" --out first --exit 4";
  first.StdOutFile = t / "first.txt";
  first.Start();
  ASSERT_TRUE(first.Started) << first.ErrorText;

  TExecProcess second;
  second.CommandLine = Child + " --wait-for \"" + (t / "flag2") + "\" --out second";
  second.StdOutFile = t / "second.txt";
  second.Start();
  ASSERT_TRUE(second.Started) << second.ErrorText;

  WriteFile(t / "flag1", "");
  first.Wait();
  EXPECT_EQ(first.ExitCode, 4u);
  first.Wait(); // a second Wait returns at once and keeps the result
  EXPECT_EQ(first.ExitCode, 4u);
  EXPECT_EQ(ReadFile(t / "first.txt"), "first");
  // Neither the tool nor the second child still holds the first's file.
  { unit::HeldFile exclusive(t / "first.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING); }

  WriteFile(t / "flag2", "");
  second.Wait();
  EXPECT_EQ(second.ExitCode, 0u);
  EXPECT_EQ(ReadFile(t / "second.txt"), "second");
}

} // namespace

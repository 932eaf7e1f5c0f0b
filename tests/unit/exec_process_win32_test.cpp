// The external process runner on Windows, driven with the cross-built test
// child program: the command text as it stands, the search along PATH,
// failures of its own and share modes. What all platforms share is in
// exec_process_common_test.cpp.
#include "process/ExecProcess.h"
#include "util/Errors.h"

#include "ExecProcessSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using unit::Child;
using unit::ChildPath;
using unit::Outcome;
using unit::ReadFile;
using unit::RunChildProcess;
using unit::TempDir;
using unit::WriteFile;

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
  for (const auto& command : commands)
    unit::ExpectFailedStartEmptiesRedirections(t, command);
  // A program that is not there is reported with the system's own code.
  EXPECT_EQ(RunChildProcess("kxr2-no-such-program-on-path").LastError, ERROR_FILE_NOT_FOUND);
}

// Another program holds this file open: no redirection file can be made of
// it.
TEST(ExecProcessWin32, RedirectionToAFileHeldOpen) {
  TempDir t;
  WriteFile(t / "held.txt", "held");
  unit::HeldFile held(t / "held.txt", GENERIC_READ, FILE_SHARE_READ);
  unit::ExpectRedirectionFailure(
      t, t / "rec.txt",
      {t / "held.txt",
       "",
       {ERROR_SHARING_VIOLATION, SystemErrorText(ERROR_SHARING_VIOLATION)},
       "",
       ""});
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

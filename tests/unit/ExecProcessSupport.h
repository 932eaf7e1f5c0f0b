// What the process runner's tests share on every platform: the test child
// as a command, one run of a child, and the checks of a start that fails.
#pragma once

#include "process/ExecProcess.h"

#include "UnitPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#ifndef KXR2_TESTCHILD
#error "KXR2_TESTCHILD must name the test child program"
#endif

namespace unit {

// The test child's full path (on Windows with a drive letter and
// backslashes).
inline const std::string ChildPath = std::filesystem::absolute(KXR2_TESTCHILD).string();
// The test child as the first item of a command text.
inline const std::string Child = "\"" + ChildPath + "\"";

struct Outcome {
  bool Started;
  std::uint32_t ExitCode;
  int LastError;
  std::string ErrorText;
};

inline Outcome RunChildProcess(const std::string& command, const std::string& out = "",
                               const std::string& err = "") {
  TExecProcess p;
  p.CommandLine = command;
  p.StdOutFile = out;
  p.StdErrFile = err;
  p.Start();
  p.Wait();
  return {p.Started, p.ExitCode, p.LastError, p.ErrorText};
}

inline std::string StartErrorText(int code, const std::string& command) {
  return "Error creating process. Error code: " + std::to_string(code) + Eol + "Name: " + Eol +
         "Command line: " + command;
}

// Runs a command that cannot start, with both streams redirected to files
// that hold old content: the start fails, the files are left empty. Returns
// the outcome for the caller's checks of the code.
inline Outcome ExpectFailedStartEmptiesRedirections(const TempDir& t, const std::string& command) {
  WriteFile(t / "out.txt", "old output");
  WriteFile(t / "err.txt", "old errors");
  const Outcome o = RunChildProcess(command, t / "out.txt", t / "err.txt");
  EXPECT_FALSE(o.Started) << command;
  EXPECT_EQ(o.ExitCode, 0u) << command;
  EXPECT_NE(o.LastError, 0) << command;
  EXPECT_EQ(o.ErrorText, StartErrorText(o.LastError, command));
  EXPECT_TRUE(Exists(t / "out.txt")) << command;
  EXPECT_TRUE(Exists(t / "err.txt")) << command;
  if (Exists(t / "out.txt") && Exists(t / "err.txt")) {
    EXPECT_EQ(std::filesystem::file_size(t / "out.txt"), 0u) << command;
    EXPECT_EQ(std::filesystem::file_size(t / "err.txt"), 0u) << command;
  }
  return o;
}

// A redirection that cannot be made: the files named, the failure expected,
// the file opened before the failure (left empty) and the one never reached.
struct RedirectionFailure {
  std::string out, err;
  SystemFailure failure;
  std::string created;
  std::string absent;
};

// Starts a child that would leave rec behind, with a redirection that cannot
// be made: the child never runs and the failure is the system's.
inline void ExpectRedirectionFailure(const TempDir& t, const std::string& rec,
                                     const RedirectionFailure& c) {
  std::filesystem::remove(t / "out.txt");
  std::filesystem::remove(t / "err.txt");
  const Outcome o = RunChildProcess(Child + " --record \"" + rec + "\"", c.out, c.err);
  EXPECT_FALSE(o.Started) << c.out << " / " << c.err;
  EXPECT_EQ(o.ExitCode, 0u);
  EXPECT_EQ(o.LastError, c.failure.Code) << c.out << " / " << c.err;
  // The file that fails is the first one named that was not created; the
  // report names it.
  const std::string failing = !c.out.empty() && c.created.empty() ? c.out : c.err;
  EXPECT_EQ(o.ErrorText, "System Error.  Code: " + std::to_string(c.failure.Code) + "." + Eol +
                             c.failure.Text + Eol + "File: " + failing);
  EXPECT_FALSE(Exists(rec)) << "the child ran";
  if (!c.created.empty()) {
    EXPECT_TRUE(Exists(c.created)) << c.created;
    if (Exists(c.created)) {
      EXPECT_EQ(std::filesystem::file_size(c.created), 0u);
    }
  }
  if (!c.absent.empty()) {
    EXPECT_FALSE(Exists(c.absent)) << c.absent;
  }
}

} // namespace unit

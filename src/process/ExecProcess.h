// Runs one external program to its end in a worker thread and reports how
// that went through result fields; it never raises to its caller.
//
// Usage: construct, copy the command text into CommandLine, set
// CreationFlags and the redirection files as needed, Start, Wait, then read
// Started, ExitCode and ErrorText. One runner runs at most one child.
#pragma once

#include <cstdint>
#include <string>

#include "util/WorkerThread.h"

// Process-creation flags. On POSIX they have no counterpart and are ignored.
inline constexpr std::uint32_t CREATE_DEFAULT_ERROR_MODE_FLAG = 0x04000000;
inline constexpr std::uint32_t NORMAL_PRIORITY_CLASS_FLAG = 0x00000020;

class TExecProcess : public TWorkerThread {
public:
  // The longest command text a child can be given. Windows limits the
  // command line handed to CreateProcess; the same limit holds everywhere so
  // that a project behaves alike on every platform. A longer text is never
  // truncated: the start fails with an ErrorText that says so.
  static constexpr std::size_t MaxCommandLine = 8191;

  TExecProcess() = default;
  ~TExecProcess() override;

  // Inputs, set before Start.
  std::string CommandLine;
  std::uint32_t CreationFlags = CREATE_DEFAULT_ERROR_MODE_FLAG | NORMAL_PRIORITY_CLASS_FLAG;
  // Empty: no program file of its own; the program is the first item of the
  // command text.
  std::string ApplicationName;
  // Files created (or truncated) for the child's standard output and error.
  // With either named, the child's standard input is the null device, and so
  // is a stream whose file name is empty. With neither named, the child
  // shares the tool's console.
  std::string StdOutFile;
  std::string StdErrFile;

  // Results, read after Wait.
  bool Started = false;
  std::uint32_t ExitCode = 0;
  int LastError = 0;
  std::string ErrorText;

protected:
  void Execute() override { RunChild(); }

private:
  // The platform part: opens the redirection files, creates the child,
  // waits for it and records the outcome.
  void RunChild();
  void SetStartError(int code);
  void SetSystemError(int code);
  void SetTooLongError();
};

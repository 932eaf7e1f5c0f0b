// Runs one external program to its end and reports how that went through
// result fields; it never raises to its caller.
//
// Usage: construct, copy the command text into CommandLine, set
// CreationFlags and the redirection files as needed, Start, Wait, then read
// Started, ExitCode and ErrorText. One runner runs at most one child.
//
// Start creates the child on the calling thread and returns at once; Wait
// blocks until the child has ended and reaps it. No thread is started: the
// driver can keep several runners' children going at once and wait for each
// in its own order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Process-creation flags. On POSIX they have no counterpart and are ignored.
inline constexpr std::uint32_t CREATE_DEFAULT_ERROR_MODE_FLAG = 0x04000000;
inline constexpr std::uint32_t NORMAL_PRIORITY_CLASS_FLAG = 0x00000020;

class TExecProcess {
public:
  // The longest command text a child can be given. Windows limits the
  // command line handed to CreateProcess; the same limit holds everywhere so
  // that a project behaves alike on every platform. A longer text is never
  // truncated: the start fails with an ErrorText that says so.
  static constexpr std::size_t MaxCommandLine = 8191;

  TExecProcess();
  // A child that was started and not yet waited for is waited for here.
  ~TExecProcess();
  TExecProcess(const TExecProcess&) = delete;
  TExecProcess& operator=(const TExecProcess&) = delete;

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
  // The command text that failure reports show, when it is not CommandLine
  // itself (a run that writes to private files shows the command it stands
  // for); empty: CommandLine.
  std::string ShownCommandLine;

  // Opens the redirection files and creates the child; returns without
  // waiting. Started tells whether the child was created; when it was not,
  // ErrorText says why. Call once.
  void Start();
  // Blocks until the started child has ended and records ExitCode. Returns
  // at once when no child was started or it was already waited for.
  void Wait();

  // Results. Started and ErrorText are final after Start, ExitCode after
  // Wait.
  bool Started = false;
  std::uint32_t ExitCode = 0;
  int LastError = 0;
  std::string ErrorText;

private:
  // The platform's record of a child that was started and not yet waited
  // for (process id or handle); the platform file defines it together with
  // the constructor, the destructor, Start and Wait.
  struct TChild;

  void SetStartError(int code);
  void SetSystemError(int code, const std::string& fileName);
  const std::string& CommandLineShown() const;
  void SetTooLongError();

  std::unique_ptr<TChild> child_;
};

// Runs one external program to its end and reports how that went through
// result fields; it never raises to its caller.
//
// Usage: construct, copy the command text into CommandLine, set Priority
// and the redirection files as needed, Start, Wait, then read Started,
// ExitCode and ErrorText. One runner runs at most one child.
//
// Start creates the child on the calling thread and returns at once; Wait
// blocks until the child has ended and reaps it. No thread is started: the
// driver can keep several runners' children going at once and wait for each
// in its own order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "process/ChildPriority.h"
#include "process/Interrupt.h"

class TChildPipes;

// What one read of a child's output brought.
enum class TPipeRead {
  Data,    // output was appended
  End,     // the child closed its standard output (it ended, as a rule)
  Timeout, // nothing came within the time given
};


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
  TChildPriority Priority = TChildPriority::Normal;
  // Files created (or truncated) for the child's standard output and error.
  // With either named, the child's standard input is the null device, and so
  // is a stream whose file name is empty. With neither named, the child
  // shares the tool's console.
  std::string StdOutFile;
  std::string StdErrFile;
  // The child's standard input, output and error are pipes to the tool,
  // written and read through WriteInput and ReadOutput while it runs. The
  // redirection files are not used then.
  bool Pipes = false;
  // Only standard error goes to StdErrFile (StdOutFile empty): the child
  // keeps the tool's console for its input and output, and the file may be
  // read while the child writes it, so that the tool can show what it
  // writes as it comes.
  bool StdErrAlone = false;
  // The command text that failure reports show, when it is not CommandLine
  // itself (a run that writes to private files shows the command it stands
  // for); empty: CommandLine.
  std::string ShownCommandLine;

  // Opens the redirection files and creates the child; returns without
  // waiting. Started tells whether the child was created; when it was not,
  // ErrorText says why (the texts are at the top of ExecProcess.cpp). Call
  // once.
  void Start();
  // Blocks until the started child has ended and records ExitCode. Returns
  // at once when no child was started or it was already waited for.
  // Wait closes the pipes first, so that a child still reading its input
  // or writing its output is not waited for in vain.
  void Wait();

  // With Pipes, between Start and Wait: writes text to the child's input
  // (false when the child no longer reads it); reads its output and its
  // error output, waiting at most timeoutMs milliseconds; closes its input,
  // so that it reads its end.
  bool WriteInput(const std::string& text);
  TPipeRead ReadOutput(std::string& output, std::string& errors, int timeoutMs);
  void CloseInput();

  // Results. Started and ErrorText are final after Start; Ended, ExitCode
  // and RunTime after Wait. RunTime runs from the child's creation to the
  // moment Wait saw its end: a child waited for later than it ended counts
  // until then.
  bool Started = false;
  bool Ended = false;
  std::uint32_t ExitCode = 0;
  std::chrono::steady_clock::duration RunTime{};
  int LastError = 0;
  std::string ErrorText;

private:
  void SetStartError(int code);
  void SetSystemError(int code, const std::string& fileName);
  const std::string& CommandLineShown() const;
  void SetTooLongError();

  // The child that was started and not yet waited for (process id on
  // POSIX, process handle on Windows).
  std::optional<TChildId> child_;
  std::unique_ptr<TChildPipes> pipes_;
  std::chrono::steady_clock::time_point startedAt_{};
};

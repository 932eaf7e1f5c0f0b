// The seam through which the build starts its children (m4, the SQL
// client): a runner starts one command and hands back the child, which is
// waited for and then tells how it ended. The real runner starts processes
// (TProcessRunner, over TExecProcess); tests hand the build a fake one that
// plays the child's part in-process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "process/ExecProcess.h"

// How one child ended and how long it ran. There is one only for a child
// that was started and waited for.
struct TChildRecord {
  std::uint32_t ExitCode = 0;
  std::chrono::steady_clock::duration RunTime{};
};

// What to start: the command text and where the child's streams go (see
// TExecProcess for each field's meaning).
struct TChildCommand {
  std::string CommandLine;
  // The command text a failure report shows; empty: CommandLine.
  std::string ShownCommandLine;
  std::string StdOutFile;
  std::string StdErrFile;
  // See TExecProcess::StdErrAlone.
  bool StdErrAlone = false;
  TChildPriority Priority = TChildPriority::Normal;
  // Standard input, output and error as pipes to the tool
  // (TChild::WriteInput, ReadOutput).
  bool Pipes = false;
};

// One child, started (or not: Started() says) by a runner. Destroying a
// started child that was not waited for waits for it.
class TChild {
public:
  virtual ~TChild();
  // Blocks until the child has ended; returns at once when it was never
  // started or was already waited for.
  void Wait();
  virtual bool Started() const = 0;
  // Why the child was not started, in the runner's words.
  virtual const std::string& ErrorText() const = 0;
  // How it ended, once waited for; none when it never ran.
  virtual std::optional<TChildRecord> Record() const = 0;
  // The exit code, once waited for (0 before).
  std::uint32_t ExitCode() const {
    const std::optional<TChildRecord> record = Record();
    return record ? record->ExitCode : 0;
  }

  // For a child started with Pipes, until it is waited for: writes text to
  // its standard input (false when it no longer reads it), reads what it
  // wrote on its standard output and error (waiting at most timeoutMs
  // milliseconds), closes its standard input. A child without pipes takes
  // no input and has no output to read.
  virtual bool WriteInput(const std::string& text);
  virtual TPipeRead ReadOutput(std::string& output, std::string& errors, int timeoutMs);
  virtual void CloseInput();

  // A child that runs on but, by its caller's word, changes no file until
  // told otherwise (a client waiting for its next command): while idle it
  // is not counted among the running children (util/FileChanges.h).
  void SetIdle(bool idle);

protected:
  // Wait's work: blocks until the child has ended.
  virtual void WaitForEnd() = 0;

private:
  friend class TChildRunner;
  // Started and not yet seen to end: it may be changing any file now.
  bool running_ = false;
  void Ended();
};

class TChildRunner {
public:
  virtual ~TChildRunner() = default;
  // Starts the command and returns at once; never raises for a child that
  // cannot be started (the child's Started() is false then). Every child
  // is counted as changing files from its start until it is seen to end
  // (util/FileChanges.h), whichever runner starts it.
  std::unique_ptr<TChild> Start(const TChildCommand& command);

protected:
  // Start's work.
  virtual std::unique_ptr<TChild> StartChild(const TChildCommand& command) = 0;
};

// The runner that starts real processes. The console lines held so far
// (HoldOutLines) are written before each start; a console that cannot take
// them raises EInOutError, as a line that cannot be written does.
class TProcessRunner final : public TChildRunner {
protected:
  std::unique_ptr<TChild> StartChild(const TChildCommand& command) override;
};

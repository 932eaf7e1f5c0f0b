// One SQL client for a whole run: started once, it reads every translated
// file the run compiles through its standard input, and a mark it prints
// after each file tells that the file is done.
//
// The interface, for every user of the session (the compile step, and
// anything else that talks to the target's database through it):
// - Start() starts the client when it does not run yet; CompileFile and
//   Query start it themselves, so a run that compiles nothing starts none.
// - CompileFile(path, record) has the client read one file. The client's
//   standard output is passed to the tool's as it arrives, less the mark,
//   and its standard error to the tool's standard error. It returns once the mark came;
//   the client ending before raises EKXRException as a client of its
//   own would (ErrorTranslatingSql, with its exit code and the file);
//   FailedLine() then tells the line of the file the client's error names,
//   read from what it wrote to standard error while it read the file
//   (ClientErrorLine).
// - CompileFileBetween(path, before, after, record) is CompileFile with
//   before sent just ahead of the file's read command and after right
//   behind it (after the terminator a file left is set back), with nothing
//   else between: a transaction before opens holds the file and what after
//   writes. Output of before and after is shown as the file's.
// - Query(statements) sends statements and returns all the client printed
//   on its standard output before the mark, showing none of it; it raises
//   EKXRException (SessionQueryFailed) when the client ended first.
// - Finish() closes the client's input and requires exit code 0
//   (SessionEndedBadly otherwise). Destroying a session that was not
//   finished closes the input and waits for the client, raising nothing.
// After a failure the session starts no client again: the run ends with it.
//
// Before each file and each query a guard (SessionGuardText) undoes what
// the last one left in the connection, so that each file finds it as a
// fresh client would; a guard prints nothing. The mark holds a
// random value made once per session, so no output of a file can pass for
// it. While the client waits for its next command (its mark came, nothing
// was sent since) it is not counted as a running child; while it reads a
// file or a query it is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "compile/SessionDialect.h"
#include "compile/TargetRegistry.h"
#include "config/KXRConfig.h"
#include "process/ChildRunner.h"
#include "util/Disk.h"

// The client's output split at the marks: what comes before each mark,
// for showing or not, with the mark line itself (and, for a dialect that
// prints them, its blank lines) left out. Output that could still turn out
// to be the mark (a line not yet ended that begins it, an empty line before
// it) is held until the next output tells.
class TSessionOutput {
public:
  explicit TSessionOutput(bool blankLines) : blankLines_(blankLines) {}
  // The mark to look for next.
  void Expect(const std::string& mark) { mark_ = mark; }
  // Takes output that came; appends to shown what can be shown now. True
  // once the mark came: shown then holds all that came before it, and what
  // came after it is kept for the next mark.
  bool Take(const std::string& chunk, std::string& shown);

private:
  bool blankLines_;
  std::string mark_;
  std::string held_;
  bool skipBlank_ = false;
  // What was shown last ended inside a line.
  bool midLine_ = false;
  void SkipBlank();
};

// It is the registry's way to the target's database (TRegistryChannel).
class TClientSession final : public TRegistryChannel {
public:
  // session: the declaration of the target in effect. The client is
  // started through runner; the translated files are looked at on disk.
  TClientSession(const TSessionInfo& session, const TKXRConfig& config, TChildRunner& runner,
                 TDisk& disk = RealDisk());
  ~TClientSession() override;
  TClientSession(const TClientSession&) = delete;
  TClientSession& operator=(const TClientSession&) = delete;

  void Start();
  void CompileFile(const std::string& translatedPath, std::optional<TChildRecord>* clientRecord);
  void CompileFileBetween(const std::string& translatedPath, const std::string& before,
                          const std::string& after,
                          std::optional<TChildRecord>* clientRecord) override;
  std::string Query(const std::string& statements) override;
  void Finish();

  // The command that has the client read the file, or none when its name
  // cannot be given to the client safely.
  std::optional<std::string> ReadCommand(const std::string& translatedPath) const;
  const TSessionDialect& Dialect() const { return dialect_; }
  // After a failed CompileFile: the line of the translated file the
  // client's error names, when it names one.
  std::optional<int> FailedLine() const { return failedLine_; }
  // Whether the client ended (a failure, or Finish): it takes no more.
  bool Ended() const { return failed_; }

private:
  const TSessionInfo& Session;
  const TKXRConfig& Config;
  TChildRunner& Runner;
  TDisk& Disk;
  TSessionDialect dialect_;
  std::unique_ptr<TChild> child_;
  TSessionOutput output_;
  std::string markBase_;
  unsigned long marks_ = 0;
  bool failed_ = false;
  std::optional<int> failedLine_;
  // What the client wrote to standard error since the file (or query) in
  // hand was sent: its end, where a client that stops names its error.
  std::string errors_;

  std::string NextMark();
  // Sends text and waits for the mark it asks for; the output before it
  // goes to shown (or to the console when toConsole). False when the
  // client's output ended first.
  bool Exchange(const std::string& text, const std::string& mark, bool toConsole,
                std::string* shown);
  bool AwaitMark(bool show, bool toConsole, std::string* shown);
  // The client's end after a failure: its exit code.
  std::uint32_t EndAfterFailure();
};

// The run's random mark base: from the system's random source.
std::string NewSessionMarkBase();

// The platform's part of TExecProcess, for ExecProcess.cpp only: the start
// sequence and its error reports are written once there, and these hooks do
// what differs per platform (exec_process_<platform>.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "process/ChildPriority.h"
#include "process/ExecProcess.h"
#include "process/Interrupt.h"

// The child's standard streams that a file can be named for.
enum class TChildStream { Output, Error };

// The tool's ends of a child's standard input, output and error, for a
// child that is talked to while it runs (TChildStart::OpenPipes). Writes and
// reads go through one wait for every end, so that a child writing much
// output while the tool writes its input never holds both up: what is read
// while a write waits is kept for the next Read.
class TChildPipes {
public:
  TChildPipes();
  ~TChildPipes();
  TChildPipes(const TChildPipes&) = delete;
  TChildPipes& operator=(const TChildPipes&) = delete;

  // Writes all of text to the child's standard input; false when the child
  // no longer reads it (it closed it or ended) or the input was closed.
  bool Write(const std::string& text);
  // Appends the output and the error output that came (kept from a write,
  // or arriving within timeoutMs milliseconds). End once both have ended.
  TPipeRead Read(std::string& output, std::string& errors, int timeoutMs);
  // Closes the child's standard input: the child reads its end.
  void CloseInput();
  // Closes the tool's end of the child's output as well: a child that still
  // writes is told its reader has gone instead of waiting for one.
  void CloseAll();

  struct TState;
  std::unique_ptr<TState> State;
};

// The start of one child: the streams it is given and the creation itself.
// The redirections opened here are the parent's copies: the child holds its
// own from its creation on, so the destructor closes them, and a child
// started later does not inherit them as well.
class TChildStart {
public:
  TChildStart();
  ~TChildStart();
  TChildStart(const TChildStart&) = delete;
  TChildStart& operator=(const TChildStart&) = delete;

  // Creates (or truncates) the file for one standard stream. False with the
  // platform's error code in error when the file cannot be created.
  // readable: other programs (and the tool) may read the file while the
  // child writes it.
  bool OpenRedirection(TChildStream stream, const std::string& path, int& error,
                       bool readable = false);
  // Gives the child the tool's own standard input and output, and standard
  // error too unless a file was opened for it; the alternative to
  // RedirectOthersToNull.
  void KeepConsoleForOthers();
  // Gives the child the null device for its standard input and for each
  // stream without a file of its own; called after OpenRedirection when any
  // stream was redirected. False with the platform's error code in error
  // when the null device cannot be opened.
  bool RedirectOthersToNull(int& error);
  // Gives the child pipes for its standard input, output and error, whose
  // other ends go to pipes. Used instead of OpenRedirection. False with the platform's error code in error when a
  // pipe cannot be made.
  bool OpenPipes(TChildPipes& pipes, int& error);
  // Creates the child from the command text, whose first item names the
  // program. Returns 0 and sets child, or the
  // platform's error code. Called within StartRegisteredChild: where the
  // platform can, the child is created suspended and runs only after
  // Resume.
  int Spawn(const std::string& commandLine, TChildPriority priority, TChildId& child);
  // Lets a child created by Spawn run, once it is registered.
  void Resume();

  // The name of the null device, as error reports show it.
  static const char* const NullDeviceName;

private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Blocks until the child has ended, without reaping it or closing its
// handle, so that its id stays the child's. False when its end cannot be
// learnt.
bool WaitForChildEnd(TChildId child);

// Reads the exit code of a child that WaitForChildEnd waited for and
// releases it (reaps it on POSIX, closes its handle on Windows).
std::uint32_t ReapChild(TChildId child, bool ended);

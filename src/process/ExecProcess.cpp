#include "process/ExecProcess.h"

#include "process/ExecProcessPlatform.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/Format.h"

namespace {

// What a failed start prints. A child has no program file of its own (the
// program is the command text's first item), so the "Name:" line is always
// empty; it stays, so that the report keeps its shape.
const char* const StartFailedText =
    "Error creating process. Error code: %d\nName: \nCommand line: %s";
const char* const CommandTooLongText =
    "Error creating process. Command line too long: %d characters, the limit is %d\nName: "
    "\nCommand line: %s";

} // namespace

const std::string& TExecProcess::CommandLineShown() const {
  return ShownCommandLine.empty() ? CommandLine : ShownCommandLine;
}

void TExecProcess::SetStartError(int code) {
  LastError = code;
  ErrorText = Format(NativeLineBreaks(StartFailedText), {std::int64_t{code}, CommandLineShown()});
}

// A redirection file that cannot be created is a system failure about that
// file, reported as such (SystemErrorReport).
void TExecProcess::SetSystemError(int code, const std::string& fileName) {
  LastError = code;
  ErrorText = SystemErrorReport(code, fileName);
}

void TExecProcess::SetTooLongError() {
  LastError = 0;
  ErrorText = Format(NativeLineBreaks(CommandTooLongText),
                     {static_cast<std::int64_t>(CommandLine.size()),
                      static_cast<std::int64_t>(MaxCommandLine), CommandLineShown()});
}

TExecProcess::TExecProcess() = default;

TExecProcess::~TExecProcess() {
  Wait();
}

void TExecProcess::Start() {
  TChildStart start;
  if (Pipes) {
    pipes_ = std::make_unique<TChildPipes>();
    int error = 0;
    if (!start.OpenPipes(*pipes_, error)) {
      pipes_.reset();
      return SetStartError(error);
    }
  } else if (!StdOutFile.empty() || !StdErrFile.empty()) {
    // The files are created before the child, standard output's first, so
    // that after a failed start they exist, empty.
    int error = 0;
    if (!StdOutFile.empty() && !start.OpenRedirection(TChildStream::Output, StdOutFile, error))
      return SetSystemError(error, StdOutFile);
    if (!StdErrFile.empty() &&
        !start.OpenRedirection(TChildStream::Error, StdErrFile, error, StdErrAlone))
      return SetSystemError(error, StdErrFile);
    if (StdErrAlone && StdOutFile.empty())
      start.KeepConsoleForOthers();
    else if (!start.RedirectOthersToNull(error))
      return SetSystemError(error, TChildStart::NullDeviceName);
  }

  if (CommandLine.size() > MaxCommandLine)
    return SetTooLongError();

  TChildId child = 0;
  int error = 0;
  startedAt_ = std::chrono::steady_clock::now();
  StartRegisteredChild([&]() -> TChildId {
    error = start.Spawn(CommandLine, Priority, child);
    return error == 0 ? child : 0;
  });
  if (error != 0)
    return SetStartError(error);
  Started = true;
  child_ = child;
  start.Resume();
}

void TExecProcess::Wait() {
  if (pipes_)
    pipes_->CloseAll();
  if (!child_)
    return;
  // Unregistered after the child has ended and before it is released: a
  // reaped process id or a closed handle may soon name another process,
  // which an interruption must never reach.
  const bool ended = WaitForChildEnd(*child_);
  ForgetChild(*child_);
  ExitCode = ReapChild(*child_, ended);
  RunTime = std::chrono::steady_clock::now() - startedAt_;
  Ended = true;
  child_.reset();
}

bool TExecProcess::WriteInput(const std::string& text) {
  return pipes_ && child_ && pipes_->Write(text);
}

TPipeRead TExecProcess::ReadOutput(std::string& output, std::string& errors, int timeoutMs) {
  if (!pipes_)
    return TPipeRead::End;
  return pipes_->Read(output, errors, timeoutMs);
}

void TExecProcess::CloseInput() {
  if (pipes_)
    pipes_->CloseInput();
}

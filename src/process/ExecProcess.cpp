#include "process/ExecProcess.h"

#include "process/ExecProcessPlatform.h"
#include "util/Errors.h"
#include "util/Format.h"

const std::string& TExecProcess::CommandLineShown() const {
  return ShownCommandLine.empty() ? CommandLine : ShownCommandLine;
}

void TExecProcess::SetStartError(int code) {
  LastError = code;
  ErrorText = Format("Error creating process. Error code: %d\r\nName: %s\r\nCommand line: %s",
                     {std::int64_t{code}, ApplicationName, CommandLineShown()});
}

void TExecProcess::SetSystemError(int code, const std::string& fileName) {
  LastError = code;
  ErrorText = SystemErrorReport(code, fileName);
}

void TExecProcess::SetTooLongError() {
  LastError = 0;
  ErrorText = Format(
      "Error creating process. Command line too long: %d characters, the limit is %d\r\nName: "
      "%s\r\nCommand line: %s",
      {static_cast<std::int64_t>(CommandLine.size()), static_cast<std::int64_t>(MaxCommandLine),
       ApplicationName, CommandLineShown()});
}

TExecProcess::TExecProcess() = default;

TExecProcess::~TExecProcess() {
  Wait();
}

void TExecProcess::Start() {
  TChildStart start;
  if (!StdOutFile.empty() || !StdErrFile.empty()) {
    // The files are created before the child, standard output's first, so
    // that after a failed start they exist, empty.
    int error = 0;
    if (!StdOutFile.empty() && !start.OpenRedirection(TChildStream::Output, StdOutFile, error))
      return SetSystemError(error, StdOutFile);
    if (!StdErrFile.empty() && !start.OpenRedirection(TChildStream::Error, StdErrFile, error))
      return SetSystemError(error, StdErrFile);
    if (!start.RedirectOthersToNull(error))
      return SetSystemError(error, TChildStart::NullDeviceName);
  }

  if (CommandLine.size() > MaxCommandLine)
    return SetTooLongError();

  TChildId child = 0;
  int error = 0;
  startedAt_ = std::chrono::steady_clock::now();
  StartRegisteredChild([&]() -> TChildId {
    error = start.Spawn(ApplicationName, CommandLine, Priority, child);
    return error == 0 ? child : 0;
  });
  if (error != 0)
    return SetStartError(error);
  Started = true;
  child_ = child;
  start.Resume();
}

void TExecProcess::Wait() {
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

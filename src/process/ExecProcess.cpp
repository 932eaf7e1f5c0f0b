#include "process/ExecProcess.h"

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

#include "process/ExecProcess.h"

#include "util/FileUtils.h"
#include "util/Format.h"

void TExecProcess::SetStartError(int code) {
  LastError = code;
  ErrorText = Format("Error creating process. Error code: %d\r\nName: %s\r\nCommand line: %s",
                     {std::int64_t{code}, ApplicationName, CommandLine});
}

std::string TExecProcess::SystemErrorReport(int code) {
  return code == 0 ? std::string("A call to an OS function failed")
                   : Format("System Error.  Code: %d.\r\n%s",
                            {std::int64_t{code}, SystemErrorText(code)});
}

void TExecProcess::SetSystemError(int code) {
  LastError = code;
  ErrorText = SystemErrorReport(code);
}

void TExecProcess::SetTooLongError() {
  LastError = 0;
  ErrorText = Format(
      "Error creating process. Command line too long: %d characters, the limit is %d\r\nName: "
      "%s\r\nCommand line: %s",
      {static_cast<std::int64_t>(CommandLine.size()), static_cast<std::int64_t>(MaxCommandLine),
       ApplicationName, CommandLine});
}

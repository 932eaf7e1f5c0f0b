#include "app/KXRLogger.h"

#include "util/Errors.h"
#include "util/FileStream.h"
#include "util/Paths.h"
#include "util/ProgramLocation.h"

void WriteErrorLog(const std::string& message) {
  std::string executable = ExecutablePath();
  // Without the executable's path there is no place for the log: it is
  // never written into the file-system root or the current directory
  // instead.
  if (executable.empty())
    throw EFCreateError("Cannot create file \"Error.log\". The executable's directory is unknown");
  std::string dir = AddPathDelimiter(ExtractFilePath(executable));
  SaveTextToFile(message, dir + "Error.log");
}

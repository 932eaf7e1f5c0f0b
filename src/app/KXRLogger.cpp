#include "app/KXRLogger.h"

#include "util/FileUtils.h"

void WriteErrorLog(const std::string& message) {
  std::string dir = AddPathDelimiter(ExtractFilePath(ExecutablePath()));
  SaveTextToFile(message, dir + "Error.log");
}

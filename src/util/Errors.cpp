#include "util/Errors.h"

#include "util/FileUtils.h"

void RaiseCreateError(const std::string& fileName, int osError) {
  throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " +
                      SystemErrorText(osError));
}

void RaiseOpenError(const std::string& fileName, int osError) {
  RaiseOpenError(fileName, SystemErrorText(osError));
}

void RaiseOpenError(const std::string& fileName, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + ExpandFileName(fileName) + "\". " + reason);
}

void RaiseReadError() {
  throw EReadError("Stream read error");
}

void RaiseWriteError() {
  throw EWriteError("Stream write error");
}

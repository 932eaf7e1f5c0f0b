/*
 * Builds the messages of file failures and throws them as the matching exception types. Each
 * message that names a file shows its expanded path, so a relative name can still be traced.
 */
#include "util/Errors.h"

#include "util/Console.h"
#include "util/Format.h"
#include "util/Paths.h"

void RaiseCreateError(const std::string& fileName, int osError) {
  throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " +
                      SystemErrorText(osError));
}

// Turns the code into text and lets the overload below throw, so both forms share one wording.
void RaiseOpenError(const std::string& fileName, int osError) {
  RaiseOpenError(fileName, SystemErrorText(osError));
}

void RaiseOpenError(const std::string& fileName, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + ExpandFileName(fileName) + "\". " + reason);
}

std::string FileNameLine(const std::string& fileName) {
  return "File: " + ExpandFileName(fileName);
}

void RaiseReadError(const std::string& fileName) {
  throw EReadError("Stream read error" + LineBreak() + FileNameLine(fileName));
}

void RaiseWriteError(const std::string& fileName, int osError) {
  throw EWriteError("Stream write error" + LineBreak() + FileNameLine(fileName), osError);
}

std::string SystemErrorReport(int code, const std::string& fileName) {
  // NativeLineBreaks works on the pattern before Format fills it in, so the system's text does not
  // pass through it here.
  return (code == 0 ? std::string("A call to an OS function failed")
                    : Format(NativeLineBreaks("System Error.  Code: %d.\n%s"),
                             {std::int64_t{code}, SystemErrorText(code)})) +
         LineBreak() + FileNameLine(fileName);
}

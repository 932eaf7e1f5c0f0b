// Failure types raised by the platform layers, and the texts of system
// failures. Every failure the program raises derives from Exception, which
// carries a user-readable message and can tell the name of its own class as
// declared. The Raise* functions raise; the text functions never do. The
// system's texts come from errors_<platform>.cpp.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The class name as declared, for reports of the form "EFOpenError: ...".
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string message_;
};

#define KXR_DECLARE_EXCEPTION(Name, Base)                                                          \
  class Name : public Base {                                                                       \
  public:                                                                                          \
    using Base::Base;                                                                              \
    const char* ClassName() const noexcept override { return #Name; }                              \
  }

KXR_DECLARE_EXCEPTION(EStreamError, Exception);
KXR_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KXR_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KXR_DECLARE_EXCEPTION(EReadError, EStreamError);
// A write that did not reach the file, with the system's error code (0 when
// the system told none), so that a caller that must say why can.
class EWriteError : public EStreamError {
public:
  explicit EWriteError(std::string message, int systemCode = 0)
      : EStreamError(std::move(message)), systemCode_(systemCode) {}
  const char* ClassName() const noexcept override { return "EWriteError"; }
  int SystemCode() const noexcept { return systemCode_; }

private:
  int systemCode_;
};
KXR_DECLARE_EXCEPTION(EConvertError, Exception);
KXR_DECLARE_EXCEPTION(EInOutError, Exception);

// "Cannot create file "<full path>". <system text>"
[[noreturn]] void RaiseCreateError(const std::string& fileName, int osError);
// "Cannot open file "<full path>". <system text>"
[[noreturn]] void RaiseOpenError(const std::string& fileName, int osError);
// "Cannot open file "<full path>". <reason>", for a refusal that has no
// system error code of its own.
[[noreturn]] void RaiseOpenError(const std::string& fileName, const std::string& reason);
// "Stream read error" / "Stream write error", and on a line of its own
// "File: <full path>".
[[noreturn]] void RaiseReadError(const std::string& fileName);
// The write failure carries osError (see EWriteError); its text does not.
[[noreturn]] void RaiseWriteError(const std::string& fileName, int osError = 0);

// The line that names the file a system failure concerns, added below a
// message's first lines: "File: <full path>".
std::string FileNameLine(const std::string& fileName);

// The system's description of an error code, cleaned for a one-line message.
std::string SystemErrorText(int code);

// The report of a platform error code about a file, as the runner gives it
// when a redirection file cannot be created: "System Error.  Code: N.", the
// system's text on a second line and "File: <full path>" on a third; for
// code 0, "A call to an OS function failed" in place of the first two.
std::string SystemErrorReport(int code, const std::string& fileName);

// Helpers for the Windows unit tests: environment variables set for a test,
// a standard handle sent to a file, and a file held open by the test the
// way another program would hold it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UnitSupport.h"
#include "util/Errors.h"
#include "util/FileQueries.h"

namespace unit {

// Sets a variable in the process's environment (the one child processes and
// ExpandEnvironmentStringsA see) for the life of the object; restores the
// earlier state afterwards.
class WinEnvVar {
public:
  WinEnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    std::vector<char> buffer(1 << 16);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name_.c_str(), buffer.data(), buffer.size());
    if (n > 0 && n < buffer.size())
      old_ = std::string(buffer.data(), n);
    else if (n == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND)
      old_ = std::string();
    if (!SetEnvironmentVariableA(name_.c_str(), value.c_str()))
      throw std::runtime_error("SetEnvironmentVariableA failed for " + name_);
  }
  ~WinEnvVar() { SetEnvironmentVariableA(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  WinEnvVar(const WinEnvVar&) = delete;
  WinEnvVar& operator=(const WinEnvVar&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sends a standard handle (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE) to a file
// until Stop (or the destructor) puts it back; Stop returns what was
// written meanwhile, by the process or by children sharing its console.
class CaptureStdHandle {
public:
  CaptureStdHandle(DWORD which, const std::string& file) : which_(which), file_(file) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    handle_ = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot create " + file);
    saved_ = GetStdHandle(which);
    SetStdHandle(which, handle_);
  }
  ~CaptureStdHandle() {
    if (handle_ != INVALID_HANDLE_VALUE)
      Stop();
  }
  CaptureStdHandle(const CaptureStdHandle&) = delete;
  CaptureStdHandle& operator=(const CaptureStdHandle&) = delete;

  std::string Stop() {
    SetStdHandle(which_, saved_);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ReadFile(file_);
  }

private:
  DWORD which_;
  std::string file_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = nullptr;
};

// A file held open by the test with the given access and share mode, as
// another program might hold it; closed on destruction.
class HeldFile {
public:
  HeldFile(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS) {
    handle_ = CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot open " + path + ": error " + std::to_string(GetLastError()));
  }
  ~HeldFile() { CloseHandle(handle_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

private:
  HANDLE handle_;
};

// A variable name unique to this process.
inline std::string UniqueName(const std::string& stem) {
  return "KXR2UT_" + std::to_string(GetCurrentProcessId()) + "_" + stem;
}

// The names the tests that run on every platform use for the helpers above
// and for the system's failures.
using EnvVar = WinEnvVar;

class CaptureStdStream : public CaptureStdHandle {
public:
  CaptureStdStream(int fd, const TempDir& t)
      : CaptureStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, t / "captured.txt") {}
};

// Whether two names lead to one file.
inline bool IsSameFile(const std::string& a, const std::string& b) {
  return SameExistingFile(a, b);
}

inline SystemFailure MissingFile() {
  return {ERROR_FILE_NOT_FOUND, SystemErrorText(ERROR_FILE_NOT_FOUND)};
}
inline SystemFailure MissingDirectory() {
  return {ERROR_PATH_NOT_FOUND, SystemErrorText(ERROR_PATH_NOT_FOUND)};
}
inline SystemFailure DirectoryAsRedirection() {
  return {ERROR_ACCESS_DENIED, SystemErrorText(ERROR_ACCESS_DENIED)};
}

} // namespace unit

// Console lines on Windows: one WriteFile per line straight to the standard
// handle, so that no C runtime buffer or text-mode translation stands
// between the tool and a console, file or pipe shared with child processes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "util/Console.h"
#include "util/Errors.h"

namespace {

// Writes all of data; returns 0 or the system's error code.
DWORD WriteAll(DWORD stream, const std::string& data) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return ERROR_INVALID_HANDLE;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, p, static_cast<DWORD>(left), &written, nullptr))
      return GetLastError();
    if (written == 0)
      return ERROR_WRITE_FAULT;
    p += written;
    left -= written;
  }
  return 0;
}

void WriteLine(DWORD stream, const std::string& text) {
  if (DWORD code = WriteAll(stream, text + LineBreak()); code != 0)
    throw EInOutError("Console write failed. " + SystemErrorText(static_cast<int>(code)));
}

} // namespace

std::string LineBreak() {
  return "\r\n";
}

void WriteOutLine(const std::string& text) {
  WriteLine(STD_OUTPUT_HANDLE, text);
}

void WriteErrLine(const std::string& text) {
  WriteLine(STD_ERROR_HANDLE, text);
}

void WriteOut(const std::string& text) {
  if (DWORD code = WriteAll(STD_OUTPUT_HANDLE, text); code != 0)
    throw EInOutError("Console write failed. " + SystemErrorText(static_cast<int>(code)));
}

void WriteErrLineNoThrow(const std::string& text) noexcept {
  try {
    WriteAll(STD_ERROR_HANDLE, text + LineBreak());
  } catch (...) {
  }
}

void PrepareConsole() {
  // Anything that still goes through the C runtime's streams is written byte
  // for byte too: a line ends in exactly one CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

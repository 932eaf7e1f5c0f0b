// Console lines on Windows: one WriteFile per line straight to the standard
// handle, so that no C runtime buffer or text-mode translation stands
// between the tool and a console, file or pipe shared with child processes;
// while held, standard output's lines wait for FlushOutLines.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "util/Console.h"
#include "util/Errors.h"

namespace {

// The lines held for standard output, and whether they are being held.
bool holding = false;
std::string held;

// Writes all of data; returns 0 or the system's error code.
DWORD WriteNow(DWORD stream, const std::string& data) {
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

// Writes what is held; 0 or the system's error code when standard output
// refused it (then it is dropped: it cannot be written later either).
DWORD WriteHeld() {
  if (held.empty())
    return 0;
  std::string lines;
  lines.swap(held);
  return WriteNow(STD_OUTPUT_HANDLE, lines);
}

DWORD WriteAll(DWORD stream, const std::string& data) {
  if (stream == STD_OUTPUT_HANDLE && holding) {
    held += data;
    return 0;
  }
  // What was held for standard output was written first; a failure there
  // is standard output's, not this write's.
  if (DWORD code = WriteHeld(); code != 0 && stream == STD_OUTPUT_HANDLE)
    return code;
  return WriteNow(stream, data);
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

void HoldOutLines() {
  holding = true;
}

void FlushOutLines() {
  holding = false;
  if (DWORD code = WriteHeld(); code != 0)
    throw EInOutError("Console write failed. " + SystemErrorText(static_cast<int>(code)));
}

void FlushOutLinesNoThrow() noexcept {
  holding = false;
  try {
    WriteHeld();
  } catch (...) {
  }
}

// Straight to the stream: the lines held for standard output belong to the
// main thread, which flushed them before the child started.
void WriteErrNoThrow(const std::string& text) noexcept {
  WriteNow(STD_ERROR_HANDLE, text);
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

// Console lines on POSIX: one write per line straight to the descriptor, so
// that nothing waits in a buffer while a child process writes to the same
// console; while held, standard output's lines wait for FlushOutLines.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/Console.h"
#include "util/Errors.h"

namespace {

// The lines held for standard output, and whether they are being held.
bool holding = false;
std::string held;

bool WriteNow(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes what is held; false when standard output refused it (then it is
// dropped: it cannot be written later either).
bool WriteHeld() {
  if (held.empty())
    return true;
  std::string lines;
  lines.swap(held);
  return WriteNow(STDOUT_FILENO, lines);
}

bool WriteAll(int fd, const std::string& data) {
  if (fd == STDOUT_FILENO && holding) {
    held += data;
    return true;
  }
  // What was held for standard output was written first; a failure there
  // is standard output's, not this write's.
  if (!WriteHeld() && fd == STDOUT_FILENO)
    return false;
  return WriteNow(fd, data);
}

void WriteLine(int fd, const std::string& text) {
  if (!WriteAll(fd, text + LineBreak())) {
    int code = errno;
    throw EInOutError("Console write failed. " + SystemErrorText(code));
  }
}

} // namespace

std::string LineBreak() {
  return "\n";
}

void WriteOutLine(const std::string& text) {
  WriteLine(STDOUT_FILENO, text);
}

void WriteErrLine(const std::string& text) {
  WriteLine(STDERR_FILENO, text);
}

void WriteOut(const std::string& text) {
  if (!WriteAll(STDOUT_FILENO, text)) {
    int code = errno;
    throw EInOutError("Console write failed. " + SystemErrorText(code));
  }
}

void HoldOutLines() {
  holding = true;
}

void FlushOutLines() {
  holding = false;
  if (!WriteHeld()) {
    int code = errno;
    throw EInOutError("Console write failed. " + SystemErrorText(code));
  }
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
  WriteNow(STDERR_FILENO, text);
}

void WriteErrLineNoThrow(const std::string& text) noexcept {
  try {
    WriteAll(STDERR_FILENO, text + LineBreak());
  } catch (...) {
  }
}

void PrepareConsole() {
  std::signal(SIGPIPE, SIG_IGN);
  // A standard stream the tool was started without is opened on the null
  // device. Otherwise the first file the run opens would take its number,
  // and a console line (the failure report) would be written into that file
  // instead, or fail and take the error log with it.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // open takes the lowest free number, which is fd itself; anything else
    // is put where it belongs.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

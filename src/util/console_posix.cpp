// Console lines on POSIX: one write per line straight to the descriptor, so
// that nothing waits in a buffer while a child process writes to the same
// console.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileUtils.h"

namespace {

bool WriteAll(int fd, const std::string& data) {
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

void WriteLine(int fd, const std::string& text) {
  if (!WriteAll(fd, text + "\r\n")) {
    int code = errno;
    throw EInOutError("Console write failed. " + SystemErrorText(code));
  }
}

} // namespace

void WriteOutLine(const std::string& text) {
  WriteLine(STDOUT_FILENO, text);
}

void WriteErrLine(const std::string& text) {
  WriteLine(STDERR_FILENO, text);
}

void WriteErrLineNoThrow(const std::string& text) noexcept {
  try {
    WriteAll(STDERR_FILENO, text + "\r\n");
  } catch (...) {
  }
}

void PrepareConsole() {
  std::signal(SIGPIPE, SIG_IGN);
}

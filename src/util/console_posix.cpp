// Console lines on POSIX: one write per line straight to the descriptor, so
// that nothing waits in a buffer while a child process writes to the same
// console.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/Console.h"
#include "util/Errors.h"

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

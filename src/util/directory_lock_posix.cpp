// The directory lock on POSIX: flock on a descriptor of the directory
// itself. The descriptor is not inherited by child processes, so the lock
// ends with the process that took it, whatever its children do.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "util/DirectoryLock.h"

TDirectoryLock::TDirectoryLock(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      close(fd);
      return;
    }
  }
  handle_ = fd;
}

TDirectoryLock::~TDirectoryLock() {
  if (!Held())
    return;
  int fd = static_cast<int>(handle_);
  flock(fd, LOCK_UN);
  close(fd);
}

// POSIX file streams: file descriptors, opened so that a FIFO never blocks
// the open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/Errors.h"
#include "util/FileChanges.h"
#include "util/FileStream.h"

int MoveFileReplacing(const std::string& source, const std::string& dest) {
  const TFileChangeNote note;
  if (rename(source.c_str(), dest.c_str()) == 0)
    return 0;
  if (errno != EXDEV)
    return errno;
  // Another file system: a new file with the content, as a rename would give.
  unlink(dest.c_str());
  int fd = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno;
  close(fd);
  TFileStream in = TFileStream::OpenRead(source);
  TFileStream out = TFileStream::Create(dest);
  CopyStreamTo(in, out);
  unlink(source.c_str());
  return 0;
}

int RenameDurably(const std::string& source, const std::string& dest) {
  if (rename(source.c_str(), dest.c_str()) != 0)
    return errno;
  NoteFileChange();
  // The rename lives in the directory: until the directory is synced, a
  // crash may bring back the old name's file.
  const std::size_t slash = dest.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : dest.substr(0, slash + 1);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  int error = 0;
  while (fsync(fd) != 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  close(fd);
  return error;
}

namespace {

int HandleOf(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Files are opened with O_NONBLOCK so that a FIFO never holds the open up;
// once open, reads and writes block as usual.
// Opens name for writing (flags without O_CREAT), making it when it is
// missing, and notes the change: an existing regular file opened changes only
// itself, so looks at other files stay true; a new name changes its
// directory and may be what another name led to.
int OpenForWriting(const std::string& name, int flags) {
  int fd = open(name.c_str(), flags);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      NoteFileWritten(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    else
      NoteFileChange();
    return fd;
  }
  if (errno != ENOENT)
    return -1;
  fd = open(name.c_str(), flags | O_CREAT, 0666);
  if (fd >= 0)
    NoteFileChange();
  return fd;
}

void ClearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

} // namespace

TFileStream TFileStream::OpenRead(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    RaiseOpenError(name, errno);
  TFileStream stream(fd, name);
  // Checked on the open descriptor, so that a file swapped for a FIFO after
  // an earlier look is still refused.
  struct stat st;
  if (fstat(fd, &st) != 0)
    RaiseOpenError(name, errno);
  if (S_ISDIR(st.st_mode))
    RaiseOpenError(name, EISDIR);
  if (!S_ISREG(st.st_mode))
    RaiseOpenError(name, std::string("Not a regular file"));
  ClearNonBlocking(fd);
  return stream;
}

// A file another program writes can be read meanwhile.
TFileStream TFileStream::OpenReadWhileWritten(const std::string& name) {
  return OpenRead(name);
}

// Locks on POSIX are only advisory and other programs do not take them, so
// an exclusive open is an ordinary one.
TFileStream TFileStream::OpenReadExclusive(const std::string& name) {
  return OpenRead(name);
}

TFileStream TFileStream::Create(const std::string& name) {
  int fd = OpenForWriting(name, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    RaiseCreateError(name, errno);
  ClearNonBlocking(fd);
  return TFileStream(fd, name);
}

std::optional<TFileStream> TFileStream::TryCreate(const std::string& name, int& error) {
  int fd = OpenForWriting(name, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  ClearNonBlocking(fd);
  return TFileStream(fd, name);
}

TFileStream TFileStream::OpenAppend(const std::string& name) {
  int fd = OpenForWriting(name, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    RaiseOpenError(name, errno);
  ClearNonBlocking(fd);
  return TFileStream(fd, name);
}

TFileStream TFileStream::OpenUpdate(const std::string& name) {
  int fd = OpenForWriting(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    RaiseOpenError(name, errno);
  ClearNonBlocking(fd);
  return TFileStream(fd, name);
}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : handle_(other.handle_), name_(std::move(other.name_)) {
  other.handle_ = -1;
}

TFileStream& TFileStream::operator=(TFileStream&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0)
      close(HandleOf(handle_));
    handle_ = other.handle_;
    name_ = std::move(other.name_);
    other.handle_ = -1;
  }
  return *this;
}

TFileStream::~TFileStream() {
  if (handle_ >= 0)
    close(HandleOf(handle_));
}

std::int64_t TFileStream::Size() const {
  struct stat st;
  if (fstat(HandleOf(handle_), &st) != 0)
    RaiseReadFailure();
  return st.st_size;
}

std::size_t TFileStream::ReadSome(char* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = read(HandleOf(handle_), buffer, count);
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      RaiseReadFailure();
  }
}

void TFileStream::WriteExactly(const char* buffer, std::size_t count) {
  const TFileChangeNote note;
  while (count > 0) {
    ssize_t n = write(HandleOf(handle_), buffer, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      RaiseWriteFailure(n < 0 ? errno : 0);
    buffer += n;
    count -= static_cast<std::size_t>(n);
  }
}

void TFileStream::WriteAt(std::int64_t offset, const char* buffer, std::size_t count) {
  const TFileChangeNote note;
  while (count > 0) {
    ssize_t n = pwrite(HandleOf(handle_), buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      RaiseWriteFailure(n < 0 ? errno : 0);
    buffer += n;
    offset += n;
    count -= static_cast<std::size_t>(n);
  }
}

void TFileStream::Sync() {
  while (fdatasync(HandleOf(handle_)) != 0)
    if (errno != EINTR)
      RaiseWriteFailure(errno);
}

// POSIX file and path calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/files_posix.h"
#include "util/Text.h"

const char PathDelimiter = '/';

bool IsPathDelimiter(char c) {
  return c == '/';
}

std::string GetCurrentDir() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE)
      return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool SetCurrentDir(const std::string& dir) {
  return !dir.empty() && chdir(dir.c_str()) == 0;
}

std::string ExpandFileName(const std::string& name) {
  std::string path = (!name.empty() && name[0] == '/') ? name : GetCurrentDir() + "/" + name;
  bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos)
      end = path.size();
    std::string segment = path.substr(pos, end - pos);
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }
  std::string result;
  for (const auto& segment : segments)
    result += "/" + segment;
  if (result.empty() || trailing)
    result += "/";
  return result;
}

bool IsPathTooLong(const std::string& fullPath) {
  return fullPath.size() >= PATH_MAX;
}

bool IsHeldOpenByOthers(const std::string&) {
  // An open file does not keep its name from being deleted or replaced.
  return false;
}

bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsSpecialFile(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
         !S_ISDIR(st.st_mode);
}

bool SameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

bool FileNameStartsWith(const std::string& name, const std::string& prefix) {
  return name.compare(0, prefix.size(), prefix) == 0;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

TFileIdentity FileIdentityOf(const std::string& fullPath) {
  TFileIdentity identity;
  struct stat st;
  if (stat(fullPath.c_str(), &st) == 0) {
    identity.Exists = true;
    identity.Volume = static_cast<std::uint64_t>(st.st_dev);
    identity.Index = static_cast<std::uint64_t>(st.st_ino);
    return identity;
  }
  identity.Path = fullPath;
  const std::string dir = ExtractFilePath(fullPath);
  if (dir.empty())
    return identity;
  char* real = realpath(dir.c_str(), nullptr);
  if (real != nullptr) {
    identity.Path = AddPathDelimiter(real) + ExtractFileName(fullPath);
    std::free(real);
  }
  return identity;
}

bool IsNonRegularFile(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool IsReadOnlyFile(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool IsNameTooLong(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) != 0 && errno == ENAMETOOLONG;
}

bool DeleteFileIfExists(const std::string& name) {
  return unlink(name.c_str()) == 0;
}

bool CopyFileReplacing(const std::string& source, const std::string& dest) {
  try {
    // The source is opened first, so that a missing source leaves dest alone.
    TFileStream in = TFileStream::OpenRead(source);
    TFileStream out = TFileStream::Create(dest);
    CopyStreamTo(in, out);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool KeepFileAs(const std::string& source, const std::string& dest) {
  // With another name (a hard link of the user's) or behind a symbolic link
  // the file could change while dest is in use: then dest gets a copy.
  struct stat st;
  if (lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    unlink(dest.c_str());
    if (link(source.c_str(), dest.c_str()) == 0)
      return true;
  }
  return CopyFileReplacing(source, dest);
}

int MoveFileReplacing(const std::string& source, const std::string& dest) {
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

std::string CreateUniqueDirectory(const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr)
    RaiseCreateError(path, errno);
  return path;
}

namespace {

// What RecordProgramName saw at start-up.
struct TRecordedProgram {
  std::string Argv0;
  std::string StartDir;
};

TRecordedProgram& RecordedProgram() {
  static TRecordedProgram program;
  return program;
}

// name against an absolute base directory; empty when name is relative and
// the base is unknown.
std::string FullPathAgainst(const std::string& baseDir, const std::string& name) {
  if (!name.empty() && name[0] == '/')
    return ExpandFileName(name);
  if (baseDir.empty())
    return {};
  return ExpandFileName(AddPathDelimiter(baseDir) + name);
}

// The path with its links resolved when it exists, else unchanged.
std::string LinksResolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr)
    return path;
  std::string result(real);
  std::free(real);
  return result;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The search path a program started without PATH in its environment had.
std::string DefaultSearchPath() {
  std::size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0)
    return "/bin:/usr/bin";
  std::string path(size, '\0');
  confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

} // namespace

void RecordProgramName(const std::string& argv0) {
  RecordedProgram() = {argv0, GetCurrentDir()};
}

std::string LocateProgram(const std::string& argv0, const std::string& baseDir,
                          const std::string& searchPath) {
  if (argv0.empty())
    return {};
  if (argv0.find('/') != std::string::npos) {
    std::string full = FullPathAgainst(baseDir, argv0);
    return full.empty() ? full : LinksResolved(full);
  }
  for (const std::string& dir : SplitAt(searchPath, ':')) {
    // An empty entry stands for the current directory, as for execvp.
    std::string candidate = FullPathAgainst(baseDir, dir.empty() ? argv0 : dir + "/" + argv0);
    if (!candidate.empty() && IsExecutableFile(candidate))
      return LinksResolved(candidate);
  }
  return {};
}

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      break;
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
  // No /proc (a chroot or a container without it): the executable is found
  // the way the shell found it when the tool was started.
  const TRecordedProgram& program = RecordedProgram();
  const char* path = std::getenv("PATH");
  return LocateProgram(program.Argv0, program.StartDir, path ? path : DefaultSearchPath());
}

std::string SystemErrorText(int code) {
  return CleanSystemText(std::strerror(code));
}

namespace {

int HandleOf(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Files are opened with O_NONBLOCK so that a FIFO never holds the open up;
// once open, reads and writes block as usual.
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

// Locks on POSIX are only advisory and other programs do not take them, so
// an exclusive open is an ordinary one.
TFileStream TFileStream::OpenReadExclusive(const std::string& name) {
  return OpenRead(name);
}

TFileStream TFileStream::Create(const std::string& name) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0)
    RaiseCreateError(name, errno);
  ClearNonBlocking(fd);
  return TFileStream(fd, name);
}

std::optional<TFileStream> TFileStream::TryCreate(const std::string& name, int& error) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  ClearNonBlocking(fd);
  return TFileStream(fd, name);
}

TFileStream TFileStream::OpenAppend(const std::string& name) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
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
  while (count > 0) {
    ssize_t n = write(HandleOf(handle_), buffer, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      RaiseWriteFailure();
    buffer += n;
    count -= static_cast<std::size_t>(n);
  }
}

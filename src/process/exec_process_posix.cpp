// Starting a child on POSIX: posix_spawn, never a shell and never a fork of
// the tool's memory. The command text is split into a program and arguments
// by the same convention the project files are written in.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "process/CommandSplit.h"
#include "process/ExecProcessPlatform.h"
#include "util/Paths.h"
#include "util/ProgramSearch.h"

extern char** environ;

namespace {

// A descriptor closed when it goes out of scope.
class TFd {
public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (fd_ >= 0)
      close(fd_);
  }
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

// Creates (or truncates) a redirection file; -1 with errno set on failure.
// A FIFO without a reader fails at once (ENXIO) instead of holding the run
// up; the descriptor is made blocking again before the child gets it.
int OpenRedirectFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// Where programs named without a directory were found on PATH. A run starts
// the same m4 for every source, and searching a long PATH afresh for each
// child costs a look at every directory before the right one, while the
// tool waits for the child to start. Entries are keyed by PATH and the
// current directory as well, so a changed PATH searches again, and a
// relative PATH entry is taken against the directory of the moment.
class TFoundPrograms {
public:
  std::string Find(const std::string& name, const std::string& path) {
    const std::string dir = GetCurrentDir();
    const std::string key = path + '\0' + dir + '\0' + name;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = found_.find(key);
    if (it != found_.end())
      return it->second;
    std::string found = SearchProgram(name, dir, path);
    if (!found.empty())
      found_.emplace(key, found);
    return found;
  }
  void Forget(const std::string& name, const std::string& path) {
    const std::string key = path + '\0' + GetCurrentDir() + '\0' + name;
    std::lock_guard<std::mutex> lock(mutex_);
    found_.erase(key);
  }

private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> found_;
};

TFoundPrograms& FoundPrograms() {
  static TFoundPrograms programs;
  return programs;
}

class TSpawnSettings {
public:
  TSpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The tool ignores SIGPIPE for its own console writes; a child starts
    // with the default disposition.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // The tool starts its children with the interruption signals blocked
    // (StartRegisteredChild); a child starts with none blocked. Signals the
    // tool catches are reset to their default actions by the start itself.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~TSpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  TSpawnSettings(const TSpawnSettings&) = delete;
  TSpawnSettings& operator=(const TSpawnSettings&) = delete;

  void Use(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void UseNull(int target, int flags) {
    posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
  }

  // Starts program with the given argument vector (its first item is the
  // child's argv[0]); returns 0 or the error number of the failed start.
  // A name with a slash is started as it stands; a bare name is started as
  // the file SearchProgram finds along PATH, the file the translation
  // records describe. Without PATH, and when the search finds nothing,
  // posix_spawnp is left to search: it fails with the system's own error
  // (EACCES for a file without the execute right, ENOENT for none), or,
  // without PATH, searches the C library's default path.
  int Spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& items) {
    std::vector<char*> argv;
    for (const std::string& item : items)
      argv.push_back(const_cast<char*>(item.c_str()));
    argv.push_back(nullptr);
    if (program.find('/') != std::string::npos)
      return posix_spawn(pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
    const char* path = std::getenv("PATH");
    if (path) {
      std::string found = FoundPrograms().Find(program, path);
      if (!found.empty()) {
        if (posix_spawn(pid, found.c_str(), &actions_, &attributes_, argv.data(), environ) == 0)
          return 0;
        // Moved or replaced since it was found: search afresh.
        FoundPrograms().Forget(program, path);
        found = FoundPrograms().Find(program, path);
        if (!found.empty())
          return posix_spawn(pid, found.c_str(), &actions_, &attributes_, argv.data(), environ);
      }
    }
    return posix_spawnp(pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
  }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::uint32_t WaitForExitCode(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return 255;
  }
  if (WIFEXITED(status))
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // A child ended by a signal never counts as a success.
  return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
}

} // namespace

struct TChildStart::TState {
  TSpawnSettings Settings;
  // The parent's copies of the redirection files.
  TFd Out, Err;
  // The child's ends of its pipes, closed here once it holds its own.
  TFd PipeIn, PipeOut, PipeErr;
};

struct TChildPipes::TState {
  // The tool's ends: the child's standard input (written), output and error
  // (read), all non-blocking.
  TFd In, Out, Err;
  // Output read while a write waited, for the next Read.
  std::string Kept, KeptErr;
  bool OutEnded = false;
  bool ErrEnded = false;

  // Reads what the readable ends hold, as poll found them.
  void ReadReady(const pollfd& out, const pollfd& err);
};

TChildPipes::TChildPipes() : State(std::make_unique<TState>()) {}

TChildPipes::~TChildPipes() = default;

namespace {

// Reads what the output pipe holds into into; false at its end (or on a
// failure, which ends the output as well).
bool ReadAvailable(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    return false;
  }
}

} // namespace

void TChildPipes::TState::ReadReady(const pollfd& out, const pollfd& err) {
  if (out.fd >= 0 && out.revents != 0 && !ReadAvailable(Out.Get(), Kept))
    OutEnded = true;
  if (err.fd >= 0 && err.revents != 0 && !ReadAvailable(Err.Get(), KeptErr))
    ErrEnded = true;
}

bool TChildPipes::Write(const std::string& text) {
  TState& s = *State;
  std::size_t done = 0;
  while (done < text.size()) {
    if (s.In.Get() < 0)
      return false;
    // One wait for every end: output the child writes meanwhile is read,
    // so that a child blocked on a full output pipe reads its input again.
    pollfd fds[3] = {{s.In.Get(), POLLOUT, 0},
                     {s.OutEnded ? -1 : s.Out.Get(), POLLIN, 0},
                     {s.ErrEnded ? -1 : s.Err.Get(), POLLIN, 0}};
    const int ready = poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    s.ReadReady(fds[1], fds[2]);
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
      return false;
    if (fds[0].revents & POLLOUT) {
      const ssize_t n = write(s.In.Get(), text.data() + done, text.size() - done);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return false; // EPIPE: the child no longer reads (SIGPIPE is ignored)
      if (n > 0)
        done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

TPipeRead TChildPipes::Read(std::string& output, std::string& errors, int timeoutMs) {
  TState& s = *State;
  auto handOver = [&] {
    if (s.Kept.empty() && s.KeptErr.empty())
      return false;
    output += s.Kept;
    errors += s.KeptErr;
    s.Kept.clear();
    s.KeptErr.clear();
    return true;
  };
  for (;;) {
    if (handOver())
      return TPipeRead::Data;
    if ((s.OutEnded || s.Out.Get() < 0) && (s.ErrEnded || s.Err.Get() < 0))
      return TPipeRead::End;
    pollfd fds[2] = {{s.OutEnded ? -1 : s.Out.Get(), POLLIN, 0},
                     {s.ErrEnded ? -1 : s.Err.Get(), POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR))
      return TPipeRead::Timeout;
    if (ready < 0) {
      s.OutEnded = s.ErrEnded = true;
      continue;
    }
    s.ReadReady(fds[0], fds[1]);
  }
}

void TChildPipes::CloseInput() {
  State->In.Reset(-1);
}

void TChildPipes::CloseAll() {
  State->In.Reset(-1);
  State->Out.Reset(-1);
  State->Err.Reset(-1);
  State->OutEnded = State->ErrEnded = true;
}

bool TChildStart::OpenPipes(TChildPipes& pipes, int& error) {
  // Made close-on-exec, so that no other child inherits them: each end is
  // given to this child alone, under its standard stream's number.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  state_->PipeIn.Reset(in[0]);
  pipes.State->In.Reset(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  state_->PipeOut.Reset(out[1]);
  pipes.State->Out.Reset(out[0]);
  if (pipe2(err, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  state_->PipeErr.Reset(err[1]);
  pipes.State->Err.Reset(err[0]);
  for (int fd : {in[1], out[0], err[0]})
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  state_->Settings.Use(in[0], STDIN_FILENO);
  state_->Settings.Use(out[1], STDOUT_FILENO);
  state_->Settings.Use(err[1], STDERR_FILENO);
  return true;
}

const char* const TChildStart::NullDeviceName = "/dev/null";

TChildStart::TChildStart() : state_(std::make_unique<TState>()) {}

TChildStart::~TChildStart() = default;

// A file is always readable by others on POSIX.
bool TChildStart::OpenRedirection(TChildStream stream, const std::string& path, int& error,
                                  bool) {
  const int fd = OpenRedirectFile(path);
  if (fd < 0) {
    error = errno;
    return false;
  }
  (stream == TChildStream::Output ? state_->Out : state_->Err).Reset(fd);
  return true;
}

// The null device is opened by the start itself, in the child: it cannot
// fail here.
bool TChildStart::RedirectOthersToNull(int&) {
  TSpawnSettings& settings = state_->Settings;
  settings.UseNull(STDIN_FILENO, O_RDONLY);
  if (state_->Out.Get() >= 0)
    settings.Use(state_->Out.Get(), STDOUT_FILENO);
  else
    settings.UseNull(STDOUT_FILENO, O_WRONLY);
  if (state_->Err.Get() >= 0)
    settings.Use(state_->Err.Get(), STDERR_FILENO);
  else
    settings.UseNull(STDERR_FILENO, O_WRONLY);
  return true;
}

void TChildStart::KeepConsoleForOthers() {
  if (state_->Err.Get() >= 0)
    state_->Settings.Use(state_->Err.Get(), STDERR_FILENO);
  if (state_->Out.Get() >= 0)
    state_->Settings.Use(state_->Out.Get(), STDOUT_FILENO);
}

// The priority is not asked for: a child keeps the tool's.
int TChildStart::Spawn(const std::string& commandLine, TChildPriority, TChildId& child) {
  const std::vector<std::string> items = SplitChildCommand(commandLine);
  if (items.empty())
    return ENOENT;
  pid_t pid = 0;
  const int error = state_->Settings.Spawn(&pid, items[0], items);
  if (error == 0)
    child = pid;
  return error;
}

// A child starts running at once.
void TChildStart::Resume() {}

bool WaitForChildEnd(TChildId child) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  return true;
}

std::uint32_t ReapChild(TChildId child, bool) {
  return WaitForExitCode(static_cast<pid_t>(child));
}

// Starting a child on POSIX: posix_spawn, never a shell and never a fork of
// the tool's memory. The command text is split into a program and arguments
// by the same convention the project files are written in.
#include <fcntl.h>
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
};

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

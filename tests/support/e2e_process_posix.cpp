// Running programs and temporary directories for the end-to-end tests, on
// POSIX.
#include "E2EProcess.h"
#include "E2ESupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

// How the child's standard error is set up.
enum class TStderr { Captured, ToFile, Closed };

// A program started by StartProgram; FinishProgram waits for it.
struct Started {
  pid_t Pid = -1;
  std::string OutPath; // empty: standard output went to a file of the caller's
  std::string ErrPath; // empty: standard error was not captured
};

// Prepares files, environment and arguments before the fork, so the child only has to make system
// calls. Each result should go to FinishProgram once, which reaps the process and deletes the
// temporary files.
Started StartProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd, const std::map<std::string, std::string>& env,
                     const std::string& stdoutPath, TStderr stderrMode = TStderr::Captured,
                     const std::string& stderrPath = "") {
  char outTemplate[] = "/tmp/kxr2-out-XXXXXX";
  char errTemplate[] = "/tmp/kxr2-err-XXXXXX";
  int outFd = stdoutPath.empty() ? mkstemp(outTemplate)
                                 : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // In Closed mode the null device only supplies a valid descriptor for the check and the close
  // below; the child closes its standard error itself.
  int errFd = stderrMode == TStderr::Captured ? mkstemp(errTemplate)
              : stderrMode == TStderr::ToFile
                  ? open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : open("/dev/null", O_WRONLY);
  if (outFd < 0 || errFd < 0)
    throw std::runtime_error("cannot open the output files");

  std::vector<std::string> envStrings;
  // Inherited variables that env also names are dropped here, so each of those appears once: A=1
  // with env A=2 leaves only A=2.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name))
      envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env)
    envStrings.push_back(name + "=" + value);
  // Pointers are taken only once envStrings is complete, because a growing vector would move its
  // strings and leave them dangling. The same holds for argv.
  std::vector<char*> envp;
  for (auto& s : envStrings)
    envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings;
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  // Started through fork so that the child can enter cwd before exec.
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  // The child leaves by _exit, so it neither runs the test's exit handlers nor flushes its copied
  // buffers. A directory it cannot enter shows as exit code 126, a program it cannot execute as
  // 127.
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(outFd, 1);
    if (stderrMode == TStderr::Closed)
      close(2);
    else
      dup2(errFd, 2);
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outFd);
  close(errFd);
  // An empty path tells FinishProgram to neither read nor delete that stream's file.
  return {pid, stdoutPath.empty() ? outTemplate : "",
          stderrMode == TStderr::Captured ? errTemplate : ""};
}

// Waits for the program; signal is the signal that ended it, or 0.
RunResult FinishProgram(const Started& started, int* signal = nullptr) {
  int status = 0;
  // A signal handled by the test can interrupt the wait, which then starts again.
  while (waitpid(started.Pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (signal)
    *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // The output is read only after the program has ended. Since it goes to a file and not a pipe, a
  // large amount cannot fill up and block the program meanwhile.
  if (!started.OutPath.empty()) {
    result.Out = ReadFile(started.OutPath);
    unlink(started.OutPath.c_str());
  }
  if (!started.ErrPath.empty()) {
    result.Err = ReadFile(started.ErrPath);
    unlink(started.ErrPath.c_str());
  }
  return result;
}

} // namespace

RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                const fs::path& cwd, const std::map<std::string, std::string>& env,
                const std::string& stdoutPath) {
  return FinishProgram(StartProgram(program, args, cwd, env, stdoutPath));
}

RunResult RunProgramWithStderr(const std::string& stderrPath, const std::string& program,
                               const std::vector<std::string>& args, const fs::path& cwd) {
  return FinishProgram(StartProgram(program, args, cwd, {}, "",
                                    stderrPath.empty() ? TStderr::Closed : TStderr::ToFile,
                                    stderrPath));
}

bool WaitForLock(const fs::path& file) {
  // O_CREAT lets the wait succeed at once when no process has made the file yet.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool locked = false;
  for (int i = 0; i < 1000 && !locked; ++i) {
    // Tries without blocking, 1000 times with 10 ms between, so that the wait can time out.
    // Closing the descriptor afterwards gives the lock up again.
    locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked)
      usleep(10000);
  }
  close(fd);
  return locked;
}

struct BackgroundRun::Process {
  Started Program;
  bool Finished = false;
};

BackgroundRun::BackgroundRun(const TestProject& p, const std::vector<std::string>& args)
    : process_(std::make_unique<Process>()) {
  process_->Program = StartProgram(p.Binary().string(), args, p.Dir(), {}, "");
}

BackgroundRun::~BackgroundRun() {
  if (!process_->Finished) {
    kill(process_->Program.Pid, SIGKILL);
    // Reaps the killed process and removes its output files; the result is dropped.
    FinishProgram(process_->Program);
  }
}

long BackgroundRun::Pid() const {
  return process_->Program.Pid;
}

void BackgroundRun::Kill() {
  // Only sends the signal. Finish or the destructor must still reap the process, and until then
  // ProcessAlive reports it as alive.
  kill(process_->Program.Pid, SIGKILL);
}

RunResult BackgroundRun::Finish() {
  // Set before the wait, so that the destructor does not signal or wait for a process id already
  // reaped, even if reading the output throws.
  process_->Finished = true;
  return FinishProgram(process_->Program, &signal_);
}

bool ProcessAlive(long pid) {
  // Signal 0 delivers nothing and only checks that the process can be signalled.
  return kill(static_cast<pid_t>(pid), 0) == 0;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos)
      end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / name;
    // Empty PATH entries are passed over, as is the single empty one that an unset PATH gives.
    if (end > pos && access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    pos = end + 1;
  }
  return "";
}

fs::path MakeTempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the real name.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string TestProject::FullDir() const {
  // canonical needs an existing directory, which the constructor has made.
  return fs::canonical(Dir()).string();
}

} // namespace e2e

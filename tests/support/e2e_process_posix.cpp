// Running programs and temporary directories for the end-to-end tests, on
// POSIX.
#include "E2EProcess.h"
#include "E2ESupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

// How the child's standard error is set up.
enum class TStderr { Captured, ToFile, Closed };

RunResult SpawnWith(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& cwd, const std::map<std::string, std::string>& env,
                    const std::string& stdoutPath, TStderr stderrMode,
                    const std::string& stderrPath) {
  char outTemplate[] = "/tmp/kxr2-out-XXXXXX";
  char errTemplate[] = "/tmp/kxr2-err-XXXXXX";
  int outFd = stdoutPath.empty() ? mkstemp(outTemplate)
                                 : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int errFd = stderrMode == TStderr::Captured ? mkstemp(errTemplate)
              : stderrMode == TStderr::ToFile
                  ? open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : open("/dev/null", O_WRONLY);
  if (outFd < 0 || errFd < 0)
    throw std::runtime_error("cannot open the output files");

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name))
      envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env)
    envStrings.push_back(name + "=" + value);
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
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(outFd);
  close(errFd);

  RunResult result;
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (stdoutPath.empty()) {
    result.Out = ReadFile(outTemplate);
    unlink(outTemplate);
  }
  if (stderrMode == TStderr::Captured) {
    result.Err = ReadFile(errTemplate);
    unlink(errTemplate);
  }
  return result;
}

} // namespace

RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                const fs::path& cwd, const std::map<std::string, std::string>& env,
                const std::string& stdoutPath) {
  return SpawnWith(program, args, cwd, env, stdoutPath, TStderr::Captured, "");
}

RunResult RunProgramWithStderr(const std::string& stderrPath, const std::string& program,
                               const std::vector<std::string>& args, const fs::path& cwd) {
  return SpawnWith(program, args, cwd, {}, "",
                   stderrPath.empty() ? TStderr::Closed : TStderr::ToFile, stderrPath);
}

bool WaitForLock(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool locked = false;
  for (int i = 0; i < 1000 && !locked; ++i) {
    locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked)
      usleep(10000);
  }
  close(fd);
  return locked;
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
    if (end > pos && access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    pos = end + 1;
  }
  return "";
}

fs::path MakeTempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string TestProject::FullDir() const {
  return fs::canonical(Dir()).string();
}

} // namespace e2e

#include "E2ESupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd, const std::map<std::string, std::string>& env) {
  char outTemplate[] = "/tmp/kxr2-out-XXXXXX";
  char errTemplate[] = "/tmp/kxr2-err-XXXXXX";
  int outFd = mkstemp(outTemplate);
  int errFd = mkstemp(errTemplate);
  if (outFd < 0 || errFd < 0)
    throw std::runtime_error("mkstemp failed");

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
  result.Out = ReadFile(outTemplate);
  result.Err = ReadFile(errTemplate);
  unlink(outTemplate);
  unlink(errTemplate);
  return result;
}

TestProject::TestProject() {
  char dirTemplate[] = "/tmp/kxr2-test-XXXXXX";
  if (!mkdtemp(dirTemplate))
    throw std::runtime_error("mkdtemp failed");
  root_ = dirTemplate;
  fs::create_directories(Dir());
  fs::create_directories(BinDir());
  fs::copy_file(KXR2_BINARY, Binary());
}

TestProject::~TestProject() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TestProject::Write(const std::string& rel, const std::string& content) const {
  WriteFile(Path(rel), content);
}

std::string TestProject::Read(const std::string& rel) const { return ReadFile(Path(rel)); }

bool TestProject::Exists(const std::string& rel) const { return fs::exists(Path(rel)); }

RunResult TestProject::Run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) const {
  return RunProgram(Binary().string(), args, Dir(), env);
}

std::string Banner() {
  return "KXR2 1.0.3 (Kestrax 2)\r\nConsole build tool for macro-expanded SQL sources\r\n\r\n";
}

std::string TestChild() { return KXR2_TESTCHILD; }

} // namespace e2e

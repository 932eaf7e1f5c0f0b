#include "E2ESupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                const fs::path& cwd, const std::map<std::string, std::string>& env,
                const std::string& stdoutPath) {
  char outTemplate[] = "/tmp/kxr2-out-XXXXXX";
  char errTemplate[] = "/tmp/kxr2-err-XXXXXX";
  int outFd = stdoutPath.empty() ? mkstemp(outTemplate)
                                 : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int errFd = mkstemp(errTemplate);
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
  result.Err = ReadFile(errTemplate);
  unlink(errTemplate);
  return result;
}

} // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd, const std::map<std::string, std::string>& env) {
  return Spawn(program, args, cwd, env, "");
}

RunResult RunProgramTo(const std::string& stdoutPath, const std::string& program,
                       const std::vector<std::string>& args, const fs::path& cwd) {
  return Spawn(program, args, cwd, {}, stdoutPath);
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

std::string TestProject::Read(const std::string& rel) const {
  return ReadFile(Path(rel));
}

bool TestProject::Exists(const std::string& rel) const {
  return fs::exists(Path(rel));
}

RunResult TestProject::Run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) const {
  return RunProgram(Binary().string(), args, Dir(), env);
}

std::string TestProject::FullDir() const {
  return fs::canonical(Dir()).string();
}

std::string Banner() {
  return "KXR2 1.0.3 (Kestrax 2)\r\nConsole build tool for macro-expanded SQL sources\r\n\r\n";
}

std::string TestChild() {
  return KXR2_TESTCHILD;
}

std::string Transcript(const std::vector<std::string>& lines) {
  std::string text = Banner();
  for (const auto& line : lines)
    text += line + "\r\n";
  return text;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string ProjectXml(const ProjectContent& content) {
  std::string xml = "<?xml version=\"1.0\"?>\n<project>\n  <m4Info>\n";
  xml += "    <application>" + XmlEscape(content.Application) + "</application>\n";
  for (const auto& option : content.Options)
    xml += "    <options>" + XmlEscape(option) + "</options>\n";
  xml += "  </m4Info>\n  <isqlInfo>\n";
  xml += "    <commandLine>" + XmlEscape(content.CommandLine) + "</commandLine>\n";
  xml += "  </isqlInfo>\n  <includes>\n";
  for (const auto& include : content.Includes)
    xml += "    <include>" + XmlEscape(include) + "</include>\n";
  xml += "  </includes>\n  <sourceFiles>\n";
  for (const auto& file : content.Files) {
    xml += "    <file";
    if (!file.Attributes.empty())
      xml += " " + file.Attributes;
    xml += ">" + XmlEscape(file.Name) + "</file>\n";
  }
  xml += "  </sourceFiles>\n</project>\n";
  return xml;
}

std::string ChildCommand(const std::string& arguments) {
  return "\"" + TestChild() + "\" " + arguments;
}

std::vector<std::vector<std::string>> RecordedCalls(const fs::path& file) {
  std::vector<std::vector<std::string>> calls;
  if (!fs::exists(file))
    return calls;
  std::istringstream in(ReadFile(file));
  std::vector<std::string> call;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "--") {
      calls.push_back(call);
      call.clear();
    } else {
      call.push_back(line);
    }
  }
  return calls;
}

std::map<std::string, std::string> Snapshot(const fs::path& dir,
                                            const std::vector<std::string>& skip) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // Lexically: fs::relative would resolve a symbolic link to its target.
    std::string rel = it->path().lexically_relative(dir).string();
    bool skipped = false;
    for (const auto& s : skip)
      skipped = skipped || rel == s || rel.starts_with(s + "/");
    if (skipped) {
      if (it->is_directory() && !it->is_symlink())
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      files[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      files[rel] = "dir";
    else
      files[rel] = ReadFile(it->path());
  }
  return files;
}

void ExpectReportedFailure(const TestProject& p, const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, message + "\r\n");
  ASSERT_TRUE(fs::exists(p.ErrorLog()));
  EXPECT_EQ(ReadFile(p.ErrorLog()), message);
}

} // namespace e2e

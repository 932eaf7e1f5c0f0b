// Runs a copy of the built tool in a temporary project directory. The copy
// matters: a failing run writes Error.log beside the executable.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs program with args (program is argv[0]) in directory cwd, standard
// input from /dev/null, output and error captured. Extra environment
// variables are added to (or replace those of) the test's own environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd,
                     const std::map<std::string, std::string>& env = {});

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Splits a console transcript into lines ended by CR LF; a final piece
// without CR LF is returned as a line of its own.
std::vector<std::string> Lines(const std::string& text);

// A temporary directory tree with a copy of kxr2 in bin/ and an empty
// project directory in proj/; removed on destruction.
class TestProject {
public:
  TestProject();
  ~TestProject();
  TestProject(const TestProject&) = delete;
  TestProject& operator=(const TestProject&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Dir() const { return root_ / "proj"; }
  std::filesystem::path BinDir() const { return root_ / "bin"; }
  std::filesystem::path Binary() const { return BinDir() / "kxr2"; }
  std::filesystem::path ErrorLog() const { return BinDir() / "Error.log"; }

  // Files relative to the project directory.
  std::filesystem::path Path(const std::string& rel) const { return Dir() / rel; }
  void Write(const std::string& rel, const std::string& content) const;
  std::string Read(const std::string& rel) const;
  bool Exists(const std::string& rel) const;

  // Runs the copied binary with the project directory as current directory.
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) const;

private:
  std::filesystem::path root_;
};

// The banner as the tool prints it, CR LF line ends included.
std::string Banner();

// Path of the test child program (a fake SQL client / child process).
std::string TestChild();

} // namespace e2e

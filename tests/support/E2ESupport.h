// Runs a copy of the built tool in a temporary project directory. The copy
// matters: a failing run writes Error.log beside the executable.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The line break of the tool's own lines and messages on the platform being
// built: LF on POSIX, CR LF on Windows.
#ifdef _WIN32
inline const std::string Eol = "\r\n";
#else
inline const std::string Eol = "\n";
#endif

struct RunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs program with args (program is argv[0]) in directory cwd, standard
// input from the null device, output and error captured. Extra environment
// variables are added to (or replace those of) the test's own environment.
// On Windows the program gets one command line: the program's path in
// double quotes, then each argument after one blank, in double quotes when
// it is empty or holds a blank or tab (CommandLineText).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd,
                     const std::map<std::string, std::string>& env = {});

// As above, but standard output goes to the file stdoutPath (for instance
// /dev/full) instead of being captured; Out stays empty.
RunResult RunProgramTo(const std::string& stdoutPath, const std::string& program,
                       const std::vector<std::string>& args, const std::filesystem::path& cwd);

// POSIX only: as RunProgramTo, but for standard error: it goes to the file
// stderrPath (for instance /dev/full), or the program starts with it closed
// when stderrPath is empty; Err stays empty.
RunResult RunProgramWithStderr(const std::string& stderrPath, const std::string& program,
                               const std::vector<std::string>& args,
                               const std::filesystem::path& cwd);

// The command line RunProgram gives a Windows program.
std::string CommandLineText(const std::string& program, const std::vector<std::string>& args);

// The full path of a program found on PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

// A new, empty directory under the system's temporary directory, its name
// starting with prefix.
std::filesystem::path MakeTempDir(const std::string& prefix);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Splits a console transcript into lines ended by Eol; a final piece
// without Eol is returned as a line of its own.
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
  std::filesystem::path Binary() const;
  std::filesystem::path ErrorLog() const { return BinDir() / "Error.log"; }

  // Files relative to the project directory.
  std::filesystem::path Path(const std::string& rel) const { return Dir() / rel; }
  void Write(const std::string& rel, const std::string& content) const;
  std::string Read(const std::string& rel) const;
  bool Exists(const std::string& rel) const;

  // Runs the copied binary with the project directory as current directory.
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) const;

  // The project directory as the tool sees it from inside (symbolic links
  // resolved on POSIX, the full path with a drive on Windows; no trailing
  // delimiter), and a name below it in that form ("/" in rel becomes the
  // platform's delimiter): the paths the tool prints and hands to its
  // children.
  std::string FullDir() const;
  std::string Full(const std::string& rel) const;

private:
  std::filesystem::path root_;
};

// The banner as the tool prints it, line ends included.
std::string Banner();

// What the tool writes to standard output: the banner, then each line ended
// by Eol.
std::string Transcript(const std::vector<std::string>& lines);

// One "file" element of a project file: its text and its attributes exactly
// as written inside the start tag (for instance compile="false").
struct SourceEntry {
  std::string Name;
  std::string Attributes = {};
};

// The content of a project file; texts are escaped when written.
struct ProjectContent {
  std::string Application = "m4";
  std::vector<std::string> Options = {};
  std::string CommandLine = {};
  std::vector<std::string> Includes = {};
  std::vector<SourceEntry> Files = {};
};

std::string XmlEscape(const std::string& text);
std::string ProjectXml(const ProjectContent& content);

// A client command line that starts the test child with the given arguments.
std::string ChildCommand(const std::string& arguments);

// The invocations a test child wrote with --record: one list of arguments
// per call, in order; none when the file does not exist.
std::vector<std::vector<std::string>> RecordedCalls(const std::filesystem::path& file);

// Every file, symbolic link and directory below dir, keyed by its relative
// path: file contents, "link:" and the target, or "dir". Names under the
// relative directories in skip are left out.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir,
                                            const std::vector<std::string>& skip = {});

// Waits (at most 10 s) until nobody holds an flock on file, which the test
// child's --lock holds for its whole life: a client whose kxr2 was killed
// may still be running. False when the time ran out. POSIX only.
bool WaitForLock(const std::filesystem::path& file);

// Path of the test child program (a fake SQL client / child process).
std::string TestChild();

// A run of a TestProject's copy of the tool with the given arguments that
// goes on in the background while the test acts on it; standard output and
// error are captured as by TestProject::Run. A run the test did not finish
// is killed and waited for on destruction. On Windows it runs in a console
// process group of its own, whose id is Pid().
class BackgroundRun {
public:
  BackgroundRun(const TestProject& p, const std::vector<std::string>& args);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  long Pid() const;
  // Ends the tool at once: SIGKILL on POSIX, TerminateProcess on Windows.
  void Kill();
  // Waits for the end. Afterwards EndSignal() is the signal that ended the
  // tool on POSIX, 0 when it exited.
  RunResult Finish();
  int EndSignal() const { return signal_; }

private:
  struct Process;
  std::unique_ptr<Process> process_;
  int signal_ = 0;
};

// Whether a process with this id still runs (or was not yet reaped).
bool ProcessAlive(long pid);

// Waits (at most 10 s) until a file holds at least count lines; returns
// them, or what there is when they did not come.
std::vector<std::string> WaitForLines(const std::filesystem::path& path, std::size_t count);

// Checks the answer to "--help": exit code 0, nothing on standard error, no
// banner, the command line first, every switch on a line of its own that
// begins with it, lines of at most 80 characters ended by CR LF, and last
// the line "Manual: <manual>".
void ExpectHelp(const RunResult& r, const std::string& manual);

// Brings a project to where a user's earlier runs leave it: the sources
// hold the given texts, and a run with "/mark" of p.xml, a project file of
// content's m4 and client command with those sources alone, records that
// the database holds their translations. Each source is then translated
// beside a ".bak" that kxr2 made and that the compile state vouches for;
// no translation records are kept ("/nocache"). The caller writes the
// project file and the sources as the test goes on. Throws when the run
// fails.
void MarkReceived(const TestProject& p, ProjectContent content,
                  const std::vector<std::pair<std::string, std::string>>& sources);

// Checks how a failed run ends: exit code 1, the message and a line end on
// standard error, the same message without line end in bin/Error.log.
void ExpectReportedFailure(const TestProject& p, const RunResult& r, const std::string& message);

} // namespace e2e

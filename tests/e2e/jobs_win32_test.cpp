// "/jobs:N" on Windows (under wine in CI): translations run ahead in
// parallel, yet a run leaves the same files and prints the same lines as a
// "/jobs:1" run; a failure in the middle leaves later entries untouched and
// no private file behind. m4 is played by the cross-built stand-in and the
// SQL client by the test child.
#include "E2EScenario.h"
#include "E2ESupportWin32.h"

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// What the stand-in adds to M4Trace.log is its arguments, among them the
// trace file it was given: the private one of its entry in a parallel run.
// That one line is made alike; everything else must be equal.
std::string SameTraceFile(const std::string& trace) {
  static const std::regex traceFile("^-o[^\n]*$", std::regex::multiline);
  return std::regex_replace(trace, traceFile, "-o<trace file>");
}

// Runs a scenario as RunScenario does, with the trace files made alike. A
// file held open while the steps run stands for another program that has
// it open.
Outcome RunWindowsScenario(const TestProject& p, const Files& files, const std::vector<Step>& steps,
                           const std::vector<std::string>& extra,
                           const std::string& heldOpen = "") {
  LayDown(p, files);
  HANDLE held = INVALID_HANDLE_VALUE;
  if (!heldOpen.empty())
    held = CreateFileA(p.Full(heldOpen).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  std::vector<RunResult> runs = RunSteps(p, steps, extra);
  if (held != INVALID_HANDLE_VALUE)
    CloseHandle(held);
  Outcome outcome = Collect(p, std::move(runs));
  if (auto trace = outcome.Project.find("M4Trace.log"); trace != outcome.Project.end())
    trace->second = SameTraceFile(trace->second);
  return outcome;
}

std::string Project(const std::vector<SourceEntry>& entries) {
  ProjectContent content;
  content.Application = M4;
  content.CommandLine = RecordingClient();
  content.Includes = {"include"};
  content.Files = entries;
  return ProjectXml(content);
}

// Eight entries of every kind: an include, complaints on standard error, a
// subdirectory, the debug macro, flags off, a source listed twice in other
// letter case, and one translation larger than a copy block.
Files MixedProject() {
  return {
      {"p.xml", Project({
                    {"a.mql"},
                    {"b.mql", R"(compile="false")"},
                    {"c.mql", R"(script="0")"},
                    {"sub\\d.mql"},
                    {"e.mql"},
                    {"A.MQL"},
                    {"big.mql"},
                    {"f.mql", R"(compile="0" script="false")"},
                })},
      {"include/common.m4", "-- common definitions\r\n"},
      {"a.mql", "include(common.m4)\r\nCREATE TABLE a (id INT);\r\nerrprint(a complains)\r\n"},
      {"b.mql", "-- b is documentation\r\n"},
      {"c.mql", "CREATE VIEW c;\r\nerrprint(c complains)\r\n"},
      {"sub/d.mql", "include(common.m4)\r\nCREATE TABLE d (debug [KXR_DEBUG]);\r\n"},
      {"e.mql", "-- e, first version\r\n"},
      {"big.mql", std::string(300000, 'x') + "\r\n"},
      {"f.mql", "-- f\r\nerrprint(f complains)\r\n"},
      // An earlier state: translations, companions and the m4 log of an
      // older build.
      {"a.sql", "old a\r\n"},
      {"M4Error.log", "older complaints\r\n"},
      {"c.sql.bak", "old c\r\n"},
      {"e.sql", "old e\r\n"},
      {"e.sql.bak", "older e\r\n"},
  };
}

TEST(WindowsJobs, SameFilesAndConsoleOutputAsOneAtATime) {
  TestProject p;
  const std::vector<Step> steps = MixedSteps("\r\n");
  const Outcome sequential = RunWindowsScenario(p, MixedProject(), steps, {"/jobs:1"});
  for (const auto& r : sequential.Runs)
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The scenario shows what it should: m4 complained and wrote its trace,
  // the client ran on the console, and the debug run changed a translation.
  ASSERT_NE(sequential.Project.at("M4Error.log"), "");
  ASSERT_NE(sequential.Project.at("M4Trace.log"), "");
  ASSERT_NE(sequential.Runs[0].Out.find("[" + p.Full("sub/d.sql") + "]Processed OK"),
            std::string::npos);
  ASSERT_NE(sequential.Runs[2].Out.find("[" + p.Full("sub/d.sql") + "]Processed OK"),
            std::string::npos);

  for (const std::string jobs : {"/jobs:3", "/jobs"}) {
    SCOPED_TRACE(jobs);
    ExpectSameOutcome(sequential, RunWindowsScenario(p, MixedProject(), steps, {jobs}));
  }
}

TEST(WindowsJobs, FailureInTheMiddleLeavesLaterEntriesUntouchedAndNoPrivateFile) {
  const std::string m4Failed = "Macro processor failed with exit code 2 on source file ";
  const std::vector<MiddleFailure> cases = {
      {"m4 fails", "s3.mql", "half\r\nm4exit(2)\r\n", {}, m4Failed},
      {"m4 fails in script mode", "s3.mql", "half\r\nm4exit(2)\r\n", {"/script"}, m4Failed},
      {"missing include", "s3.mql", "include(nothere.m4)\r\n", {}, "Macro processor failed"},
      {"client fails",
       "s3.mql",
       "BOOM\r\n",
       {},
       "Error translating SQL\r\nClient exit code: 1\r\nFile: "},
      {"source missing", "s3.mql", "", {"/script"}, "Source file not found: "},
      {"source is its own translation", "s3.SQL", "", {}, "Source file would be overwritten"},
      {"translated file held open",
       "s3.mql",
       "-- s3\r\n",
       {},
       "Translated file or companion is held open by another program: ",
       "s3.sql"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    const Files files = SixEntries(c.Third, c.ThirdContent, "\r\n", Project);

    const Outcome sequential =
        RunWindowsScenario(p, files, {{{}, c.Args}}, {"/jobs:1"}, c.HeldOpen);
    ASSERT_EQ(sequential.Runs[0].ExitCode, 1);
    EXPECT_EQ(sequential.Runs[0].Err.rfind(c.Message, 0), 0u) << sequential.Runs[0].Err;
    for (const std::string jobs : {"/jobs:3", "/jobs:6"}) {
      SCOPED_TRACE(jobs);
      const Outcome parallel = RunWindowsScenario(p, files, {{{}, c.Args}}, {jobs}, c.HeldOpen);
      ExpectSameOutcome(sequential, parallel);
      ExpectLaterEntriesUntouched(parallel, "\r\n");
    }
  }
}

// Starts program with args in directory cwd, its standard streams on the
// null device, and returns at once.
PROCESS_INFORMATION StartProgram(const std::string& program, const std::vector<std::string>& args,
                                 const fs::path& cwd) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
  std::string command = CommandLineText(program, args);
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      cwd.string().c_str(), &startup, &info);
  CloseHandle(null);
  EXPECT_TRUE(started) << command << ": error " << GetLastError();
  return info;
}

bool WaitForFile(const TestProject& p, const std::string& name) {
  for (int i = 0; i < 1000 && !p.Exists(name); ++i)
    Sleep(10);
  return p.Exists(name);
}

// A run ended from outside (a closed console window, the task manager)
// leaves its private directory behind; the next "/jobs" run removes it.
TEST(WindowsJobs, PrivateDirectoryOfAKilledRunIsRemovedByTheNextRun) {
  TestProject p;
  p.Write("a.mql", "a\r\n");
  p.Write("b.mql", "b\r\n");
  ProjectContent content;
  content.Application = M4;
  content.Files = {{"a.mql"}, {"b.mql"}};
  // The first client records that it started and its process id, waits
  // for "go", and records that it ended.
  content.CommandLine =
      ChildCommand("--record started.txt --pid client.pid --wait-for go --record ended.txt");
  p.Write("p.xml", ProjectXml(content));
  // The stand-in plays GNU m4's report of what it reads, without which no
  // translation runs ahead: the second one then runs into the private
  // directory while the first entry's client waits.
  const std::string starts = (p.Root() / "m4starts").string();
  SetEnvironmentVariableA("KXR2_M4STUB_REPORTS", starts.c_str());
  PROCESS_INFORMATION run = StartProgram(p.Binary().string(), {"p.xml", "/jobs:2"}, p.Dir());
  SetEnvironmentVariableA("KXR2_M4STUB_REPORTS", nullptr);
  ASSERT_TRUE(WaitForFile(p, "started.txt"));
  const std::vector<std::string> client = WaitForLines(p.Path("client.pid"), 1);
  ASSERT_EQ(client.size(), 1u);
  std::vector<fs::path> privateDirs;
  for (const auto& entry : fs::directory_iterator(p.Dir()))
    if (entry.path().filename().string().starts_with(".kxr2-jobs-"))
      privateDirs.push_back(entry.path());
  TerminateProcess(run.hProcess, 1);
  WaitForSingleObject(run.hProcess, INFINITE);
  CloseHandle(run.hThread);
  CloseHandle(run.hProcess);
  // The client ends with the tool, without finishing its work.
  for (int tries = 0; tries < 500 && ProcessAlive(std::stol(client[0])); ++tries)
    Sleep(10);
  EXPECT_FALSE(ProcessAlive(std::stol(client[0])));
  p.Write("go", "");
  EXPECT_FALSE(p.Exists("ended.txt"));
  ASSERT_EQ(privateDirs.size(), 1u);
  ASSERT_TRUE(fs::exists(privateDirs[0] / "2.out"));

  content.CommandLine = RecordingClient();
  p.Write("p.xml", ProjectXml(content));
  const RunResult r = p.Run({"p.xml", "/jobs:2"}, {{"KXR2_M4STUB_REPORTS", starts}});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_FALSE(fs::exists(privateDirs[0]));
  EXPECT_EQ(PrivateLeftovers(Snapshot(p.Dir())), std::vector<std::string>{});
}

} // namespace

// "/report:<file>": the JSON run report after a run that succeeds, fails in
// m4, in the client, in its configuration or is interrupted; a console and
// a project that stay as without it; a report that cannot be written or
// would replace a file of the user's.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2ESupport.h"

using namespace e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The report beside the project directory, so that the project's snapshot
// leaves it out.
std::string ReportPath(const TestProject& p) {
  return (p.Root() / "r.json").string();
}

json ReadReport(const TestProject& p) {
  return json::parse(ReadFile(ReportPath(p)));
}

// Three entries: one compiled, one with the translation its ".bak" vouches
// for, one set to not compile. An earlier marking run recorded a (before
// its source changed) and b as in the database.
void WriteThreeEntries(const TestProject& p, const std::string& clientArguments) {
  MarkReceived(p, {.CommandLine = ChildCommand(clientArguments)},
               {{"a.abc", "old a\n"}, {"b.abc", "same b\n"}});
  p.Write("a.abc", "new a\n");
  p.Write("c.abc", "c\n");
  p.Write("p.xml",
          ProjectXml({.CommandLine = ChildCommand(clientArguments),
                      .Files = {{"a.abc", ""}, {"b.abc", ""}, {"c.abc", "compile=\"false\""}}}));
}

// Checks one entry: its outcome and which children ran with which exit code
// (a negative code: the child did not run, and both its fields are null).
void ExpectEntry(const TestProject& p, const json& entry, const std::string& source,
                 const std::string& outcome, int m4Exit, int clientExit) {
  SCOPED_TRACE(source);
  EXPECT_EQ(entry["source"], p.Full(source));
  EXPECT_EQ(entry["translated_file"], p.Full(source.substr(0, source.size() - 3) + "sql"));
  EXPECT_EQ(entry["outcome"], outcome);
  for (const auto& [name, code] : {std::pair{"m4", m4Exit}, std::pair{"client", clientExit}}) {
    const json& exit = entry[std::string(name) + "_exit_code"];
    const json& seconds = entry[std::string(name) + "_duration_seconds"];
    if (code < 0) {
      EXPECT_TRUE(exit.is_null()) << name;
      EXPECT_TRUE(seconds.is_null()) << name;
    } else {
      EXPECT_EQ(exit, code) << name;
      ASSERT_TRUE(seconds.is_number()) << name;
      EXPECT_GE(seconds.get<double>(), 0.0) << name;
      EXPECT_LT(seconds.get<double>(), 60.0) << name;
    }
  }
}

void ExpectRun(const json& report, int exitCode, const json& failureMessage) {
  EXPECT_EQ(report["exit_code"], exitCode);
  EXPECT_EQ(report["failure_message"], failureMessage);
  EXPECT_TRUE(std::regex_match(report["started_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << report["started_at"];
  EXPECT_TRUE(report["duration_seconds"].is_number());
}

} // namespace

// The same run with and without the report: standard output, standard
// error, exit code and every file of the project the same; the report
// tells each entry's outcome.
TEST(Report, SucceededRunLeavesConsoleAndProjectAsWithoutIt) {
  for (const std::vector<std::string>& jobs :
       std::vector<std::vector<std::string>>{{}, {"/jobs:2"}}) {
    SCOPED_TRACE(jobs.empty() ? "sequential" : "/jobs:2");
    TestProject plain, reported;
    WriteThreeEntries(plain, "--out compiled");
    WriteThreeEntries(reported, "--out compiled");
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    const RunResult expected = plain.Run(args);
    args.push_back("/Report:../r.json");
    const RunResult r = reported.Run(args);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.ExitCode, expected.ExitCode);
    EXPECT_EQ(r.Err, expected.Err);
    // The two projects lie in different directories, which the console
    // names.
    auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
      return text;
    };
    EXPECT_EQ(replaceAll(r.Out, reported.FullDir(), "<dir>"),
              replaceAll(expected.Out, plain.FullDir(), "<dir>"));
    // The translation records name the project's directory: left out.
    EXPECT_EQ(Snapshot(reported.Dir(), {"p.xml.deps", "kxr2.state"}),
              Snapshot(plain.Dir(), {"p.xml.deps", "kxr2.state"}));
    EXPECT_FALSE(fs::exists(reported.ErrorLog()));

    const json report = ReadReport(reported);
    ExpectRun(report, 0, nullptr);
    EXPECT_EQ(report["project_file"], reported.Full("p.xml"));
    json switches = json::array();
    for (const std::string& j : jobs)
      switches.push_back(j);
    switches.push_back("/Report:../r.json");
    EXPECT_EQ(report["switches"], switches);
    ASSERT_EQ(report["entries"].size(), 3u);
    ExpectEntry(reported, report["entries"][0], "a.abc", "compiled", 0, 0);
    EXPECT_EQ(report["entries"][0]["compile_reason"], "translation_changed");
    ExpectEntry(reported, report["entries"][1], "b.abc", "no_changes", 0, -1);
    EXPECT_TRUE(report["entries"][1]["compile_reason"].is_null());
    ExpectEntry(reported, report["entries"][2], "c.abc", "not_set_to_compile", 0, -1);
    // Only the report is left beside the project.
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(reported.Root()))
      beside.push_back(item.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"bin", "proj", "r.json"}));
  }
}

// A dry run and a marking run report what they did instead of compiling:
// the dry run tells what a run would do (and runs no client), the marking
// run marks what a run would compile.
TEST(Report, DryAndMarkingRunsReportTheirOutcomes) {
  TestProject p;
  WriteThreeEntries(p, "--record calls.txt");
  RunResult r = p.Run({"p.xml", "/dry", "/report:" + ReportPath(p)});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  json report = ReadReport(p);
  ExpectRun(report, 0, nullptr);
  ASSERT_EQ(report["entries"].size(), 3u);
  ExpectEntry(p, report["entries"][0], "a.abc", "would_be_compiled", 0, -1);
  EXPECT_EQ(report["entries"][0]["compile_reason"], "translation_changed");
  ExpectEntry(p, report["entries"][1], "b.abc", "no_changes", 0, -1);
  ExpectEntry(p, report["entries"][2], "c.abc", "not_set_to_compile", 0, -1);

  r = p.Run({"p.xml", "/dry", "/script", "/report:" + ReportPath(p)});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  report = ReadReport(p);
  ASSERT_EQ(report["entries"].size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(report["entries"][i]["outcome"], "would_be_joined") << i;

  r = p.Run({"p.xml", "/mark", "/report:" + ReportPath(p)});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  report = ReadReport(p);
  ASSERT_EQ(report["entries"].size(), 3u);
  ExpectEntry(p, report["entries"][0], "a.abc", "marked", 0, -1);
  ExpectEntry(p, report["entries"][1], "b.abc", "no_changes", 0, -1);
  ExpectEntry(p, report["entries"][2], "c.abc", "not_set_to_compile", 0, -1);
  EXPECT_FALSE(fs::exists(p.Dir() / "calls.txt"));
}

// A translation kept by its record: m4 did not run. The first run had no
// record; a run with /nocache keeps none.
TEST(Report, TellsWhetherTheTranslationWasKept) {
  TestProject p;
  WriteThreeEntries(p, "--out compiled");
  const std::string report = "/report:" + ReportPath(p);
  const std::vector<std::pair<std::vector<std::string>, json>> runs = {
      {{"p.xml", report}, "no record"},
      {{"p.xml", report}, nullptr},
      {{"p.xml", "/nocache", report}, "records off"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.first));
    const RunResult r = p.Run(run.first);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const json doc = ReadReport(p);
    ASSERT_EQ(doc["entries"].size(), 3u);
    for (const json& entry : doc["entries"]) {
      EXPECT_EQ(entry["translation_reused"], run.second.is_null()) << entry;
      EXPECT_EQ(entry["reuse_reason"], run.second) << entry;
      EXPECT_EQ(entry["m4_exit_code"].is_null(), run.second.is_null()) << entry;
    }
  }
}

TEST(Report, ScriptRunReportsTranslatedEntries) {
  TestProject p;
  WriteThreeEntries(p, "--record calls.txt");
  RunResult r = p.Run({"p.xml", "/script", "/report:" + ReportPath(p)});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const json report = ReadReport(p);
  ExpectRun(report, 0, nullptr);
  ASSERT_EQ(report["entries"].size(), 3u);
  ExpectEntry(p, report["entries"][0], "a.abc", "translated", 0, -1);
  ExpectEntry(p, report["entries"][1], "b.abc", "translated", 0, -1);
  ExpectEntry(p, report["entries"][2], "c.abc", "not_set_to_compile", 0, -1);
}

// A failing entry is the last one listed, as "failed" with the exit code of
// the child that failed; the later entries are not listed.
TEST(Report, FailedEntryEndsTheList) {
  struct Case {
    const char* Name;
    std::string A;      // the first entry's source
    std::string Client; // the client's arguments
    int M4Exit, ClientExit;
    std::string Message; // "%s": the first entry's full path
  };
  const std::vector<Case> cases = {
      {"m4 fails", "include(`nothere.m4')\n", "--record calls.txt", 1, -1,
       "Macro processor failed with exit code 1 on source file %s; see M4Error.log"},
      {"client fails", "a\n", "--exit 3", 0, 3,
       "Error translating SQL\nClient exit code: 3\nFile: "},
      {"source missing", "", "--record calls.txt", -1, -1, "Source file not found: %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    if (!c.A.empty())
      p.Write("a.abc", c.A);
    p.Write("b.abc", "b\n");
    p.Write("p.xml",
            ProjectXml({.CommandLine = ChildCommand(c.Client),
                        .Files = {{"b.abc", "compile=\"false\""}, {"a.abc", ""}, {"b.abc", ""}}}));
    RunResult r = p.Run({"p.xml", "/report:" + ReportPath(p)});
    std::string message = c.Message;
    if (message.find("%s") != std::string::npos)
      message.replace(message.find("%s"), 2, p.Full("a.abc"));
    else if (message.ends_with("File: "))
      message += p.Full("a.sql");
    ExpectReportedFailure(p, r, message);
    const json report = ReadReport(p);
    ExpectRun(report, 1, message);
    ASSERT_EQ(report["entries"].size(), 2u);
    ExpectEntry(p, report["entries"][0], "b.abc", "not_set_to_compile", 0, -1);
    ExpectEntry(p, report["entries"][1], "a.abc", "failed", c.M4Exit, c.ClientExit);
  }
}

// A run refused before its project is read still leaves a report: no
// entries, the message the console shows.
TEST(Report, RunRefusedBeforeTheProjectIsRead) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args; // the report switch is added
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"project missing", {"nope.xml"}, "Project file not found: nope.xml"},
      {"bad switch",
       {"p.xml", "/jobs:0"},
       "Invalid switch /jobs:0: the number of jobs must be a whole number from 1 to 256"},
      {"bad XML", {"bad.xml"}, ""},
      {"switches together",
       {"p.xml", "/mark", "/script"},
       "Switches /mark and /script cannot be used together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("p.xml", ProjectXml({}));
    p.Write("bad.xml", "<project><sourceFiles>");
    std::vector<std::string> args = c.Args;
    args.push_back("/report:" + ReportPath(p));
    const RunResult r = p.Run(args);
    EXPECT_EQ(r.ExitCode, 1);
    if (!c.Message.empty())
      ExpectReportedFailure(p, r, c.Message);
    ASSERT_GT(r.Err.size(), 2u);
    const json report = ReadReport(p);
    // The message as standard error shows it, without its line end.
    ExpectRun(report, 1, r.Err.substr(0, r.Err.size() - 1));
    EXPECT_EQ(report["project_file"], p.Full(args[0]));
    EXPECT_EQ(report["entries"], json::array());
  }
}

TEST(Report, InterruptedRun) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("b.abc", "b\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--pid client.pid --wait-for never.txt"),
                               .Files = {{"a.abc", ""}, {"b.abc", ""}}}));
  BackgroundRun run(p, {"p.xml", "/report:" + ReportPath(p)});
  ASSERT_EQ(WaitForLines(p.Path("client.pid"), 1).size(), 1u);
  kill(static_cast<pid_t>(run.Pid()), SIGTERM);
  const RunResult r = run.Finish();
  EXPECT_EQ(r.ExitCode, 128 + SIGTERM);
  EXPECT_EQ(r.Err, "Run interrupted by signal 15\n");
  const json report = ReadReport(p);
  ExpectRun(report, 128 + SIGTERM, "Run interrupted by signal 15");
  ASSERT_EQ(report["entries"].size(), 1u);
  // The client was ended with the run; it ran, so its end is recorded.
  EXPECT_EQ(report["entries"][0]["outcome"], "failed");
  EXPECT_EQ(report["entries"][0]["m4_exit_code"], 0);
  EXPECT_TRUE(report["entries"][0]["client_exit_code"].is_number());
}

// A report that cannot be written fails a run that had succeeded; after an
// earlier failure that failure stays the run's (exit code, Error.log), and
// the report's follows it on standard error. Standard output is unchanged.
TEST(Report, ReportThatCannotBeWritten) {
  // The report is written under a temporary name 22 characters longer than
  // its own; both must fit the file system's 255 bytes, in a directory that
  // is there. Such a report is refused before the run touches anything, the
  // client included, whether the run would then succeed or fail.
  const std::string fits(255 - 22, 'r');
  const std::string tooLongWhileWritten(245, 'r');
  const std::string tooLong(256, 'r');
  struct Case {
    std::string Name;
    std::string Message; // "<report>": the report's full path; "<dir>": the project's
  };
  const std::vector<Case> cases = {
      {"missing/r.json", "Run report <report> cannot be written: directory not found: <dir>/missing"},
      {"a.abc/r.json", "Run report <report> cannot be written: directory not found: <dir>/a.abc"},
      {tooLongWhileWritten, "Run report name too long for the file system: <report>"},
      {tooLong, "Run report name too long for the file system: <report>"},
  };
  for (const bool clientFails : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name.substr(0, 20) + (clientFails ? ", run would fail" : ""));
      TestProject p;
      p.Write("a.abc", "a\n");
      p.Write("p.xml",
              ProjectXml({.CommandLine = ChildCommand(std::string("--record calls.txt") +
                                                      (clientFails ? " --exit 1" : "")),
                          .Files = {{"a.abc", ""}}}));
      const auto before = Snapshot(p.Dir());
      const RunResult r = p.Run({"p.xml", "/report:" + c.Name});
      std::string message = c.Message;
      message.replace(message.find("<report>"), 8, p.Full(c.Name));
      if (const auto at = message.find("<dir>"); at != std::string::npos)
        message.replace(at, 5, p.FullDir());
      EXPECT_EQ(r.Out, Transcript({}));
      ExpectReportedFailure(p, r, message);
      EXPECT_EQ(Snapshot(p.Dir()), before);
    }
  }
  // The longest name whose temporary name still fits is written.
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand(""), .Files = {{"a.abc", ""}}}));
  const RunResult r = p.Run({"p.xml", "/report:" + fits});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(json::parse(p.Read(fits))["exit_code"], 0);
}

// A report named like the project file, a source or a companion would
// replace the user's file with JSON: the run is refused before it touches
// anything, and no report is written. The project file and the entries'
// files that do not exist yet are refused by name, the others as files that
// are not reports.
TEST(Report, ReportOverTheUsersFilesIsRefused) {
  struct Case {
    std::string Name;
    std::string Message; // "%s": the report's full path
  };
  for (const Case& c : std::vector<Case>{
           {"p.xml", "Run report %s would overwrite the project file %s"},
           {"a.abc", "Run report would replace a file that is not a kxr2 report: %s"},
           {"a.sql.bak", "Run report would replace a file that is not a kxr2 report: %s"},
           {"a.sql", "Run report %s would overwrite %s, a file of the project's source entries"},
           {"a.sql.tmp",
            "Run report %s would overwrite %s, a file of the project's source entries"}}) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("a.sql.bak", "x\n");
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"a.abc", ""}}}));
    const auto before = Snapshot(p.Dir());
    const RunResult r = p.Run({"p.xml", "/report:" + c.Name});
    std::string message = c.Message;
    for (std::size_t at = message.find("%s"); at != std::string::npos; at = message.find("%s"))
      message.replace(at, 2, p.Full(c.Name));
    ExpectReportedFailure(p, r, message);
    EXPECT_EQ(Snapshot(p.Dir()), before);
  }
}

// A report replaces only an earlier report: whatever else its name stands
// for when the run starts (a file of the user's, one of the run's own, a
// directory, a device) is refused before the run touches anything, naming
// it; what the run itself makes there is refused when the report is due.
// "/report:-" writes the report to standard output after the run's lines.
TEST(Report, ReplacesOnlyAnEarlierReport) {
  enum class TEnd { Written, Refused, RefusedAtEnd, StandardOutput };
  struct Case {
    std::string Name;
    std::string Report; // the switch's value, from the project directory
    std::function<void(const TestProject&)> Prepare;
    TEnd End;
  };
  auto earlierRun = [](const TestProject& p) { ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0); };
  const std::vector<Case> cases = {
      {"earlier report", "old.json",
       [](const TestProject& p) {
         ASSERT_EQ(p.Run({"p.xml", "/nocache", "/report:old.json"}).ExitCode, 0);
       },
       TEnd::Written},
      {"new file", "new.json", [](const TestProject&) {}, TEnd::Written},
      {"project script", "p.xml.sql",
       [](const TestProject& p) { p.Write("p.xml.sql", "create table t (a int);\n"); },
       TEnd::Refused},
      {"include file", "inc/defs.m4",
       [](const TestProject& p) {
         fs::create_directories(p.Path("inc"));
         p.Write("inc/defs.m4", "define(`X', 1)\n");
       },
       TEnd::Refused},
      {"database file", "shop.db",
       [](const TestProject& p) { p.Write("shop.db", std::string("SQLite format 3\0\x10\0", 19)); },
       TEnd::Refused},
      {"m4 trace", "M4Trace.log", [](const TestProject& p) { p.Write("M4Trace.log", "m4trace\n"); },
       TEnd::Refused},
      {"records file", "p.xml.deps", earlierRun, TEnd::Refused},
      {"state file", "kxr2.state", earlierRun, TEnd::Refused},
      {"JSON of another program", "other.json",
       [](const TestProject& p) {
         p.Write("other.json", R"({"kxr2_version": "1.0", "report_format": 1})"
                               "\n");
       },
       TEnd::Refused},
      {"directory", "out", [](const TestProject& p) { fs::create_directories(p.Path("out")); },
       TEnd::Refused},
      {"character device", "/dev/null", [](const TestProject&) {}, TEnd::Refused},
      {"records file the run makes", "p.xml.deps", [](const TestProject&) {}, TEnd::RefusedAtEnd},
      {"standard output", "-", [](const TestProject&) {}, TEnd::StandardOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand(""), .Files = {{"a.abc", ""}}}));
    c.Prepare(p);
    const std::string full = c.Report.starts_with("/") ? c.Report : p.Full(c.Report);
    const std::string refusal =
        "Run report would replace a file that is not a kxr2 report: " + full;
    const auto before = Snapshot(p.Dir());
    const RunResult r = p.Run({"p.xml", "/report:" + c.Report});
    const bool compiled = before.count("a.sql.bak") == 0;
    const std::string lines = Transcript(
        {"Source file: " + p.Full("a.abc"), compiled ? "Processed OK" : "No changes found"});
    switch (c.End) {
    case TEnd::Written: {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(r.Out, lines);
      const json report = json::parse(p.Read(c.Report));
      ExpectRun(report, 0, nullptr);
      EXPECT_EQ(report["switches"], json::array({"/report:" + c.Report}));
      EXPECT_EQ(report["entries"].size(), 1u);
      break;
    }
    case TEnd::Refused:
      EXPECT_EQ(r.Out, Transcript({}));
      ExpectReportedFailure(p, r, refusal);
      EXPECT_EQ(Snapshot(p.Dir()), before);
      // Only root could have replaced the device node.
      if (c.Report == "/dev/null" && geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
      }
      break;
    case TEnd::RefusedAtEnd:
      EXPECT_EQ(r.Out, lines);
      ExpectReportedFailure(p, r, refusal);
      EXPECT_FALSE(json::accept(p.Read(c.Report)));
      break;
    case TEnd::StandardOutput: {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(r.Err, "");
      ASSERT_EQ(r.Out.substr(0, lines.size()), lines);
      const std::string text = r.Out.substr(lines.size());
      ASSERT_TRUE(json::accept(text)) << text;
      const json report = json::parse(text);
      ExpectRun(report, 0, nullptr);
      EXPECT_EQ(report["project_file"], p.Full("p.xml"));
      EXPECT_EQ(report["switches"], json::array({"/report:-"}));
      ASSERT_EQ(report["entries"].size(), 1u);
      ExpectEntry(p, report["entries"][0], "a.abc", "compiled", 0, 0);
      EXPECT_FALSE(p.Exists("-"));
      break;
    }
    }
  }
}

// The workflow switches with the real m4: "/dry" tells what a run would do
// and touches nothing, "/mark" records translations as compiled without the
// client, "/only:<pattern>" processes a subset of the entries.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// For each "Source file: ..." line, the line that tells its outcome, with a
// dry run's "Would be compiled (<reason>)" read as the run's "Processed OK"
// (the client may print before it on the same line). Other lines are left
// out.
std::vector<std::string> Decisions(const std::string& out) {
  std::vector<std::string> decisions;
  for (const std::string& line : Lines(out)) {
    if (line.starts_with("Source file: ") || line == "No changes found" ||
        line == "File is set to not compile" ||
        line == "Received once by this target: not run again")
      decisions.push_back(line);
    else if (line.starts_with("Would be compiled (") || line.ends_with("Processed OK"))
      decisions.push_back("compiled");
  }
  return decisions;
}

// Six entries in every state change detection knows, and the project's own
// files from an earlier run (its error log, m4's logs, the project script).
// The client records its calls and receives each translation.
void LayDownMixedState(const TestProject& p) {
  const std::string command = ChildCommand("--record calls.txt #FILE_NAME#");
  // An earlier run recorded a, b, c and f as in the database, f with its
  // older source.
  MarkReceived(
      p, {.CommandLine = command},
      {{"a.mql", "-- a\n"}, {"b.mql", "-- b\n"}, {"c.mql", "-- c\n"}, {"f.mql", "-- f\n"}});
  // a: vouched for and unchanged.
  // b: a failed compile: the .bak is the translation before it, which the
  // new translation equals; the run drops the .bak at the start and
  // compiles.
  p.Write("b.sql", "-- b, the failed one\n");
  // c: the translated file deleted by hand.
  fs::remove(p.Path("c.sql"));
  // d: never translated.
  p.Write("sub/d.mql", "-- d\n");
  // e: set to not compile, translated by an earlier run from an older
  // source.
  p.Write("e.mql", "-- e, old\n");
  p.Write("p.xml", ProjectXml({.CommandLine = command, .Files = {{"e.mql", R"(compile="false")"}}}));
  if (p.Run({"p.xml", "/nocache"}).ExitCode != 0)
    throw std::runtime_error("the run that translates e.mql failed");
  p.Write("e.mql", "-- e\n");
  p.Write("p.xml", ProjectXml({.CommandLine = command,
                               .Files = {{"a.mql"},
                                         {"b.mql"},
                                         {"c.mql"},
                                         {"sub/d.mql"},
                                         {"e.mql", R"(compile="false")"},
                                         {"f.mql"}}}));
  // f: vouched for, and the source changed since.
  p.Write("f.mql", "-- f, new\n");
  p.Write("Error.log", "an earlier failure");
  p.Write("M4Error.log", "earlier m4 complaints\n");
  p.Write("M4Trace.log", "earlier trace\n");
  p.Write("p.xml.sql", "-- an earlier project script\n");
}

// The reason of each entry's compile in a run's report (null for an entry
// not compiled).
std::vector<nlohmann::json> CompileReasons(const fs::path& report) {
  const nlohmann::json doc = nlohmann::json::parse(ReadFile(report));
  std::vector<nlohmann::json> reasons;
  for (const nlohmann::json& entry : doc["entries"])
    reasons.push_back(entry["compile_reason"]);
  return reasons;
}

// A dry run on the project as it stands: nothing of the project directory
// changes (not a byte, no file more or less, no private directory left),
// no client starts; then the run itself, which must decide every entry as
// the dry run said, for the same reasons.
void ExpectDryRunTellsTheRun(const TestProject& p, std::vector<std::string> args) {
  const auto before = Snapshot(p.Dir());
  const fs::path dryReport = p.Root() / "dry.json";
  const fs::path runReport = p.Root() / "run.json";
  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("/dry");
  dryArgs.push_back("/report:" + dryReport.string());
  const RunResult dry = p.Run(dryArgs);
  EXPECT_EQ(dry.ExitCode, 0) << dry.Err;
  EXPECT_EQ(dry.Err, "");
  EXPECT_EQ(Snapshot(p.Dir()), before);
  args.push_back("/report:" + runReport.string());
  const RunResult run = p.Run(args);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(Decisions(dry.Out), Decisions(run.Out));
  EXPECT_EQ(CompileReasons(dryReport), CompileReasons(runReport));
}

} // namespace

TEST(Workflow, DryRunTouchesNothingAndDecidesAsTheRun) {
  TestProject p;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"p.xml"}, {"p.xml", "/build"}, {"p.xml", "/jobs:3"}, {"p.xml", "/debug"}}) {
    SCOPED_TRACE(args.back());
    fs::remove_all(p.Dir());
    fs::create_directories(p.Dir());
    LayDownMixedState(p);
    // Three rounds: the mixed state, then the .bak companions the first run
    // left, then the settled state.
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ExpectDryRunTellsTheRun(p, args);
    }
  }
}

// A source listed twice: the dry run decides the second entry with what
// the first would have left (a new translation, a .bak, what the target
// received), as the run does.
TEST(Workflow, DryRunDecidesARepeatedEntryAfterTheOneBefore) {
  const std::string command = ChildCommand("--record calls.txt #FILE_NAME#");
  const std::string targets = "  <targets><target name=\"t1\"><commandLine>" +
                              XmlEscape(ChildCommand("--record t1.txt #FILE_NAME#")) +
                              "</commandLine></target></targets>\n";
  struct Case {
    std::string Name;
    // Brings the project to the case's state; a.mql is then listed with
    // these attributes, in order.
    std::function<void(const TestProject&)> Setup;
    std::vector<std::string> Attributes;
    std::vector<std::string> Args;
  };
  auto received = [&](const TestProject& p) {
    MarkReceived(p, {.CommandLine = command}, {{"a.mql", "-- a\n"}});
  };
  auto bakDeleted = [&](const TestProject& p) {
    received(p);
    fs::remove(p.Path("a.sql.bak"));
  };
  auto sourceChanged = [&](const TestProject& p) {
    received(p);
    p.Write("a.mql", "-- a, changed\n");
  };
  auto fresh = [](const TestProject& p) { p.Write("a.mql", "-- a\n"); };
  const std::vector<Case> cases = {
      {"after a deleted .bak", bakDeleted, {"", ""}, {}},
      {"after a deleted .bak, /jobs:2", bakDeleted, {"", ""}, {"/jobs:2"}},
      {"after a changed source", sourceChanged, {"", ""}, {}},
      {"never translated", fresh, {"", ""}, {}},
      {"unchanged", received, {"", ""}, {}},
      {"/build", received, {"", ""}, {"/build"}},
      {"first set to not compile", bakDeleted, {R"(compile="false")", ""}, {}},
      {"second set to not compile", bakDeleted, {"", R"(compile="false")"}, {}},
      {"run once, never received", fresh, {R"(once="true")", R"(once="true")"}, {}},
      {"run once, /build", fresh, {R"(once="true")", R"(once="true")"}, {"/build"}},
      {"a named target that never received it", fresh, {"", ""}, {"/target:t1"}},
      {"a named target, the source changed", sourceChanged, {"", ""}, {"/target:t1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    c.Setup(p);
    std::vector<SourceEntry> files;
    for (const std::string& attributes : c.Attributes)
      files.push_back({"a.mql", attributes});
    std::string xml = ProjectXml({.CommandLine = command, .Files = files});
    xml.insert(xml.find("</project>"), targets);
    p.Write("p.xml", xml);
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    // The state the case lays down, then the one its run left.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ExpectDryRunTellsTheRun(p, args);
    }
  }
}

// A named target's dry run says what the compile state records, not what
// the database holds: a source the state has no delivery of from this
// working copy, first in a fresh project and then after a failed compile of
// a source the target had received before, is "not recorded as received".
TEST(Workflow, DryRunIntoANamedTargetSaysWhatTheStateRecords) {
  TestProject p;
  p.Write("a.mql", "-- a\n");
  std::string xml = ProjectXml({.CommandLine = ChildCommand(""), .Files = {{"a.mql"}}});
  xml.insert(xml.find("</project>"),
             "  <targets><target name=\"t1\"><commandLine>" +
                 XmlEscape(ChildCommand("--fail-if \"#FILE_NAME#\" BAD")) +
                 "</commandLine></target></targets>\n");
  p.Write("p.xml", xml);
  const std::string notRecorded =
      "Would be compiled (not recorded as received by this target from this working copy)";
  const std::string summary = "Dry run of " + p.Full("p.xml") + ": 1 would be compiled, 0 without changes, 0 set to not compile";
  RunResult r = p.Run({"p.xml", "/dry", "/target:t1"});
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), notRecorded, summary})) << r.Err;
  ASSERT_EQ(p.Run({"p.xml", "/target:t1"}).ExitCode, 0);
  p.Write("a.mql", "-- a BAD\n");
  ASSERT_EQ(p.Run({"p.xml", "/target:t1"}).ExitCode, 1);
  p.Write("a.mql", "-- a\n");
  r = p.Run({"p.xml", "/dry", "/target:t1"});
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), notRecorded, summary})) << r.Err;
}

// Each entry the run would compile is shown with the reason why.
TEST(Workflow, DryRunPrintsEachEntryAndTheCounts) {
  TestProject p;
  LayDownMixedState(p);
  const RunResult r = p.Run({"p.xml", "/dry"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(
      r.Out,
      Transcript({"Source file: " + p.Full("a.mql"), "No changes found",
                  "Source file: " + p.Full("b.mql"),
                  "Would be compiled (the .bak did not match the translated file)",
                  "Source file: " + p.Full("c.mql"),
                  "Would be compiled (the .bak did not match the translated file)",
                  "Source file: " + p.Full("sub/d.mql"), "Would be compiled (no .bak)",
                  "Source file: " + p.Full("e.mql"), "File is set to not compile",
                  "Source file: " + p.Full("f.mql"), "Would be compiled (the translation changed)",
                  "Dry run of " + p.Full("p.xml") +
                      ": 4 would be compiled, 1 without changes, 1 set to not compile"}));

  // With /script: which translations the script would join; the project
  // script stays as it was.
  p.Write("p.xml", ProjectXml({.Files = {{"a.mql"},
                                         {"b.mql", R"(script="false")"},
                                         {"e.mql", R"(compile="false")"}}}));
  const auto before = Snapshot(p.Dir());
  const RunResult s = p.Run({"p.xml", "/dry", "/script", "/jobs:2"});
  EXPECT_EQ(s.ExitCode, 0) << s.Err;
  EXPECT_EQ(s.Out,
            Transcript(
                {"Source file: " + p.Full("a.mql"), "Would be joined into the project script",
                 "Source file: " + p.Full("b.mql"), "File is set to stay out of the project script",
                 "Source file: " + p.Full("e.mql"), "Would be joined into the project script",
                 "Dry run of " + p.Full("p.xml") + ": 2 of 3 translations would be joined into " +
                     p.Full("p.xml.sql")}));
  EXPECT_EQ(Snapshot(p.Dir()), before);
}

TEST(Workflow, DryRunFailsOnAnM4FailureAndShowsWhatM4Said) {
  TestProject p;
  LayDownMixedState(p);
  // The third entry fails in m4; the fourth is never reached.
  p.Write("c.mql", "errprint(`c: no such table')m4exit(2)");
  for (const std::string jobs : {"/jobs:1", "/jobs:4"}) {
    SCOPED_TRACE(jobs);
    const auto before = Snapshot(p.Dir());
    const RunResult r = p.Run({"p.xml", "/dry", jobs});
    EXPECT_EQ(r.ExitCode, 1);
    // M4Error.log is not this m4's: the message carries what m4 said.
    const std::string message = "Macro processor failed with exit code 2 on source file " +
                                p.Full("c.mql") +
                                "; it said (M4Error.log is left as it was):\nc: no such table";
    EXPECT_EQ(r.Err, message + "\n");
    EXPECT_EQ(ReadFile(p.ErrorLog()), message);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), "No changes found",
                                 "Source file: " + p.Full("b.mql"),
                                 "Would be compiled (the .bak did not match the translated file)",
                                 "Source file: " + p.Full("c.mql")}));
    // M4Error.log keeps the earlier run's complaints.
    EXPECT_EQ(Snapshot(p.Dir()), before);
  }
}

TEST(Workflow, DryRunIsRefusedWhileAnotherRunHoldsTheProject) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("first.xml",
          ProjectXml({.CommandLine = ChildCommand("--record started.txt --wait-for go"),
                      .Files = {{"a.abc"}}}));
  p.Write("second.xml", ProjectXml({.Files = {{"a.abc"}}}));
  auto first = std::async(std::launch::async, [&] { return p.Run({"first.xml"}); });
  ASSERT_EQ(WaitForLines(p.Path("started.txt"), 5).size(), 5u);
  const auto before = Snapshot(p.Dir());
  const RunResult dry = p.Run({"second.xml", "/dry"});
  ExpectReportedFailure(
      p, dry,
      "Project directory is in use by another run or cannot be locked: " + p.FullDir() + "/");
  EXPECT_EQ(Snapshot(p.Dir()), before);
  p.Write("go", "");
  EXPECT_EQ(first.get().ExitCode, 0);
}

TEST(Workflow, MarkRecordsWithoutTheClientAndTheNextRunFindsNoChanges) {
  ASSERT_FALSE(FindOnPath("sqlite3").empty());
  TestProject p;
  p.Write("people.abc", "create table if not exists people (name text);\n");
  p.Write("names.abc", "create view if not exists names as select name from people;\n");
  p.Write("later.abc", "create table if not exists later (x);\n");
  p.Write(
      "p.xml",
      ProjectXml({.CommandLine = R"(sqlite3 -bail "test.db" ".read '#FILE_NAME#'")",
                  .Files = {{"people.abc"}, {"names.abc"}, {"later.abc", R"(compile="false")"}}}));
  // The database got its tables by hand, not through kxr2.
  ASSERT_EQ(RunProgram(FindOnPath("sqlite3"),
                       {"test.db", "create table people (name text); create view names as select "
                                   "name from people;"},
                       p.Dir())
                .ExitCode,
            0);
  const std::string database = ReadFile(p.Path("test.db"));

  const RunResult mark = p.Run({"p.xml", "/mark"});
  EXPECT_EQ(mark.ExitCode, 0) << mark.Err;
  EXPECT_EQ(mark.Out,
            Transcript({"Source file: " + p.Full("people.abc"), "Marked as compiled",
                        "Source file: " + p.Full("names.abc"), "Marked as compiled",
                        "Source file: " + p.Full("later.abc"), "File is set to not compile"}));
  EXPECT_EQ(ReadFile(p.Path("test.db")), database); // no client ran
  EXPECT_EQ(p.Read("people.sql.bak"), p.Read("people.sql"));
  EXPECT_EQ(p.Read("names.sql.bak"), p.Read("names.sql"));
  EXPECT_FALSE(p.Exists("later.sql.bak"));
  EXPECT_FALSE(p.Exists("people.sql.tmp"));

  const RunResult plain = p.Run({"p.xml"});
  EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
  EXPECT_EQ(plain.Out,
            Transcript({"Source file: " + p.Full("people.abc"), "No changes found",
                        "Source file: " + p.Full("names.abc"), "No changes found",
                        "Source file: " + p.Full("later.abc"), "File is set to not compile"}));
  EXPECT_EQ(ReadFile(p.Path("test.db")), database);

  // A changed source is marked alone; with /build every entry set to
  // compile is, unchanged ones too, and still no client runs. The client
  // becomes the test child, which records any call it gets; its command
  // names another database, for which nothing is recorded yet, so a first
  // marking run records the entries there.
  p.Write(
      "p.xml",
      ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                  .Files = {{"people.abc"}, {"names.abc"}, {"later.abc", R"(compile="false")"}}}));
  const RunResult retargeted = p.Run({"p.xml", "/mark"});
  EXPECT_EQ(retargeted.ExitCode, 0) << retargeted.Err;
  EXPECT_EQ(retargeted.Out,
            Transcript({"Source file: " + p.Full("people.abc"), "Marked as compiled",
                        "Source file: " + p.Full("names.abc"), "Marked as compiled",
                        "Source file: " + p.Full("later.abc"), "File is set to not compile"}));
  p.Write("names.abc", "create view if not exists names as select upper(name) from people;\n");
  const RunResult changed = p.Run({"p.xml", "/mark", "/jobs:2"});
  EXPECT_EQ(Decisions(changed.Out),
            (std::vector<std::string>{"Source file: " + p.Full("people.abc"), "No changes found",
                                      "Source file: " + p.Full("names.abc"),
                                      "Source file: " + p.Full("later.abc"),
                                      "File is set to not compile"}));
  EXPECT_EQ(Lines(changed.Out)[6], "Marked as compiled");
  EXPECT_EQ(p.Read("names.sql.bak"), p.Read("names.sql"));
  const RunResult build = p.Run({"p.xml", "/mark", "/build"});
  EXPECT_EQ(build.ExitCode, 0) << build.Err;
  EXPECT_EQ(build.Out,
            Transcript({"Source file: " + p.Full("people.abc"), "Marked as compiled",
                        "Source file: " + p.Full("names.abc"), "Marked as compiled",
                        "Source file: " + p.Full("later.abc"), "File is set to not compile"}));
  EXPECT_FALSE(p.Exists("calls.txt"));
}

// A .bak the start rule drops (a failed compile left it) is marked anew from
// the new translation: the next run finds no changes.
TEST(Workflow, MarkAfterAFailedCompile) {
  TestProject p;
  MarkReceived(p, {.CommandLine = ChildCommand("--record calls.txt")},
               {{"a.abc", "-- a, first version\n"}});
  p.Write("a.abc", "-- a, second version\n");
  p.Write("a.sql", "-- a, second version, failed\n");
  const RunResult mark = p.Run({"p.xml", "/mark"});
  EXPECT_EQ(mark.ExitCode, 0) << mark.Err;
  EXPECT_EQ(p.Read("a.sql.bak"), "-- a, second version\n");
  const RunResult plain = p.Run({"p.xml"});
  EXPECT_EQ(plain.Out, Transcript({"Source file: " + p.Full("a.abc"), "No changes found"}));
  EXPECT_FALSE(p.Exists("calls.txt"));
}

TEST(Workflow, OnlyProcessesTheSelectedEntriesAlone) {
  TestProject p;
  // An entry that is translated, even ahead, leaves a mark of its own.
  auto source = [](const std::string& name) {
    return "syscmd(`touch translated-" + name + "')dnl\n-- " + name + "\n";
  };
  p.Write(
      "p.xml",
      ProjectXml(
          {.CommandLine = ChildCommand("--record calls.txt #FILE_NAME#"),
           .Files = {{"a.mql"}, {"proc/b.mql"}, {"proc/deep/c.mql"}, {"proc/d.sqm"}, {"e.mql"}}}));
  for (const std::string name : {"a", "proc/b", "proc/deep/c", "e"})
    p.Write(name + ".mql", source(fs::path(name).filename().string()));
  p.Write("proc/d.sqm", source("d"));
  p.Write("e.sql", "-- e, old\n");
  p.Write("e.sql.bak", "-- e, older\n");
  const auto eBefore = Snapshot(p.Dir());

  const RunResult r = p.Run({"p.xml", "/only:proc/**/*.mql", "/only:*/d.sqm", "/jobs:2"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Decisions(r.Out),
            (std::vector<std::string>{"Source file: " + p.Full("proc/b.mql"), "compiled",
                                      "Source file: " + p.Full("proc/deep/c.mql"), "compiled",
                                      "Source file: " + p.Full("proc/d.sqm"), "compiled"}));
  const auto calls = RecordedCalls(p.Path("calls.txt"));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--record", "calls.txt", p.Full("proc/b.sql")}));
  for (const std::string name : {"b", "c", "d"})
    EXPECT_TRUE(p.Exists("translated-" + name)) << name;
  // Neither translated, not even ahead, nor touched.
  for (const std::string name : {"a", "e"})
    EXPECT_FALSE(p.Exists("translated-" + name)) << name;
  EXPECT_FALSE(p.Exists("a.sql"));
  EXPECT_EQ(p.Read("e.sql"), "-- e, old\n");
  EXPECT_EQ(p.Read("e.sql.bak"), "-- e, older\n");
}

TEST(Workflow, OnlyRefusesBeforeTouchingAnything) {
  TestProject p;
  p.Write("a.mql", "-- a\n");
  p.Write("b.mql", "-- b\n");
  p.Write("Error.log", "an earlier failure");
  struct Case {
    std::string Name;
    std::vector<SourceEntry> Files;
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<Case> cases = {
      // One pattern of two matches nothing: a typing error, not a subset.
      {"no match",
       {{"a.mql"}, {"b.mql"}},
       {"/only:a.mql", "/only:c.*"},
       "Switch /only:c.* matches no source file of project file " + p.Full("p.xml")},
      // File names are case-sensitive here.
      {"other letter case",
       {{"a.mql"}},
       {"/only:A.MQL"},
       "Switch /only:A.MQL matches no source file of project file " + p.Full("p.xml")},
      // The project-wide checks cover the entries left out too.
      {"conflict among the others",
       {{"a.mql"}, {"b.mql"}, {"b.xyz"}},
       {"/only:a.mql"},
       "Source files " + p.Full("b.mql") + " and " + p.Full("b.xyz") +
           " would have the same translated file: " + p.Full("b.sql")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    p.Write("p.xml",
            ProjectXml({.CommandLine = ChildCommand("--record calls.txt"), .Files = c.Files}));
    const auto before = Snapshot(p.Dir());
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const RunResult r = p.Run(args);
    EXPECT_EQ(r.Out, Banner());
    ExpectReportedFailure(p, r, c.Message);
    EXPECT_EQ(Snapshot(p.Dir()), before);
  }
}

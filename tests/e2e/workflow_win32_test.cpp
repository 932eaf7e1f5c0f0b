// The workflow switches on Windows (under wine in CI), in other letter case
// than documented: "/dry" touches nothing and decides as the run, "/mark"
// records without the client, "/only" matches paths ignoring letter case.
// m4 is played by the cross-built stand-in, the SQL client by the test
// child.
#include "E2ESupportWin32.h"

#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The m4 stand-in and a client that records its calls, without entries.
ProjectContent ProjectBase() {
  ProjectContent content;
  content.Application = M4;
  content.CommandLine = ChildCommand("--record calls.txt \"#FILE_NAME#\"");
  return content;
}

std::string Project(const std::vector<SourceEntry>& entries) {
  ProjectContent content = ProjectBase();
  content.Files = entries;
  return ProjectXml(content);
}

// For each "Source file: ..." line, its outcome line; a dry run's "Would be
// compiled (<reason>)" and the run's "Processed OK" read alike.
std::vector<std::string> Decisions(const std::string& out) {
  std::vector<std::string> decisions;
  for (const std::string& line : Lines(out)) {
    if (line.starts_with("Source file: ") || line == "No changes found" ||
        line == "File is set to not compile")
      decisions.push_back(line);
    else if (line.starts_with("Would be compiled (") || line.ends_with("Processed OK"))
      decisions.push_back("compiled");
  }
  return decisions;
}

// Entries in every state change detection knows, and the project's own
// files from an earlier run.
void LayDownMixedState(const TestProject& p) {
  fs::remove_all(p.Dir());
  fs::create_directories(p.Dir());
  // An earlier run recorded a, b, c and f as in the database, f with its
  // older source.
  MarkReceived(
      p, ProjectBase(),
      {{"a.mql", "-- a\r\n"}, {"b.mql", "-- b\r\n"}, {"c.mql", "-- c\r\n"}, {"f.mql", "-- f\r\n"}});
  p.Write("p.xml", Project({{"a.mql"},
                            {"b.mql"},
                            {"c.mql"},
                            {"sub\\d.mql"},
                            {"e.mql", R"(compile="false")"},
                            {"f.mql"}}));
  // A failed compile left the .bak of the translation before.
  p.Write("b.sql", "-- b, failed\r\n");
  // The translated file deleted by hand.
  fs::remove(p.Path("c.sql"));
  p.Write("sub/d.mql", "-- d\r\nerrprint(d complains)\r\n");
  p.Write("e.mql", "-- e\r\n");
  p.Write("f.mql", "-- f, new\r\n");
  p.Write("Error.log", "an earlier failure");
  p.Write("M4Error.log", "earlier complaints\r\n");
  p.Write("M4Trace.log", "earlier trace\r\n");
  p.Write("p.xml.sql", "-- an earlier project script\r\n");
}

TEST(WindowsWorkflow, DryRunTouchesNothingAndDecidesAsTheRun) {
  TestProject p;
  for (const std::string jobs : {"/jobs:1", "/Jobs:3"}) {
    SCOPED_TRACE(jobs);
    LayDownMixedState(p);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const auto before = Snapshot(p.Dir());
      const RunResult dry = p.Run({"p.xml", "/DRY", jobs});
      EXPECT_EQ(dry.ExitCode, 0) << dry.Err;
      EXPECT_EQ(Snapshot(p.Dir()), before);
      const RunResult run = p.Run({"p.xml", jobs});
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      EXPECT_EQ(Decisions(dry.Out), Decisions(run.Out));
      if (round == 1) {
        EXPECT_EQ(Lines(dry.Out).back(),
                  "Dry run of " + p.Full("p.xml") +
                      ": 4 would be compiled, 1 without changes, 1 set to not compile");
      }
    }
  }
}

TEST(WindowsWorkflow, DryRunFailsOnAnM4FailureAndShowsWhatM4Said) {
  TestProject p;
  LayDownMixedState(p);
  p.Write("c.mql", "errprint(c: no such table)\r\nm4exit(2)\r\n");
  const auto before = Snapshot(p.Dir());
  const RunResult r = p.Run({"p.xml", "/Dry"});
  // M4Error.log is not this m4's: the message carries what m4 said, in
  // the tool's own line breaks.
  const std::string message = "Macro processor failed with exit code 2 on source file " +
                              p.Full("c.mql") +
                              "; it said (M4Error.log is left as it was):\r\nc: no such table";
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, message + "\r\n");
  EXPECT_EQ(Snapshot(p.Dir()), before);
}

TEST(WindowsWorkflow, MarkRecordsWithoutTheClientAndTheNextRunFindsNoChanges) {
  TestProject p;
  LayDownMixedState(p);
  const RunResult mark = p.Run({"p.xml", "/MARK", "/jobs:2"});
  EXPECT_EQ(mark.ExitCode, 0) << mark.Err;
  EXPECT_EQ(mark.Out, Transcript({"Source file: " + p.Full("a.mql"), "No changes found",
                                  "Source file: " + p.Full("b.mql"), "Marked as compiled",
                                  "Source file: " + p.Full("c.mql"), "Marked as compiled",
                                  "Source file: " + p.Full("sub/d.mql"), "Marked as compiled",
                                  "Source file: " + p.Full("e.mql"), "File is set to not compile",
                                  "Source file: " + p.Full("f.mql"), "Marked as compiled"}));
  EXPECT_FALSE(p.Exists("calls.txt"));
  EXPECT_EQ(p.Read("f.sql.bak"), "-- f, new\r\n");
  const RunResult plain = p.Run({"p.xml"});
  EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
  for (const std::string& line : Lines(plain.Out))
    EXPECT_NE(line, "Processed OK");
  EXPECT_FALSE(p.Exists("calls.txt"));
}

TEST(WindowsWorkflow, OnlyIgnoresLetterCaseAndLeavesTheOthersAlone) {
  TestProject p;
  LayDownMixedState(p);
  p.Write("p.xml", Project({{"a.mql"}, {"Sub\\D.mql"}, {"f.mql"}}));
  const auto before = Snapshot(p.Dir());
  const RunResult r = p.Run({"p.xml", "/ONLY:sub/*.MQL", "/only:F.*", "/jobs:2"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Decisions(r.Out),
            (std::vector<std::string>{"Source file: " + p.Full("Sub/D.mql"), "compiled",
                                      "Source file: " + p.Full("f.mql"), "compiled"}));
  const auto calls = RecordedCalls(p.Path("calls.txt"));
  ASSERT_EQ(calls.size(), 2u);
  // a.mql: neither translated nor touched.
  for (const std::string name : {"a.sql", "a.sql.bak"})
    EXPECT_EQ(p.Read(name), before.at(name)) << name;

  // A pattern that matches nothing is refused before anything is touched.
  const auto unchanged = Snapshot(p.Dir());
  const RunResult none = p.Run({"p.xml", "/only:sub/*.sql"});
  EXPECT_EQ(none.Out, Banner());
  ExpectReportedFailure(
      p, none, "Switch /only:sub/*.sql matches no source file of project file " + p.Full("p.xml"));
  EXPECT_EQ(Snapshot(p.Dir()), unchanged);
}

} // namespace

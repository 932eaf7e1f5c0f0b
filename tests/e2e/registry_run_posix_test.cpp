// Runs into a sqlite3 database that keeps its registry: what a run refuses
// before anything is touched (a changed run-once source, a new one listed
// before a received one), what it only tells (a run-once source renamed or
// no longer listed), "/status", "/dry" making nothing, "/mark" adopting a
// database, a no-op that reads only the registry, and a client command
// whose options change without making another target.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string Name; // the source's file name
  std::string Text;
  bool Once = false;
  bool Transaction = true;
};

class RegistryRun : public ::testing::Test {
protected:
  TestProject p;
  std::string db = (p.Root() / "shop.db").string();

  void SetUp() override {
    if (FindOnPath("sqlite3").empty())
      GTEST_SKIP() << "sqlite3 not found";
  }

  // The project: its sources, the session's command (options after the
  // database) and the registry's attributes.
  void Write(const std::vector<Entry>& entries, const std::string& options = "",
             const std::string& registry = "project=\"shop\"") const {
    std::string files;
    for (const Entry& entry : entries) {
      files += std::string("<file") + (entry.Once ? " once=\"true\"" : "") +
               (entry.Transaction ? "" : " transaction=\"false\"") + ">" + entry.Name + "</file>";
      p.Write(entry.Name, entry.Text);
    }
    p.Write("p.xml", "<project><m4Info><application>m4</application></m4Info><isqlInfo>"
                     "<session dialect=\"sqlite3\"><commandLine>sqlite3 -bail " +
                         XmlEscape(db) + options + "</commandLine></session><registry " +
                         registry + "/></isqlInfo><sourceFiles>" + files +
                         "</sourceFiles></project>");
  }

  std::string Sql(const std::string& statements) const {
    return RunProgram(FindOnPath("sqlite3"), {db, statements}, p.Root()).Out;
  }
};

std::vector<std::string> StatusLines(const RunResult& r) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(r.Out))
    if (line.find(": ") != std::string::npos && line.find("KXR2") == std::string::npos)
      lines.push_back(line);
  return lines;
}

TEST_F(RegistryRun, ANoOpReadsOnlyTheRegistryAndClientOptionsMakeNoNewTarget) {
  Write({{"tab.mql", "CREATE TABLE t (a);\n"}, {"vie.mql", "CREATE VIEW v AS SELECT 1;\n"}});
  RunResult r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // The session is traced once and no file is read in a run that finds no
  // changes; another option of the client leaves the database the same
  // target.
  Write({{"tab.mql", "CREATE TABLE t (a);\n"}, {"vie.mql", "CREATE VIEW v AS SELECT 1;\n"}},
        " -cmd \".timeout 1000\"");
  r = p.Run({"p.xml", "/trace"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, Not(HasSubstr(".read")));
  EXPECT_THAT(r.Out, Not(HasSubstr("Processed OK")));
  const std::vector<std::string> lines = Lines(r.Out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "No changes found"), 2);
  // The local files are not what decides: without them the database still
  // holds both sources.
  fs::remove(p.Path("p.xml.state"));
  fs::remove(p.Path("tab.sql"));
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, Not(HasSubstr("Processed OK")));
}

TEST_F(RegistryRun, StatusTellsWhatTheDatabaseHoldsAndTouchesNothing) {
  Write({{"a.mql", "CREATE TABLE a (x);\n"},
         {"b.mql", "CREATE TABLE b (x);\n"},
         {"m1.mql", "CREATE TABLE m1 (x);\n", true},
         {"gone.mql", "CREATE TABLE gone (x);\n"}});
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  Write({{"a.mql", "CREATE TABLE a (x);\n"},
         {"b.mql", "CREATE TABLE b (x);\nCREATE TABLE b2 (x);\n"},
         {"m1.mql", "CREATE TABLE m1 (x);\n", true},
         {"new.mql", "CREATE TABLE n (x);\n"}});
  const auto before = Snapshot(p.Dir());
  const std::string database = Sql(".dump");
  const RunResult r = p.Run({"p.xml", "/status"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  const std::vector<std::string> lines = StatusLines(r);
  ASSERT_EQ(lines.size(), 5u) << r.Out;
  EXPECT_EQ(lines[0], "Up to date: a.mql");
  EXPECT_EQ(lines[1], "Changed since received: b.mql");
  EXPECT_THAT(lines[2], HasSubstr("Received once: m1.mql (20"));
  EXPECT_EQ(lines[3], "Never received: new.mql");
  EXPECT_THAT(lines[4], HasSubstr("Received, no longer listed: gone.mql (20"));
  EXPECT_EQ(Snapshot(p.Dir()), before);
  EXPECT_EQ(Sql(".dump"), database);

  // /only narrows the listed sources; the rows of sources no longer listed
  // stay.
  const RunResult only = p.Run({"p.xml", "/status", "/only:b.mql"});
  ASSERT_EQ(only.ExitCode, 0) << only.Out << only.Err;
  EXPECT_EQ(StatusLines(only),
            (std::vector<std::string>{"Changed since received: b.mql",
                                      StatusLines(r)[4]}));

  // Refused: a target without a registry, and /status with /mark.
  p.Write("plain.xml", "<project><isqlInfo><commandLine>sqlite3 x.db</commandLine></isqlInfo>"
                       "<sourceFiles><file>a.mql</file></sourceFiles></project>");
  RunResult refused = p.Run({"plain.xml", "/status"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_THAT(refused.Err, HasSubstr("Target (default) keeps no registry in its database, so "
                                     "/status has nothing to list (project file " +
                                     p.Full("plain.xml") + ")"));
  refused = p.Run({"p.xml", "/status", "/mark"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_THAT(refused.Err, HasSubstr("Switches /status and /mark cannot be used together"));
}

TEST_F(RegistryRun, RunOnceSourcesAreReviewedBeforeAnythingIsTouched) {
  Write({{"m1.mql", "CREATE TABLE m1 (x);\n", true}, {"m2.mql", "CREATE TABLE m2 (x);\n", true}});
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string refusal; // empty: the run goes on
  };
  const std::vector<Case> cases = {
      {"a received one changed",
       {{"m1.mql", "CREATE TABLE m1 (x, y);\n", true}, {"m2.mql", "CREATE TABLE m2 (x);\n", true}},
       "Run-once sources were received by the database of target (default) and have changed "
       "since"},
      {"a new one before a received one",
       {{"m1.mql", "CREATE TABLE m1 (x);\n", true},
        {"m0.mql", "CREATE TABLE m0 (x);\n", true},
        {"m2.mql", "CREATE TABLE m2 (x);\n", true}},
       "Run-once source m0.mql is new to the database of target (default) but listed before "
       "m2.mql"},
  };
  for (const Case& c : cases) {
    Write(c.entries);
    const auto before = Snapshot(p.Dir(), {"M4Trace.log"});
    const std::string database = Sql(".dump");
    const RunResult r = p.Run({"p.xml"});
    EXPECT_EQ(r.ExitCode, 1) << c.what;
    EXPECT_THAT(r.Err, HasSubstr(c.refusal)) << c.what;
    EXPECT_THAT(r.Out, Not(HasSubstr("Source file:"))) << c.what;
    EXPECT_EQ(Snapshot(p.Dir(), {"M4Trace.log"}), before) << c.what;
    EXPECT_EQ(Sql(".dump"), database) << c.what;
  }
  // Allowed out of order, the new one runs.
  Write(cases[1].entries, "", "project=\"shop\" outOfOrder=\"true\"");
  RunResult r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE name = 'm0';"), "1\n");
  // A renamed one is not run again and is told; one no longer listed is told.
  Write({{"m1.mql", "CREATE TABLE m1 (x);\n", true},
         {"m0.mql", "CREATE TABLE m0 (x);\n", true},
         {"m2b.mql", "CREATE TABLE m2 (x);\n", true}},
        "", "project=\"shop\" outOfOrder=\"true\"");
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("Run-once source m2b.mql was received by the database of target "
                               "(default) as m2.mql: not run again"));
  Write({{"m1.mql", "CREATE TABLE m1 (x);\n", true}}, "", "project=\"shop\" outOfOrder=\"true\"");
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("Run-once source m0.mql was received by the database of target "
                               "(default) and is no longer listed"));
}

TEST_F(RegistryRun, MarkAdoptsADatabaseAndAcceptsAChangedRunOnceSource) {
  // A database built before kxr2 knew it: the objects are there already.
  Sql("CREATE TABLE a (x); CREATE TABLE m1 (x);");
  Write({{"a.mql", "CREATE TABLE a (x);\n"}, {"m1.mql", "CREATE TABLE m1 (x);\n", true}});
  // A dry run makes no registry table in it, and its report tells what
  // the database held.
  RunResult r = p.Run({"p.xml", "/dry", "/report:-"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE name LIKE 'kxr2%';"), "0\n");
  EXPECT_THAT(r.Out, HasSubstr("Would be compiled (the database's registry holds no row of it)"));
  EXPECT_THAT(r.Out, HasSubstr("\"compile_reason\": \"not_in_registry\""));
  EXPECT_THAT(r.Out, HasSubstr("\"registry_status\": \"never_received\",\n      "
                               "\"registry_received\": null"));
  r = p.Run({"p.xml", "/mark"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, Not(HasSubstr("Processed OK")));
  // A run-once source changed after it ran is refused until /mark /only
  // accepts its new translation; it is not run then either.
  Write({{"a.mql", "CREATE TABLE a (x);\n"}, {"m1.mql", "CREATE TABLE m1 (x); -- tidied\n", true}});
  EXPECT_EQ(p.Run({"p.xml"}).ExitCode, 1);
  r = p.Run({"p.xml", "/mark", "/only:m1.mql"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("Marked as compiled"));
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("Received once by this target: not run again"));
}

TEST_F(RegistryRun, ADryRunDecidesASourceListedAgainAsTheRunWould) {
  const std::vector<Entry> entries = {{"tab.mql", "CREATE TABLE IF NOT EXISTS t (a);\n"},
                                      {"tab.mql", "CREATE TABLE IF NOT EXISTS t (a);\n"}};
  Write(entries);
  auto outcomes = [](const RunResult& r) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(r.Out))
      if (line == "Processed OK" || line == "No changes found" ||
          line.starts_with("Would be compiled"))
        lines.push_back(line);
    return lines;
  };
  const RunResult dry = p.Run({"p.xml", "/dry"});
  ASSERT_EQ(dry.ExitCode, 0) << dry.Out << dry.Err;
  const RunResult run = p.Run({"p.xml"});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(outcomes(run), (std::vector<std::string>{"Processed OK", "No changes found"}));
  const std::vector<std::string> told = outcomes(dry);
  ASSERT_EQ(told.size(), 2u) << dry.Out;
  EXPECT_TRUE(told[0].starts_with("Would be compiled")) << told[0];
  EXPECT_EQ(told[1], "No changes found");
}

TEST_F(RegistryRun, ASourceWithItsOwnTransactionGetsItsReceiptRightAfterIt) {
  const std::string own = "BEGIN;\nCREATE TABLE own (a);\nCOMMIT;\n";
  // Inside the run's transaction its BEGIN fails; marked, it runs alone.
  Write({{"own.mql", own}});
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE name = 'own';"), "0\n");
  Write({{"own.mql", own, false, false}});
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Sql("SELECT source FROM kxr2_received;"), "own.mql\n");
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("No changes found"));
}

TEST_F(RegistryRun, AFailedSourceLeavesNeitherItsWorkNorItsReceiptNorTheLock) {
  Write({{"a.mql", "CREATE TABLE a (x);\n"},
         {"bad.mql", "CREATE TABLE half (x);\nINSERT INTO nowhere VALUES (1);\n"}});
  const RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_THAT(r.Err, HasSubstr("Line 2 of " + p.Full("bad.sql")));
  EXPECT_EQ(Sql("SELECT source FROM kxr2_received;"), "a.mql\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE name = 'half';"), "0\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM kxr2_received_lock;"), "0\n");
}

} // namespace

// The build driver and each entry's turn in-process: the run's files on a
// disk in memory (FakeDisk), m4 and the SQL client played by FakeRunner. The
// same cases as the end-to-end tests of the compile rule, the ".bak" and the
// compile state, run-once sources, named targets, "/mark" and "/dry", each
// run in well under a millisecond, so that every case can be a row of a
// table. The end-to-end tests stay: they prove the same on real files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigSupport.h"
#include "FakeDisk.h"
#include "FakeRunner.h"
#include "compile/CompileDecision.h"
#include "run/Processor.h"
#include "run/RunRecord.h"
#include "util/Errors.h"
#include "util/FileLooks.h"

namespace {

using namespace unit;
using Lines = std::vector<std::string>;

const std::string kCompiled = "Processed OK";
const std::string kUnchanged = "No changes found";
const std::string kMarked = "Marked as compiled";
const std::string kReceivedOnce = "Received once by this target: not run again";

struct Entry {
  std::string Name;
  std::string Attributes = {};
};

class InProcessBuild : public ConfigTest {
protected:
  void SetUp() override {
    ConfigTest::SetUp();
    disk = std::make_unique<FakeDisk>(t.Path());
    runner = std::make_unique<FakeRunner>(*disk);
  }

  std::string Full(const std::string& name) const { return t / name; }
  std::string Read(const std::string& name) const {
    return disk->Read(Full(name)).value_or("<none>");
  }
  bool Exists(const std::string& name) const { return disk->Exists(Full(name)); }
  void Write(const std::string& name, const std::string& content) {
    disk->Write(Full(name), content);
  }

  // The project file (on the real disk, where the configuration reads it):
  // the client compiles into database, and the named targets compile into
  // databases of their names.
  void Project(const std::vector<Entry>& files, const std::string& database = "dev",
               const Lines& targets = {}) {
    std::string xml = "<project><m4Info><application>m4</application><options>-P</options>"
                      "</m4Info><isqlInfo><commandLine>" +
                      Client(database) + "</commandLine></isqlInfo><sourceFiles>";
    for (const Entry& file : files)
      xml += "<file " + file.Attributes + ">" + file.Name + "</file>";
    xml += "</sourceFiles>";
    if (!targets.empty()) {
      xml += "<targets>";
      for (const std::string& target : targets)
        xml += "<target name=\"" + target + "\"><commandLine>" + Client(target) +
               "</commandLine></target>";
      xml += "</targets>";
    }
    WriteFile(t / "p.xml", xml + "</project>");
  }
  static std::string Client(const std::string& database) {
    return "sqlclient " + database + " &quot;#FILE_NAME#&quot;";
  }

  struct Result {
    std::string Failure; // the message of the failure that ended the run
    bool Killed = false; // the run was killed (by the client)
    std::string Out;
    Lines Outcomes; // the lines after the "Source file: " lines
    // Why each entry was compiled (or would be), in the run's record.
    std::vector<std::optional<TCompileReason>> Reasons;
  };
  Result Run(const Strings& switches = {}) {
    Strings args{"p.xml"};
    args.insert(args.end(), switches.begin(), switches.end());
    const std::unique_ptr<TKXRConfig> config = Make(args);
    Result result;
    TRunRecord record;
    {
      CaptureStdStream capture(1, t);
      try {
        TProcessor processor(*config, *runner, &record, *disk);
        processor.Run();
      } catch (const Exception& e) {
        result.Failure = e.Message();
      } catch (const RunKilled& killed) {
        // Nothing the run did after this moment happened.
        disk->Restore(killed.Snapshot);
        result.Killed = true;
      }
      result.Out = capture.Stop();
    }
    std::istringstream lines(result.Out);
    for (std::string line; std::getline(lines, line);) {
      // The tool's own line break is CR LF on Windows.
      if (line.ends_with('\r'))
        line.pop_back();
      if (!line.empty() && !line.starts_with("Source file: "))
        result.Outcomes.push_back(line);
    }
    for (const TEntryRecord& entry : record.Entries)
      result.Reasons.push_back(entry.CompileReason);
    return result;
  }

  // A dry run touches nothing and starts no client; then the run itself
  // decides every entry as the dry run said, for the same reasons.
  void ExpectDryRunTellsTheRun(Strings switches) {
    const auto before = Contents();
    const std::size_t calls = ClientCalls();
    switches.push_back("/dry");
    const Result dry = Run(switches);
    switches.pop_back();
    EXPECT_EQ(dry.Failure, "");
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(ClientCalls(), calls);
    const Result run = Run(switches);
    EXPECT_EQ(run.Failure, "");
    Lines told;
    for (const std::string& line : dry.Outcomes)
      if (line.starts_with("Would be compiled"))
        told.push_back(kCompiled);
      else if (!line.starts_with("Dry run of "))
        told.push_back(line);
    EXPECT_EQ(told, run.Outcomes);
    EXPECT_EQ(dry.Reasons, run.Reasons);
  }
  std::size_t ClientCalls() const {
    std::size_t calls = 0;
    for (const auto& [database, received] : runner->Received)
      calls += received.size();
    return calls;
  }

  // Everything on the disk: each file's name and content.
  std::vector<std::pair<std::string, std::string>> Contents() const {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const std::string& name : disk->Names())
      contents.emplace_back(name, *disk->Read(name));
    return contents;
  }

  std::unique_ptr<FakeDisk> disk;
  std::unique_ptr<FakeRunner> runner;
};

// The disk in memory notes every change as the real one does: a look the
// run remembered is never taken for fresh after a change through it.
TEST_F(InProcessBuild, TheFakeDiskKeepsRememberedLooksHonest) {
  const std::string a = Full("a.sql");
  const std::string b = Full("b.sql");
  struct Case {
    std::string Name;
    std::function<void(FakeDisk&)> Change;
  };
  const std::vector<Case> cases = {
      {"written in place", [&](FakeDisk& d) { d.Write(a, "changed\n"); }},
      {"replaced", [&](FakeDisk& d) { d.Replace(a, "one\n"); }},
      {"deleted", [&](FakeDisk& d) { d.DeleteFileIfExists(a); }},
      {"moved over", [&](FakeDisk& d) { d.MoveFileReplacing(b, a); }},
      {"moved away", [&](FakeDisk& d) { d.MoveFileReplacing(a, Full("c.sql")); }},
      {"kept as a second name", [&](FakeDisk& d) { d.KeepFileAs(a, b); }},
      {"copied into", [&](FakeDisk& d) { d.CopyFileInto(b, a); }},
      {"created anew", [&](FakeDisk& d) { d.Create(a); }},
      {"appended to", [&](FakeDisk& d) { d.OpenAppend(a)->WriteExactly("x", 1); }},
      {"time put back", [&](FakeDisk& d) { d.SetModified(a, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeDisk fake(t.Path());
    fake.Write(a, "one\n");
    fake.Write(b, "two\n");
    TFileLooks looks(0, fake);
    looks.Look(a);
    looks.Look(b);
    c.Change(fake);
    for (const std::string& name : {a, b}) {
      const TFileLook remembered = looks.Look(name);
      const TFileLook fresh = fake.LookAtFile(name);
      EXPECT_EQ(remembered.Facts, fresh.Facts) << name;
      EXPECT_EQ(remembered.Exists, fresh.Exists) << name;
    }
  }
}

// One run of a sequence: the source's text, the switches, how the client
// plays, and what the run must say.
struct Step {
  std::string Source;
  Strings Switches;
  ChildPlay Client;
  Lines Outcomes;
  std::string Failure = {}; // how the failure's message begins
};

// The compile rule over runs: a source is compiled until a ".bak" vouches
// that the database holds its translation; a compile that failed, a run
// killed while the client ran and a script run in between each leave no
// ".bak" that vouches for the translation, so the next run compiles.
TEST_F(InProcessBuild, TheCompileRuleOverRuns) {
  const Step a1{"A1\n", {}, {}, {kCompiled}};
  const Step b2{"B2\n", {}, {}, {kCompiled}};
  const Step unchanged{"A1\n", {}, {}, {kUnchanged}};
  struct Case {
    std::string Name;
    std::vector<Step> Steps;
  };
  const std::vector<Case> cases = {
      {"compiled until the .bak vouches", {a1, a1, unchanged, unchanged}},
      {"a change is compiled twice, then vouched",
       {a1, a1, unchanged, b2, b2, {"B2\n", {}, {}, {kUnchanged}}}},
      {"/build compiles an unchanged source",
       {a1, a1, unchanged, {"A1\n", {"/build"}, {}, {kCompiled}}, unchanged}},
      {"the client fails",
       {a1,
        a1,
        unchanged,
        b2,
        {"A1\n", {}, ChildPlay::Failing(1), {}, "Error translating SQL"},
        a1,
        unchanged}},
      {"the client does not start",
       {a1,
        a1,
        unchanged,
        b2,
        {"A1\n", {}, ChildPlay::NotStarting(), {}, "Error creating process"},
        a1,
        unchanged}},
      {"the client is killed",
       {a1,
        a1,
        unchanged,
        b2,
        {"A1\n", {}, ChildPlay::Killed(), {}, "Error translating SQL"},
        a1,
        unchanged}},
      {"the run is killed while the client runs",
       {a1, a1, unchanged, b2, {"A1\n", {}, ChildPlay::KillingRun(), {}}, a1, unchanged}},
      {"a changed source whose compile fails",
       {a1,
        a1,
        unchanged,
        {"B2\n", {}, ChildPlay::Failing(1), {}, "Error translating SQL"},
        a1,
        a1,
        unchanged}},
      {"a changed source whose run is killed while the client runs",
       {a1, a1, unchanged, {"B2\n", {}, ChildPlay::KillingRun(), {}}, a1, a1, unchanged}},
      {"a script run in between",
       {a1, a1, unchanged, b2, {"A1\n", {"/script"}, {}, {}}, a1, unchanged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Project({{"x.mql"}});
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      const Step& step = c.Steps[i];
      SCOPED_TRACE("run " + std::to_string(i + 1));
      Write("x.mql", step.Source);
      runner->Client = [&](const std::string&, const std::string&) { return step.Client; };
      const std::size_t calls = runner->Calls("dev");
      const Result r = Run(step.Switches);
      EXPECT_EQ(r.Outcomes, step.Outcomes) << r.Failure;
      EXPECT_TRUE(r.Failure.starts_with(step.Failure)) << r.Failure;
      EXPECT_EQ(r.Failure.empty(), step.Failure.empty()) << r.Failure;
      // The client got the translation whenever the run says it compiled.
      const bool compiled =
          step.Outcomes == Lines{kCompiled} || !step.Failure.empty() || step.Client.KillsRun;
      EXPECT_EQ(runner->Calls("dev") - calls, compiled && step.Client.Starts ? 1u : 0u);
      // Whatever a run left, no ".bak" claims a translation the database
      // did not get to its end.
      if (!r.Failure.empty() || r.Killed) {
        EXPECT_FALSE(Exists("x.sql.bak") && Read("x.sql.bak") == step.Source);
      }
      EXPECT_FALSE(Exists("x.sql.tmp") && !r.Killed);
      EXPECT_FALSE(disk->SameFile(Full("x.sql"), Full("x.sql.bak")));
    }
  }
}

// A translation m4 did not finish (it failed or was killed half way) never
// reaches the database nor the script, and the ".bak" still describes the
// database.
TEST_F(InProcessBuild, AFailedTranslationIsNeverCompiled) {
  struct Case {
    std::string Name;
    ChildPlay M4;
  };
  const std::vector<Case> cases = {
      {"m4 fails",
       ChildPlay::Failing(1).Writing("DROP TABLE t;\n").Saying("m4: nothere.m4: not found\n")},
      {"m4 is killed", ChildPlay::Killed().Writing("DROP TABLE t;\n")},
  };
  for (const Case& c : cases) {
    for (const std::string mode : {"", "/script"}) {
      SCOPED_TRACE(c.Name + " " + mode);
      SetUp();
      Project({{"a.mql"}});
      Write("a.mql", "old\n");
      ASSERT_EQ(Run({"/mark"}).Outcomes, Lines{kMarked});
      Project({{"a.mql"}, {"b.mql"}});
      Write("a.mql", "CREATE TABLE t;\n");
      Write("b.mql", "later\n");
      Write("p.xml.sql", "earlier script\n");
      runner->M4 = [&](const std::string& source) {
        return source == Full("a.mql") ? c.M4 : ChildPlay{};
      };
      const Result r = Run(mode.empty() ? Strings{} : Strings{mode});
      EXPECT_EQ(r.Failure, "Macro processor failed with exit code " + std::to_string(c.M4.Exit) +
                               " on source file " + Full("a.mql") + "; see M4Error.log");
      EXPECT_EQ(r.Out, "Source file: " + Full("a.mql") + Eol);
      EXPECT_EQ(runner->Calls("dev"), 0u);
      EXPECT_EQ(Read("a.sql.bak"), "old\n");
      EXPECT_FALSE(Exists("a.sql.tmp"));
      EXPECT_FALSE(Exists("b.sql"));
      EXPECT_EQ(Read("p.xml.sql"), "earlier script\n");
      EXPECT_EQ(Read("M4Error.log"), c.M4.Err);
    }
  }
}

// A ".bak" vouches only for the database it was made for, only as the very
// file kxr2 made, and never as another name of its translated file.
TEST_F(InProcessBuild, WhatABakVouchesFor) {
  Project({{"a.mql"}, {"o.mql"}});
  Write("a.mql", "select 1;\n");
  Write("o.mql", "alter table t add c int;\n");
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Run().Outcomes, (Lines{kCompiled, kCompiled}));
  EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kUnchanged}));

  // Another database: it lacks everything.
  Project({{"a.mql"}, {"o.mql"}}, "test");
  const std::string notVouched =
      "Would be compiled (the .bak does not vouch for this target and copy)";
  EXPECT_EQ(Run({"/dry"}).Outcomes,
            (Lines{notVouched, notVouched,
                   "Dry run of " + Full("p.xml") +
                       ": 2 would be compiled, 0 without changes, 0 set to not compile"}));
  EXPECT_EQ(Run().Outcomes, (Lines{kCompiled, kCompiled}));
  EXPECT_EQ(runner->Holds("test")[Full("a.sql")], "select 1;\n");
  EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kUnchanged}));

  // A ".bak" someone else put in place, with the same content: not the
  // file kxr2 made.
  disk->Replace(Full("a.sql.bak"), Read("a.sql.bak"));
  EXPECT_EQ(Run().Outcomes, (Lines{kCompiled, kUnchanged}));

  // Once its facts have aged, they vouch for the ".bak" without reading
  // it; a write in place moves them, also with its modification time put
  // back.
  for (const bool timePutBack : {false, true}) {
    SCOPED_TRACE(timePutBack ? "time put back" : "written in place");
    disk->Advance(10'000'000'000);
    EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kUnchanged}));
    disk->Advance(10'000'000'000);
    EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kUnchanged}));
    const std::int64_t modified = disk->FileFactsOf(Full("a.sql.bak")).ModifiedNs;
    disk->Write(Full("a.sql.bak"), "select 9;\n");
    if (timePutBack)
      disk->SetModified(Full("a.sql.bak"), modified);
    EXPECT_EQ(Run().Outcomes, (Lines{kCompiled, kUnchanged}));
    EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kUnchanged}));
  }
}

// After "/mark", a translated file written in place (a preview, an editor)
// must not rewrite the ".bak" with it: the change still reaches the
// database.
TEST_F(InProcessBuild, ABakIsNeverAnotherNameOfItsTranslation) {
  Project({{"a.mql"}, {"o.mql"}}, "test");
  Write("a.mql", "select 1;\n");
  Write("o.mql", "alter table t add c int;\n");
  ASSERT_EQ(Run({"/mark"}).Outcomes, (Lines{kMarked, kMarked}));
  EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kUnchanged}));
  EXPECT_FALSE(disk->SameFile(Full("a.sql"), Full("a.sql.bak")));
  Write("a.mql", "select 2;\n");
  Write("a.sql", "select 2;\n");
  EXPECT_EQ(Read("a.sql.bak"), "select 1;\n");
  EXPECT_EQ(Run().Outcomes, (Lines{kCompiled, kUnchanged}));
  EXPECT_EQ(runner->Holds("test")[Full("a.sql")], "select 2;\n");
}

// A run-once source reaches each database once; one changed since is
// refused before anything is touched.
TEST_F(InProcessBuild, RunOnceSourcesReachEachDatabaseOnce) {
  Project({{"a.mql"}, {"o.mql", "once=\"true\""}});
  Write("a.mql", "select 1;\n");
  Write("o.mql", "alter table t add c int;\n");
  EXPECT_EQ(Run().Outcomes, (Lines{kCompiled, kCompiled}));
  EXPECT_EQ(Run({"/build"}).Outcomes, (Lines{kCompiled, kReceivedOnce}));
  EXPECT_EQ(runner->Calls("dev"), 3u);
  // "/mark" records it for another database without running it.
  Project({{"a.mql"}, {"o.mql", "once=\"true\""}}, "test");
  EXPECT_EQ(Run({"/mark"}).Outcomes, (Lines{kMarked, kMarked}));
  EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kReceivedOnce}));
  EXPECT_EQ(runner->Calls("test"), 0u);

  Project({{"a.mql"}, {"o.mql", "once=\"true\""}}, "dev");
  Write("o.mql", "alter table t add d int;\n");
  const auto before = Contents();
  for (const Strings& switches : {Strings{}, Strings{"/dry"}, Strings{"/build"}}) {
    SCOPED_TRACE(switches.empty() ? "" : switches[0]);
    const Result r = Run(switches);
    EXPECT_EQ(r.Failure, "Run-once source " + Full("o.mql") +
                             " was compiled into target (default) and has changed since");
    EXPECT_EQ(Contents(), before);
  }
  EXPECT_EQ(runner->Calls("dev"), 3u);
}

// A named target keeps no companions: what the state says it received
// decides, and the default target's ".bak" is left as it is.
TEST_F(InProcessBuild, NamedTargetsAreDecidedByWhatTheyReceived) {
  Project({{"a.mql"}}, "dev", {"t1", "t2"});
  Write("a.mql", "select 1;\n");
  ASSERT_EQ(Run().Outcomes, Lines{kCompiled});
  ASSERT_EQ(Run().Outcomes, Lines{kCompiled});
  const std::string bak = Read("a.sql.bak");
  struct Case {
    std::string Source;
    Strings Switches;
    Lines Outcomes;
    std::string Database; // the one that got the run's compile, if any
    ChildPlay Client = {};
    std::string Failure = {};
  };
  const std::vector<Case> cases = {
      {"select 1;\n", {"/target:t1"}, {kCompiled}, "t1"},
      {"select 1;\n", {"/target:t1"}, {kUnchanged}, ""},
      {"select 1;\n", {"/target:t2"}, {kCompiled}, "t2"},
      {"select 2;\n", {"/target:t1"}, {kCompiled}, "t1"},
      {"select 2;\n", {"/target:t1"}, {kUnchanged}, ""},
      {"select 2;\n", {"/target:t1", "/build"}, {kCompiled}, "t1"},
      {"select 2;\n", {"/target:t2", "/mark"}, {kMarked}, ""},
      {"select 2;\n", {"/target:t2"}, {kUnchanged}, ""},
      // A compile that failed leaves the target holding an unknown state of
      // the source: what it received before no longer counts.
      {"select 4;\n", {"/target:t1"}, {}, "t1", ChildPlay::Failing(1), "Error translating SQL"},
      {"select 2;\n", {"/target:t1"}, {kCompiled}, "t1"},
      {"select 2;\n", {"/target:t1"}, {kUnchanged}, ""},
      {"select 3;\n",
       {"/target:t2", "/dry"},
       {"Would be compiled (the translation changed)",
        "Dry run of " + Full("p.xml") +
            ": 1 would be compiled, 0 without changes, 0 set to not compile"},
       ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    Write("a.mql", c.Source);
    const std::size_t t1 = runner->Calls("t1");
    const std::size_t t2 = runner->Calls("t2");
    runner->Client = [&](const std::string&, const std::string&) { return c.Client; };
    const Result r = Run(c.Switches);
    EXPECT_TRUE(r.Failure.starts_with(c.Failure)) << r.Failure;
    EXPECT_EQ(r.Failure.empty(), c.Failure.empty()) << r.Failure;
    EXPECT_EQ(r.Outcomes, c.Outcomes);
    EXPECT_EQ(runner->Calls("t1") - t1, c.Database == "t1" ? 1u : 0u);
    EXPECT_EQ(runner->Calls("t2") - t2, c.Database == "t2" ? 1u : 0u);
    if (!c.Database.empty() && c.Failure.empty()) {
      EXPECT_EQ(runner->Holds(c.Database)[Full("a.sql")], c.Source);
    }
    EXPECT_EQ(Read("a.sql.bak"), bak);
    EXPECT_FALSE(Exists("a.sql.tmp"));
  }
  EXPECT_EQ(runner->Calls("dev"), 2u);
}

// "/mark" records the new translations as compiled without the client; the
// next run finds no changes, also after a failed compile left no ".bak".
TEST_F(InProcessBuild, MarkRecordsWithoutTheClient) {
  Project({{"a.mql"}, {"b.mql", "compile=\"false\""}});
  Write("a.mql", "select 1;\n");
  Write("b.mql", "select 2;\n");
  EXPECT_EQ(Run({"/mark"}).Outcomes, (Lines{kMarked, "File is set to not compile"}));
  EXPECT_EQ(runner->Calls("dev"), 0u);
  EXPECT_EQ(Read("a.sql.bak"), "select 1;\n");
  EXPECT_FALSE(disk->SameFile(Full("a.sql"), Full("a.sql.bak")));
  EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, "File is set to not compile"}));

  Write("a.mql", "select 3;\n");
  runner->Client = [](const std::string&, const std::string&) { return ChildPlay::Failing(1); };
  EXPECT_TRUE(Run().Failure.starts_with("Error translating SQL"));
  runner->Client = [](const std::string&, const std::string&) { return ChildPlay{}; };
  EXPECT_EQ(Run({"/mark"}).Outcomes, (Lines{kMarked, "File is set to not compile"}));
  EXPECT_EQ(Read("a.sql.bak"), "select 3;\n");
  EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, "File is set to not compile"}));
  EXPECT_EQ(runner->Calls("dev"), 1u);
}

// A dry run touches nothing (not a byte, no file more or less) and starts
// no client, and the run after it decides every entry as it said.
TEST_F(InProcessBuild, ADryRunTouchesNothingAndDecidesAsTheRun) {
  const std::vector<Entry> known = {
      {"same.mql"}, {"changed.mql"}, {"off.mql", "compile=\"false\""}, {"nobak.mql"}};
  Project(known);
  for (const Entry& entry : known)
    Write(entry.Name, entry.Name + " v1\n");
  ASSERT_EQ(Run().Failure, "");
  ASSERT_EQ(Run().Failure, "");
  Project({known[0], known[1], {"new.mql"}, known[2], known[3]});
  Write("changed.mql", "changed v2\n");
  Write("new.mql", "new v1\n");
  disk->Remove(Full("nobak.sql.bak"));
  Write("Error.log", "an earlier failure\n");

  const auto before = Contents();
  const std::size_t calls = runner->Calls("dev");
  const Result dry = Run({"/dry"});
  EXPECT_EQ(dry.Failure, "");
  EXPECT_EQ(Contents(), before);
  EXPECT_EQ(runner->Calls("dev"), calls);
  const Lines said = {kUnchanged,
                      "Would be compiled (the translation changed)",
                      "Would be compiled (no .bak)",
                      "File is set to not compile",
                      "Would be compiled (no .bak)",
                      "Dry run of " + Full("p.xml") +
                          ": 3 would be compiled, 1 without changes, 1 set to not compile"};
  EXPECT_EQ(dry.Outcomes, said);

  const Result run = Run();
  EXPECT_EQ(run.Outcomes,
            (Lines{kUnchanged, kCompiled, kCompiled, "File is set to not compile", kCompiled}));
  EXPECT_EQ(runner->Calls("dev"), calls + 3);
  EXPECT_FALSE(Exists("Error.log"));

  // The same over three rounds (the state laid down, the ".bak"s its run
  // left, the settled state), with the switches that change how a run goes.
  for (const Strings& switches :
       {Strings{}, Strings{"/build"}, Strings{"/jobs:3"}, Strings{"/debug"}}) {
    SCOPED_TRACE(switches.empty() ? "" : switches[0]);
    Write("changed.mql", "changed " + (switches.empty() ? "v3" : switches[0]) + "\n");
    disk->Remove(Full("nobak.sql.bak"));
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ExpectDryRunTellsTheRun(switches);
    }
  }
}

// A source set to run always goes to the client in its place whenever the
// run sends another source, wherever that source stands in the project
// order, and never in a run that sends none; a dry run tells each run as it
// goes, with its reasons, under every switch that changes how a run goes.
TEST_F(InProcessBuild, ASourceSetToRunAlwaysFollowsTheRunsCompiles) {
  const Entry cb{"cb.mql", "always=\"true\""};
  struct Case {
    std::string Name;
    std::vector<Entry> Files;
    Lines Received; // by the run after b.mql changed
  };
  const std::vector<Case> cases = {
      {"last", {{"a.mql"}, {"b.mql"}, cb}, {"b.sql", "cb.sql"}},
      {"first", {cb, {"a.mql"}, {"b.mql"}}, {"cb.sql", "b.sql"}},
      {"between", {{"a.mql"}, cb, {"b.mql"}}, {"cb.sql", "b.sql"}},
      {"after the changed one", {{"b.mql"}, cb, {"a.mql"}}, {"b.sql", "cb.sql"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& name : disk->Names())
      disk->Remove(name);
    runner->Received.clear();
    Project(c.Files);
    for (const Entry& entry : c.Files)
      Write(entry.Name, entry.Name + " v1\n");
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(Run().Failure, "");
    runner->Received.clear();
    const Result quiet = Run();
    EXPECT_EQ(quiet.Outcomes, (Lines{kUnchanged, kUnchanged, kUnchanged}));
    EXPECT_EQ(runner->Calls("dev"), 0u);

    Write("b.mql", "b v2\n");
    ExpectDryRunTellsTheRun({});
    Lines received;
    for (const FakeRunner::Call& call : runner->Received["dev"])
      received.push_back(call.File.substr(call.File.find_last_of("/\\") + 1));
    EXPECT_EQ(received, c.Received);
    for (const Strings& switches : {Strings{"/jobs:3"}, Strings{"/build"}, Strings{"/debug"}}) {
      SCOPED_TRACE(switches[0]);
      Write("b.mql", "b " + switches[0] + "\n");
      ExpectDryRunTellsTheRun(switches);
    }
    // "/mark" marks it with the source it marks, and starts no client.
    ASSERT_EQ(Run().Failure, "");
    const std::size_t calls = runner->Calls("dev");
    Write("b.mql", "b marked\n");
    const Result marked = Run({"/mark"});
    EXPECT_EQ(marked.Failure, "");
    Lines expected;
    for (const Entry& entry : c.Files)
      expected.push_back(entry.Name == "a.mql" ? kUnchanged : kMarked);
    EXPECT_EQ(marked.Outcomes, expected);
    EXPECT_EQ(runner->Calls("dev"), calls);
    // Nothing changed: nothing is sent, the callback neither.
    runner->Received.clear();
    ASSERT_EQ(Run().Failure, "");
    ASSERT_EQ(Run().Failure, "");
    EXPECT_EQ(runner->Calls("dev"), 0u);
  }
}

// An entry's turn looks at its files once, and a look the run took before
// stands in only while nothing changed since: a source listed twice finds
// the files its first entry left, not those the project check saw.
TEST_F(InProcessBuild, ASourceListedTwiceFindsWhatItsFirstEntryLeft) {
  Project({{"a.mql"}, {"a.mql"}});
  Write("a.mql", "-- a\n");
  EXPECT_EQ(Run().Outcomes, (Lines{kCompiled, kCompiled}));
  // The second entry saved the first one's translation as its ".bak".
  EXPECT_EQ(Read("a.sql.bak"), "-- a\n");
  EXPECT_EQ(Run().Outcomes, (Lines{kUnchanged, kUnchanged}));
  Write("a.mql", "-- b\n");
  EXPECT_EQ(Run().Outcomes, (Lines{kCompiled, kCompiled}));
  EXPECT_EQ(Read("a.sql.bak"), "-- b\n");
  EXPECT_EQ(runner->Calls("dev"), 4u);
}

// A source listed twice: the dry run decides the second entry with what the
// first would have left (a new translation, a ".bak", what the target
// received), as the run does.
TEST_F(InProcessBuild, ADryRunDecidesARepeatedEntryAfterTheOneBefore) {
  struct Case {
    std::string Name;
    // Brings the project to the case's state.
    std::function<void()> Setup;
    // a.mql is then listed with these attributes, in order.
    Lines Attributes;
    Strings Switches;
  };
  const auto received = [&] {
    Project({{"a.mql"}});
    Write("a.mql", "-- a\n");
    ASSERT_EQ(Run({"/mark"}).Outcomes, Lines{kMarked});
  };
  const auto bakDeleted = [&] {
    received();
    disk->Remove(Full("a.sql.bak"));
  };
  const auto sourceChanged = [&] {
    received();
    Write("a.mql", "-- a, changed\n");
  };
  const auto fresh = [&] { Write("a.mql", "-- a\n"); };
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
    SetUp();
    c.Setup();
    std::vector<Entry> files;
    for (const std::string& attributes : c.Attributes)
      files.push_back({"a.mql", attributes});
    Project(files, "dev", {"t1"});
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ExpectDryRunTellsTheRun(c.Switches);
    }
  }
}

} // namespace

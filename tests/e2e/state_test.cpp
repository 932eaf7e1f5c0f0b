// What the compile state vouches for, with the real m4: a ".bak" counts only
// for the database and the copy of the project it was made in, a ".bak" is
// never another name of its translated file, a damaged state never lets a
// run-once source run twice, and a dry run leaves the state as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The outcome lines of a run, one per entry, in order.
std::vector<std::string> Outcomes(const RunResult& r) {
  std::vector<std::string> outcomes;
  for (const std::string& line : Lines(r.Out))
    if (!line.starts_with("Source file: ") && !line.empty() && !line.starts_with("KXR2 ") &&
        !line.starts_with("Console build tool") && !line.starts_with("Dry run of "))
      outcomes.push_back(line);
  return outcomes;
}

using Lines_ = std::vector<std::string>;

// A project whose client copies each translation into the database its
// command names through %KXDB%, and records each call there.
void LayDown(const TestProject& p, const std::string& onceAttribute = "") {
  const std::string db = (p.Root() / "%KXDB%").string();
  p.Write("p.xml",
          ProjectXml({.Options = {"-P"},
                      .CommandLine = ChildCommand(
                          "--copy-to \"" + db + "\" \"#FILE_NAME#\" --record \"" + db + ".calls\""),
                      .Files = {{"a.mql"}, {"o.mql", onceAttribute}}}));
  p.Write("a.mql", "select 1;\n");
  p.Write("o.mql", "alter table t add c int;\n");
  for (const char* name : {"dev", "test"})
    fs::create_directories(p.Root() / name);
}

RunResult RunInto(const TestProject& p, const std::string& db, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "p.xml");
  return p.Run(args, {{"KXDB", db}});
}

TEST(State, ABakVouchesOnlyForItsDatabaseAndCopy) {
  TestProject p;
  LayDown(p);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(RunInto(p, "dev").ExitCode, 0);
  EXPECT_EQ(Outcomes(RunInto(p, "dev")), (Lines_{"No changes found", "No changes found"}));

  // Another database through the environment: it lacks everything.
  RunResult r = RunInto(p, "test", {"/dry"});
  EXPECT_EQ(Outcomes(r),
            (Lines_{"Would be compiled (the .bak does not vouch for this target and copy)",
                    "Would be compiled (the .bak does not vouch for this target and copy)"}));
  EXPECT_EQ(Outcomes(RunInto(p, "test")), (Lines_{"Processed OK", "Processed OK"}));
  EXPECT_EQ(ReadFile(p.Root() / "test" / "a.sql"), "select 1;\n");

  // The tree copied elsewhere, state and all: its ".bak"s vouch for nothing
  // there.
  const fs::path copy = p.Root() / "copy";
  fs::copy(p.Dir(), copy, fs::copy_options::recursive);
  fs::remove_all(p.Dir());
  fs::rename(copy, p.Dir());
  EXPECT_EQ(Outcomes(RunInto(p, "test")), (Lines_{"Processed OK", "Processed OK"}));
  EXPECT_EQ(Outcomes(RunInto(p, "test")), (Lines_{"No changes found", "No changes found"}));

  // A ".bak" written by someone else.
  p.Write("a.sql.bak.new", p.Read("a.sql.bak"));
  fs::rename(p.Path("a.sql.bak.new"), p.Path("a.sql.bak"));
  EXPECT_EQ(Outcomes(RunInto(p, "test")), (Lines_{"Processed OK", "No changes found"}));
}

// After /mark, a translated file written in place (a preview, an editor)
// must not rewrite the ".bak" with it: the change still reaches the
// database.
TEST(State, ABakIsNeverAnotherNameOfItsTranslation) {
  TestProject p;
  LayDown(p);
  ASSERT_EQ(RunInto(p, "dev", {"/mark"}).ExitCode, 0);
  ASSERT_EQ(RunInto(p, "dev").ExitCode, 0);
  EXPECT_FALSE(fs::equivalent(p.Path("a.sql"), p.Path("a.sql.bak")));
  p.Write("a.mql", "select 2;\n");
  p.Write("a.sql", "select 2;\n"); // m4 -P a.mql > a.sql
  EXPECT_EQ(p.Read("a.sql.bak"), "select 1;\n");
  EXPECT_EQ(Outcomes(RunInto(p, "dev")), (Lines_{"Processed OK", "No changes found"}));
  EXPECT_EQ(ReadFile(p.Root() / "dev" / "a.sql"), "select 2;\n");
}

TEST(State, RunOnceSourcesReachEachDatabaseOnce) {
  TestProject p;
  LayDown(p, R"(once="true")");
  const auto calls = [&](const std::string& db) {
    return RecordedCalls(p.Root() / (db + ".calls")).size();
  };
  EXPECT_EQ(Outcomes(RunInto(p, "dev")), (Lines_{"Processed OK", "Processed OK"}));
  const std::string received = "Received once by this target: not run again";
  EXPECT_EQ(Outcomes(RunInto(p, "dev", {"/build"})), (Lines_{"Processed OK", received}));
  EXPECT_EQ(calls("dev"), 3u);
  // /mark records it for another database without running it.
  EXPECT_EQ(Outcomes(RunInto(p, "test", {"/mark"})),
            (Lines_{"Marked as compiled", "Marked as compiled"}));
  EXPECT_EQ(Outcomes(RunInto(p, "test")), (Lines_{"No changes found", received}));
  EXPECT_EQ(calls("test"), 0u);

  // Changed since: refused before anything is touched.
  p.Write("o.mql", "alter table t add d int;\n");
  const auto before = Snapshot(p.Dir());
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/dry"}, {"/build"}}) {
    const RunResult r = RunInto(p, "dev", args);
    ExpectReportedFailure(p, r,
                          "Run-once source " + p.Full("o.mql") +
                              " was compiled into target (default) and has changed since");
  }
  EXPECT_EQ(Snapshot(p.Dir()), before);
}

// m4 that fails on a run-once source in the check before anything is
// touched leaves "M4Error.log" as the last run did: the message carries what
// this m4 said (or that it said nothing, killed), and the report names the
// source as the failed entry.
TEST(State, RunOnceCheckFailingInM4SaysWhatM4Said) {
  TestProject p;
  LayDown(p, R"(once="true")");
  ASSERT_EQ(RunInto(p, "dev").ExitCode, 0);
  p.Write("a.mql", "m4_errprint(`a: stale\n')m4_m4exit(1)");
  ASSERT_EQ(RunInto(p, "dev").ExitCode, 1);
  p.Write("a.mql", "select 1;\n");
  ASSERT_EQ(p.Read("M4Error.log"), "a: stale\n");
  struct Case {
    std::string Source;
    int ExitCode;
    std::string Said; // the message's end
  };
  const std::string failed = "Macro processor failed with exit code ";
  for (const Case& c : std::vector<Case>{
           {"m4_errprint(`o: no such table\n')m4_m4exit(3)", 3,
            "; it said (M4Error.log is left as it was):\no: no such table"},
           {"m4_syscmd(`kill -9 $PPID')", 137,
            " and wrote nothing on standard error (M4Error.log is left as it was)"}}) {
    SCOPED_TRACE(c.Source);
    p.Write("o.mql", c.Source);
    const auto before = Snapshot(p.Dir());
    const std::string report = (p.Root() / "r.json").string();
    const RunResult r = RunInto(p, "dev", {"/report:" + report});
    ExpectReportedFailure(p, r,
                          failed + std::to_string(c.ExitCode) + " on source file " +
                              p.Full("o.mql") + c.Said);
    EXPECT_EQ(Snapshot(p.Dir()), before);
    const std::string json = ReadFile(report);
    EXPECT_NE(json.find("\"source\": \"" + p.Full("o.mql") + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"outcome\": \"failed\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"m4_exit_code\": " + std::to_string(c.ExitCode)), std::string::npos)
        << json;
  }
}

// A damaged state cannot tell which run-once sources a target received: no
// run that could write the state goes ahead, also one whose selection
// leaves the run-once source out.
TEST(State, DamagedStateKeepsRunOnceSourcesFromRunningAgain) {
  TestProject p;
  LayDown(p, R"(once="true")");
  ASSERT_EQ(RunInto(p, "dev").ExitCode, 0);
  std::string text = p.Read("kxr2.state");
  text[text.find('\n') + 3] ^= 1; // a checksum that no longer fits
  p.Write("kxr2.state", text);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/only:a.mql"}, {"/mark"}}) {
    const RunResult r = RunInto(p, "dev", args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("is damaged"), std::string::npos) << r.Err;
    EXPECT_EQ(p.Read("kxr2.state"), text);
  }
  EXPECT_EQ(RecordedCalls(p.Root() / "dev.calls").size(), 2u);
}

TEST(State, DryRunLeavesTheStateAsItIs) {
  TestProject p;
  LayDown(p);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(RunInto(p, "dev").ExitCode, 0);
  // Past the window in which a new ".bak" is vouched for by its content
  // only: a real run would now record its facts.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto before = Snapshot(p.Dir());
  const RunResult r = RunInto(p, "dev", {"/dry"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Snapshot(p.Dir()), before);
}

} // namespace

// One database, reached under other spellings of its command, its project
// file, its project directory or its sources, is one target: a run-once
// source it received is not run there again, and a ".bak" kxr2 made for it
// still vouches for it.
TEST(State, OneDatabaseUnderEverySpellingIsOneTarget) {
  struct Case {
    std::string Name;
    // Respells the project laid down by LayDown.
    std::function<void(const TestProject&)> Respell;
    std::string Project; // the project file to run afterwards
  };
  const std::vector<Case> cases = {
      {"the command with other blanks and quotes",
       [](const TestProject& p) {
         std::string xml = p.Read("p.xml");
         const std::string from = "--copy-to ";
         xml.replace(xml.find(from), from.size(), "  \"--copy-to\"   ");
         p.Write("p.xml", xml);
       },
       "p.xml"},
      {"another project file in the directory",
       [](const TestProject& p) { p.Write("q.xml", p.Read("p.xml")); }, "q.xml"},
      {"the project file renamed",
       [](const TestProject& p) { fs::rename(p.Path("p.xml"), p.Path("shop.xml")); }, "shop.xml"},
      {"the sources through a linked directory",
       [](const TestProject& p) {
         fs::create_directory_symlink(".", p.Path("al"));
         std::string xml = p.Read("p.xml");
         for (const std::string name : {"a.mql", "o.mql"})
           xml.replace(xml.find(">" + name + "<"), name.size() + 2, ">al/" + name + "<");
         p.Write("p.xml", xml);
       },
       "p.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    LayDown(p, R"(once="true")");
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(RunInto(p, "dev").ExitCode, 0);
    ASSERT_EQ(RecordedCalls(p.Root() / "dev.calls").size(), 3u);
    c.Respell(p);
    const RunResult r = p.Run({c.Project}, {{"KXDB", "dev"}});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Outcomes(r),
              (Lines_{"No changes found", "Received once by this target: not run again"}));
    EXPECT_EQ(RecordedCalls(p.Root() / "dev.calls").size(), 3u);
    // Another database under that spelling is still another target.
    EXPECT_EQ(Outcomes(p.Run({c.Project}, {{"KXDB", "test"}})),
              (Lines_{"Processed OK", "Processed OK"}));
  }
}

// The project directory reached through a bind mount, as a container sees
// the directory it was given: one directory, so one target, also for a
// project file that lists its sources by the directory's other path.
TEST(State, ProjectDirectoryThroughABindMountIsOneTarget) {
  const std::string unshare = "/usr/bin/unshare";
  for (const bool fullPaths : {false, true}) {
    SCOPED_TRACE(fullPaths ? "sources listed by the directory's own full path" : "as listed");
    TestProject p;
    LayDown(p, R"(once="true")");
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(RunInto(p, "dev").ExitCode, 0);
    std::string xml = p.Read("p.xml");
    if (fullPaths)
      for (const std::string name : {"a.mql", "o.mql"})
        xml.replace(xml.find(">" + name + "<"), name.size() + 2, ">" + p.Full(name) + "<");
    p.Write("q.xml", xml);
    fs::create_directories(p.Root() / "mnt");
    // A mount namespace of its own, where the test may bind-mount.
    const std::string script = "mount --bind \"" + p.Dir().string() + "\" \"" +
                               (p.Root() / "mnt").string() + "\" && cd \"" +
                               (p.Root() / "mnt").string() + "\" && exec \"" +
                               p.Binary().string() + "\" q.xml";
    if (!fs::exists(unshare) ||
        RunProgram(unshare, {"--user", "--map-root-user", "--mount", "/bin/true"}, p.Root())
                .ExitCode != 0)
      GTEST_SKIP() << "no mount namespace for the test";
    const RunResult r =
        RunProgram(unshare, {"--user", "--map-root-user", "--mount", "/bin/sh", "-c", script},
                   p.Root(), {{"KXDB", "dev"}});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_NE(r.Out.find("Source file: " +
                         (fullPaths ? p.Full("o.mql") : (p.Root() / "mnt" / "o.mql").string())),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(Outcomes(r),
              (Lines_{"No changes found", "Received once by this target: not run again"}));
    EXPECT_EQ(RecordedCalls(p.Root() / "dev.calls").size(), 3u);
  }
}

// A project of one run-once source whose client first does what the test
// names (clientFirst), then copies the translation into the database.
void LayDownRunOnce(const TestProject& p, const std::string& clientFirst, bool once = true) {
  const std::string db = (p.Root() / "db").string();
  fs::create_directories(db);
  p.Write("p.xml", ProjectXml({.CommandLine =
                                   ChildCommand(clientFirst + " --copy-to \"" + db +
                                                "\" \"#FILE_NAME#\" --record \"" + db + ".calls\""),
                               .Files = {{"o.mql", once ? R"(once="true")" : ""}}}));
  p.Write("o.mql", "alter table t add c int;\n");
}

// A client that ended with exit code 0 delivered the file, even when the run
// was interrupted meanwhile: the receipt is recorded before the run ends
// with the signal, and the next run does not send the source again.
TEST(State, AClientThatEndedWellIsRecordedThoughTheRunWasInterrupted) {
  TestProject p;
  LayDownRunOnce(p, "--ignore 15 --kill-parent 15");
  const RunResult interrupted = p.Run({"p.xml"});
  EXPECT_EQ(interrupted.ExitCode, 143);
  EXPECT_EQ(interrupted.Err, "Run interrupted by signal 15\n");
  const RunResult next = p.Run({"p.xml"});
  EXPECT_EQ(next.ExitCode, 0) << next.Err;
  EXPECT_EQ(Outcomes(next), (Lines_{"Received once by this target: not run again"}));
  EXPECT_EQ(RecordedCalls(p.Root() / "db.calls").size(), 1u);
}

// The disk fills while the client runs: the receipt cannot be written. The
// failure says why and that the source reached the database; no later run
// sends it again unseen: each is refused until "/mark" records it.
TEST(State, AReceiptThatCouldNotBeWrittenKeepsTheSourceFromRunningAgain) {
  TestProject p;
  LayDownRunOnce(p, "--swap-for-link \"" + p.Full("kxr2.state") + "\" /dev/full");
  const RunResult full = p.Run({"p.xml"});
  const std::string state = p.Full("kxr2.state");
  ExpectReportedFailure(p, full,
                        "Run-once source " + p.Full("o.mql") +
                            " reached target (default), but the compile state could not record "
                            "it; runs that include it are refused until it is marked with /mark\n"
                            "Compile state could not be written: " +
                            state +
                            "\nSystem Error.  Code: 28.\nNo space left on device\nFile: " + state);
  // Space is freed: the state is back as the disk held it (the client
  // swaps it once only).
  fs::remove(state);
  fs::copy_file(state + ".saved", state);
  const std::string refusal = "Run-once source " + p.Full("o.mql") +
                              " was handed to target (default) by a run that could not record "
                              "whether it arrived; if the target holds it, record that with /mark "
                              "(if not, run it there first)";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"p.xml"}, {"p.xml", "/build"}, {"p.xml", "/dry"}})
    ExpectReportedFailure(p, p.Run(args), refusal);
  EXPECT_EQ(Outcomes(p.Run({"p.xml", "/mark"})), (Lines_{"Marked as compiled"}));
  EXPECT_EQ(Outcomes(p.Run({"p.xml"})), (Lines_{"Received once by this target: not run again"}));
  EXPECT_EQ(RecordedCalls(p.Root() / "db.calls").size(), 1u);
}

// Any other source whose receipt the full disk kept from the state is
// compiled again by the next run, which is safe; the failure says so.
TEST(State, AReceiptThatCouldNotBeWrittenIsCompiledAgain) {
  TestProject p;
  LayDownRunOnce(p, "--swap-for-link \"" + p.Full("kxr2.state") + "\" /dev/full", false);
  const RunResult full = p.Run({"p.xml"});
  const std::string state = p.Full("kxr2.state");
  ExpectReportedFailure(p, full,
                        "Source " + p.Full("o.mql") +
                            " reached target (default), but the compile state could not record "
                            "it; the next run compiles it again\n"
                            "Compile state could not be written: " +
                            state +
                            "\nSystem Error.  Code: 28.\nNo space left on device\nFile: " + state);
  // Space is freed: the state is back as the disk held it (the client
  // swaps it once only).
  fs::remove(state);
  fs::copy_file(state + ".saved", state);
  EXPECT_EQ(Outcomes(p.Run({"p.xml"})), (Lines_{"Processed OK"}));
  EXPECT_EQ(RecordedCalls(p.Root() / "db.calls").size(), 2u);
}

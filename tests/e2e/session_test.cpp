// Runs with a client session: one client for the run's compiles, its
// output among the tool's lines where a client per source puts it, its
// command traced once and each file it reads; no client for a run that
// compiles nothing; an interrupted run ends it; a client that dies in the
// middle of a file fails that file alone; a name the client cannot be given
// is refused before anything is touched; a file the client finishes after
// the run was interrupted was received.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// A project whose session is the test child speaking the generic dialect:
// it copies each file it reads into db/ and writes a line into starts for
// each start.
void WriteSessionProject(const TestProject& p, const std::vector<std::string>& sources,
                         const std::string& dialect = "generic") {
  fs::create_directories(p.Path("db"));
  std::string files;
  for (const std::string& source : sources)
    files += "<file>" + XmlEscape(source) + "</file>";
  p.Write("p.xml", "<project><m4Info><application>m4</application></m4Info><isqlInfo>"
                   "<session dialect=\"" +
                       dialect + "\"><commandLine>" +
                       XmlEscape(ChildCommand("--pid starts --session db")) +
                       "</commandLine><read>read #FILE_NAME#</read><mark>mark #MARK#</mark>"
                       "</session></isqlInfo><sourceFiles>" +
                       files + "</sourceFiles></project>");
}

std::size_t Starts(const TestProject& p) {
  if (!p.Exists("starts"))
    return 0;
  const std::string pids = p.Read("starts");
  return static_cast<std::size_t>(std::count(pids.begin(), pids.end(), '\n'));
}

TEST(Session, OneClientReadsEveryFileWithItsOutputWhereAClientOfItsOwnWouldPrintIt) {
  TestProject p;
  p.Write("a.abc", "out:from a\n");
  p.Write("b.abc", "plain\n");
  WriteSessionProject(p, {"a.abc", "b.abc"});
  RunResult r = p.Run({"p.xml", "/trace"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string command = ChildCommand("--pid starts --session db");
  const std::vector<std::string> lines = Lines(r.Out);
  const std::vector<std::string> tail(
      std::find(lines.begin(), lines.end(), "Source file: " + p.Full("a.abc")), lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Source file: " + p.Full("a.abc"),
                      "\"m4\"  -o\"M4Trace.log\" \"" + p.Full("a.abc") + "\"",
                      command,
                      "read " + p.Full("a.sql"),
                      "out:from a",
                      "Processed OK",
                      "Source file: " + p.Full("b.abc"),
                      "\"m4\"  -o\"M4Trace.log\" \"" + p.Full("b.abc") + "\"",
                      "read " + p.Full("b.sql"),
                      "Processed OK",
                  }));
  EXPECT_EQ(Starts(p), 1u);
  EXPECT_EQ(p.Read("db/a.sql"), "out:from a\n");
  EXPECT_EQ(p.Read("db/b.sql"), "plain\n");

  // The second run compiles again, as with a client per source: the first
  // left no ".bak" companions. The third has nothing to compile, and a dry
  // run, a marking run and a project script start no client either.
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  EXPECT_EQ(Starts(p), 2u);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"p.xml"},
                                               {"p.xml", "/dry", "/build"},
                                               {"p.xml", "/mark", "/build"},
                                               {"p.xml", "/script"}}) {
    r = p.Run(args);
    EXPECT_EQ(r.ExitCode, 0) << args.back() << r.Err;
    EXPECT_EQ(Starts(p), 2u) << args.back();
  }
}

TEST(Session, AClientDyingInsideAFileFailsThatFileAndNoLaterOne) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("b.abc", "out:half\nkill:\n");
  p.Write("c.abc", "c\n");
  WriteSessionProject(p, {"a.abc", "b.abc", "c.abc"});
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Error translating SQL\nClient exit code: 137\nFile: " + p.Full("b.sql") + "\n");
  EXPECT_TRUE(p.Exists("db/a.sql"));
  EXPECT_FALSE(p.Exists("c.sql"));
  EXPECT_FALSE(p.Exists("db/c.sql"));
  // The file whose mark never came was not received: the next run sends it
  // again.
  p.Write("b.abc", "b\n");
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(p.Read("db/b.sql"), "b\n");
  EXPECT_EQ(p.Read("db/c.sql"), "c\n");
}

TEST(Session, AnInterruptedRunEndsItsClient) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TestProject p;
    p.Write("a.abc", "wait:never.txt\n");
    p.Write("b.abc", "b\n");
    WriteSessionProject(p, {"a.abc", "b.abc"});
    BackgroundRun run(p, {"p.xml"});
    const std::vector<std::string> pids = WaitForLines(p.Path("starts"), 1);
    ASSERT_EQ(pids.size(), 1u);
    // The client is reading the first file when the signal comes.
    WaitForLines(p.Path("db/a.sql"), 1);
    kill(static_cast<pid_t>(run.Pid()), signal);
    const RunResult r = run.Finish();
    EXPECT_EQ(r.ExitCode, 128 + signal);
    EXPECT_EQ(r.Err, "Run interrupted by signal " + std::to_string(signal) + "\n");
    EXPECT_FALSE(ProcessAlive(std::stol(pids[0])));
    EXPECT_FALSE(p.Exists("b.sql"));
  }
}

// A client that takes the signal in its stride and finishes the file in
// hand delivered it, as a client of its own that ends with exit code 0
// does: the run records the receipt before it ends with the signal, and a
// run-once source is not sent again.
TEST(Session, AFileTheClientFinishesAfterTheSignalIsReceived) {
  TestProject p;
  p.Write("a.abc", "wait:go\n");
  p.Write("b.abc", "b\n");
  fs::create_directories(p.Path("db"));
  p.Write("p.xml", "<project><m4Info><application>m4</application></m4Info><isqlInfo>"
                   "<session dialect=\"generic\"><commandLine>" +
                       XmlEscape(ChildCommand("--pid starts --ignore 15 --session db")) +
                       "</commandLine><read>read #FILE_NAME#</read><mark>mark #MARK#</mark>"
                       "</session></isqlInfo><sourceFiles><file once=\"true\">a.abc</file>"
                       "<file>b.abc</file></sourceFiles></project>");
  {
    BackgroundRun run(p, {"p.xml"});
    WaitForLines(p.Path("db/a.sql"), 1);
    kill(static_cast<pid_t>(run.Pid()), SIGTERM);
    // Several of the run's waits for the client's output pass before the
    // client goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.Write("go", "");
    const RunResult r = run.Finish();
    EXPECT_EQ(r.ExitCode, 143);
    EXPECT_EQ(r.Err, "Run interrupted by signal 15\n");
    EXPECT_FALSE(p.Exists("b.sql"));
  }
  const RunResult next = p.Run({"p.xml"});
  ASSERT_EQ(next.ExitCode, 0) << next.Err;
  EXPECT_NE(next.Out.find("Source file: " + p.Full("a.abc") +
                          "\nReceived once by this target: not run again\n"),
            std::string::npos)
      << next.Out;
}

TEST(Session, ANameTheClientCannotBeGivenIsRefusedBeforeAnythingIsTouched) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("t\tab.abc", "t\n");
  WriteSessionProject(p, {"a.abc", "t\tab.abc"}, "sqlite3");
  const RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err,
            "The sqlite3 session cannot name this file safely; use a client per file for it: " +
                p.Full("t\tab.sql") + "\n");
  EXPECT_FALSE(p.Exists("a.sql"));
  EXPECT_EQ(Starts(p), 0u);
}

TEST(Session, RealSqliteWithItsOwnOutput) {
  TestProject p;
  p.Write("a.abc",
          "create table t(n);\ninsert into t values(1);\nselect 'rows:' || count(*) from t;\n");
  p.Write("b.abc", "select 'b' || 'b';\n");
  p.Write("p.xml", "<project><m4Info><application>m4</application></m4Info><isqlInfo><session "
                   "dialect=\"sqlite3\"><commandLine>sqlite3 -bail test.db</commandLine></session>"
                   "</isqlInfo><sourceFiles><file>a.abc</file><file>b.abc</file></sourceFiles>"
                   "</project>");
  const RunResult r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Source file: " + p.Full("a.abc") + "\nrows:1\nProcessed OK\nSource file: " +
                       p.Full("b.abc") + "\nbb\nProcessed OK\n"),
            std::string::npos)
      << r.Out;
  EXPECT_EQ(r.Err, "");
}

// A file that leaves sqlite3's output in a file of its own: the file ends
// there with what the source wrote, as with a client of its own, and the
// mark still reaches the run, which goes on to the next file.
TEST(Session, RealSqliteFileThatLeavesItsOutputInAFile) {
  for (const std::string redirect : {".output out.txt", ".once out.txt"}) {
    SCOPED_TRACE(redirect);
    TestProject p;
    p.Write("a.abc", redirect + "\nselect 'to the file';\n");
    p.Write("b.abc", "select 'b' || 'b';\n");
    p.Write("p.xml", "<project><m4Info><application>m4</application></m4Info><isqlInfo><session "
                     "dialect=\"sqlite3\"><commandLine>sqlite3 -bail test.db</commandLine>"
                     "</session></isqlInfo><sourceFiles><file>a.abc</file><file>b.abc</file>"
                     "</sourceFiles></project>");
    // A run that waits for its mark in vain is ended by the test.
    BackgroundRun run(p, {"p.xml"});
    for (int tries = 0; tries < 2000 && ProcessAlive(run.Pid()); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ProcessAlive(run.Pid()))
      run.Kill();
    const RunResult r = run.Finish();
    ASSERT_EQ(run.EndSignal(), 0) << "the run waited for the client's mark in vain";
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(p.Read("out.txt"), "to the file\n");
    EXPECT_NE(r.Out.find("Source file: " + p.Full("b.abc") + "\nbb\nProcessed OK\n"),
              std::string::npos)
        << r.Out;
  }
}

} // namespace

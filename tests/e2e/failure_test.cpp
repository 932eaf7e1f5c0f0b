// How a run ends when an entry fails: the message, the error log, and what
// the failing and the later entries leave behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

TEST(Failure, ClientExitingWithOneStopsTheRun) {
  TestProject p;
  p.Write("a.abc", "fine\n");
  p.Write("b.abc", "BOOM\n");
  p.Write("c.abc", "later\n");
  p.Write("b.sql", "previous b\n");
  p.Write("b.sql.bak", "bak of b\n");
  p.Write("c.sql.bak", "bak of c\n");
  p.Write(
      "p.xml",
      ProjectXml({.CommandLine = ChildCommand("--record calls.txt --fail-if \"#FILE_NAME#\" BOOM"),
                  .Files = {{"a.abc", ""}, {"b.abc", ""}, {"c.abc", ""}}}));
  RunResult r = p.Run({"p.xml"});
  ExpectReportedFailure(p, r,
                        "Error translating SQL\nClient exit code: 1\nFile: " + p.Full("b.sql"));
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK",
                               "Source file: " + p.Full("b.abc")}));
  EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), 2u);
  // The failing entry: translated anew, ".bak" and ".tmp" gone, so that the
  // next run compiles it again.
  EXPECT_EQ(p.Read("b.sql"), "BOOM\n");
  EXPECT_FALSE(p.Exists("b.sql.bak"));
  EXPECT_FALSE(p.Exists("b.sql.tmp"));
  // The later entry is untouched.
  EXPECT_FALSE(p.Exists("c.sql"));
  EXPECT_EQ(p.Read("c.sql.bak"), "bak of c\n");
  EXPECT_FALSE(p.Exists("p.xml.sql"));
}

TEST(Failure, ClientEndingOtherThanZero) {
  struct Case {
    std::string Arguments;
    bool Succeeds;
    std::string ExitCode; // the client's, as the failure names it
  };
  const std::vector<Case> cases = {
      {"--exit 3", false, "3"},
      {"--signal 15", false, "143"},
      // Complaints on the console do not matter, the exit code does.
      {"--err complaint --exit 0", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    TestProject p;
    // The ".bak" vouches for the translated file, so only the compile
    // decides what becomes of it.
    MarkReceived(p, {.CommandLine = ChildCommand(c.Arguments)}, {{"a.abc", "old\n"}});
    p.Write("a.abc", "new\n");
    RunResult r = p.Run({"p.xml"});
    if (c.Succeeds) {
      EXPECT_EQ(r.ExitCode, 0);
      EXPECT_EQ(r.Err, "complaint");
      EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK"}));
      EXPECT_EQ(p.Read("a.sql.bak"), "old\n");
    } else {
      ExpectReportedFailure(p, r,
                            "Error translating SQL\nClient exit code: " + c.ExitCode +
                                "\nFile: " + p.Full("a.sql"));
      EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc")}));
      // The client may have applied part of the translation: no ".bak" may
      // claim what the database holds.
      EXPECT_FALSE(p.Exists("a.sql.bak"));
    }
    EXPECT_FALSE(p.Exists("a.sql.tmp"));
  }
}

TEST(Failure, ClientThatCannotBeStarted) {
  for (const std::string program : {"kxr2-no-such-client", "/nonexistent/kxr2-client"}) {
    SCOPED_TRACE(program);
    TestProject p;
    // The ".bak" vouches for the translated file.
    MarkReceived(p, {.CommandLine = program + " -x \"#FILE_NAME#\""}, {{"a.abc", "bak\n"}});
    p.Write("a.abc", "a\n");
    RunResult r = p.Run({"p.xml"});
    const std::string command = program + " -x \"" + p.Full("a.sql") + "\"";
    ExpectReportedFailure(
        p, r, "Error creating process. Error code: 2\nName: \nCommand line: " + command);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc")}));
    EXPECT_EQ(p.Read("a.sql"), "a\n");
    // Deleted before the start was tried; the next run compiles.
    EXPECT_FALSE(p.Exists("a.sql.bak"));
    EXPECT_FALSE(p.Exists("a.sql.tmp"));
  }
}

TEST(Failure, M4ThatCannotBeStarted) {
  for (const std::string app : {"kxr2-no-such-m4", "/nonexistent/m4"}) {
    SCOPED_TRACE(app);
    TestProject p;
    // The ".bak" vouches for the translated file, marked with an m4 that
    // starts.
    MarkReceived(p, {.CommandLine = ChildCommand("--record calls.txt")},
                 {{"a.abc", "old translation\n"}});
    p.Write("a.abc", "a\n");
    p.Write("M4Error.log", "old complaint\n");
    p.Write("p.xml", ProjectXml({.Application = app,
                                 .CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"a.abc", ""}, {"b.abc", ""}}}));
    RunResult r = p.Run({"p.xml", "/trace"});
    const std::string command = "\"" + app + "\"  -o\"M4Trace.log\" \"" + p.Full("a.abc") + "\"";
    ExpectReportedFailure(
        p, r, "Error creating process. Error code: 2\nName: \nCommand line: " + command);
    // The command line is traced before the start is tried.
    auto lines = Lines(r.Out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Source file: " + p.Full("a.abc"));
    EXPECT_EQ(lines.back(), command);
    // The redirection files were created before the start failed.
    EXPECT_EQ(p.Read("a.sql"), "");
    EXPECT_EQ(p.Read("M4Error.log"), "");
    EXPECT_EQ(p.Read("a.sql.bak"), "old translation\n");
    EXPECT_FALSE(p.Exists("a.sql.tmp"));
    EXPECT_FALSE(p.Exists("calls.txt"));
  }
}

TEST(Failure, MissingSourceEndsTheRunAtItsEntry) {
  for (const std::string name : {"missing.abc", ""}) {
    SCOPED_TRACE("entry [" + name + "]");
    TestProject p;
    p.Write("good.abc", "good\n");
    p.Write("after.abc", "after\n");
    p.Write("Error.log", "stale project log");
    p.Write("p.xml", ProjectXml({.Files = {{"good.abc", R"(compile="false")"},
                                           {name, ""},
                                           {"after.abc", R"(compile="false")"}}}));
    auto before = Snapshot(p.Dir());
    RunResult r = p.Run({"p.xml"});
    auto lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 6u) << r.Out;
    EXPECT_EQ(lines[3], "Source file: " + p.Full("good.abc"));
    EXPECT_EQ(lines[4], "File is set to not compile");
    ASSERT_TRUE(lines[5].starts_with("Source file: "));
    const std::string shown = lines[5].substr(13);
    if (name.empty())
      EXPECT_TRUE(shown == p.FullDir() || shown == p.FullDir() + "/") << shown;
    else
      EXPECT_EQ(shown, p.Full(name));
    ExpectReportedFailure(p, r, "Source file not found: " + shown);
    EXPECT_EQ(r.Out.substr(0, Banner().size()), Banner());
    // The run deleted the project directory's Error.log, translated the first
    // entry (and kept its record), and touched nothing for the missing one or
    // the one after it.
    auto after = Snapshot(p.Dir());
    EXPECT_EQ(after.count("Error.log"), 0u);
    EXPECT_EQ(after["good.sql"], "good\n");
    before.erase("Error.log");
    after.erase("good.sql");
    after.erase("M4Error.log");
    after.erase("M4Trace.log");
    after.erase("p.xml.deps");
    after.erase("kxr2.state");
    EXPECT_EQ(after, before);
  }
}

TEST(Failure, FailedTranslationIsNeverCompiled) {
  struct Case {
    std::string Name;
    std::string Application; // empty: the real m4
    std::string Options;
    std::string Source;
    int ExitCode;
    std::string Complaint = {}; // a text M4Error.log holds
  };
  // The test child stands in for an m4 that wrote half a translation and
  // then failed (a full disk) or was killed.
  const std::vector<Case> cases = {
      {"missing include", "", "", "DROP TABLE t;\ninclude(`nothere.m4')\nCREATE TABLE t;\n", 1,
       "nothere.m4"},
      {"m4exit", "", "", "DROP TABLE t;\nm4exit(3)CREATE TABLE t;\n", 3},
      {"write error", TestChild(), "--out \"DROP TABLE t;\" --exit 1", "unused\n", 1},
      {"killed", TestChild(), "--out \"DROP TABLE t;\" --signal 9", "unused\n", 128 + 9},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"", "/script"}) {
      SCOPED_TRACE(c.Name + " " + mode);
      TestProject p;
      ProjectContent content{.CommandLine = ChildCommand("--record calls.txt \"#FILE_NAME#\""),
                             .Files = {{"a.abc", ""}, {"b.abc", ""}}};
      // The ".bak" vouches for the translated file, marked with the real m4.
      MarkReceived(p, content, {{"a.abc", "old\n"}});
      p.Write("a.abc", c.Source);
      p.Write("b.abc", "later\n");
      p.Write("p.xml.sql", "earlier script\n");
      if (!c.Application.empty()) {
        content.Application = c.Application;
        content.Options = {c.Options};
      }
      p.Write("p.xml", ProjectXml(content));
      std::vector<std::string> args = {"p.xml"};
      if (*mode)
        args.push_back(mode);
      RunResult r = p.Run(args);
      ExpectReportedFailure(p, r,
                            "Macro processor failed with exit code " + std::to_string(c.ExitCode) +
                                " on source file " + p.Full("a.abc") + "; see M4Error.log");
      EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc")}));
      // Nothing reached the client; the ".bak" still describes the database.
      EXPECT_FALSE(p.Exists("calls.txt"));
      EXPECT_EQ(p.Read("a.sql.bak"), "old\n");
      EXPECT_FALSE(p.Exists("a.sql.tmp"));
      EXPECT_FALSE(p.Exists("b.sql"));
      EXPECT_EQ(p.Read("p.xml.sql"), "earlier script\n");
      EXPECT_NE(p.Read("M4Error.log").find(c.Complaint), std::string::npos);
    }
  }
}

TEST(Failure, NoProcessesLeftIsAFailedStart) {
  // RLIMIT_NPROC binds only users other than root; the run is started as
  // nobody with a limit of one process, its own.
  const std::string setpriv = FindOnPath("setpriv");
  const std::string prlimit = FindOnPath("prlimit");
  if (geteuid() != 0 || setpriv.empty() || prlimit.empty())
    GTEST_SKIP() << "needs root, setpriv and prlimit to run as another user with a process limit";
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand(""), .Files = {{"a.abc", ""}}}));
  fs::permissions(p.Root(), fs::perms::all);
  fs::permissions(p.Dir(), fs::perms::all);
  fs::permissions(p.BinDir(), fs::perms::all);
  RunResult r = RunProgram(setpriv,
                           {"--reuid=65534", "--regid=65534", "--clear-groups", prlimit,
                            "--nproc=1", p.Binary().string(), "p.xml"},
                           p.Dir());
  const std::string command = "\"m4\"  -o\"M4Trace.log\" \"" + p.Full("a.abc") + "\"";
  ExpectReportedFailure(p, r,
                        "Error creating process. Error code: 11\nName: \nCommand line: " + command);
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc")}));
}

TEST(Failure, SystemFailuresNameTheFile) {
  struct Case {
    std::string Name;
    std::function<void(const TestProject&)> Setup;
    std::vector<std::string> Args;
    std::string Message; // "<dir>" for the project directory
  };
  const std::vector<Case> cases = {
      {"m4's error log is a directory",
       [](const TestProject& p) { fs::create_directory(p.Path("M4Error.log")); },
       {"p.xml"},
       "System Error.  Code: 21.\nIs a directory\nFile: <dir>/M4Error.log"},
      {"m4's error log is a directory, translations ahead",
       [](const TestProject& p) { fs::create_directory(p.Path("M4Error.log")); },
       {"p.xml", "/jobs:2"},
       "System Error.  Code: 21.\nIs a directory\nFile: <dir>/M4Error.log"},
      {"the project script cannot be written",
       [](const TestProject& p) { fs::create_symlink("/dev/full", p.Path("p.xml.sql")); },
       {"p.xml", "/script"},
       "EWriteError: Stream write error\nFile: <dir>/p.xml.sql"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"a.abc", ""}}}));
    c.Setup(p);
    RunResult r = p.Run(c.Args);
    std::string message = c.Message;
    message.replace(message.find("<dir>"), 5, p.FullDir());
    ExpectReportedFailure(p, r, message);
  }
}

TEST(Failure, TranslationInReadOnlyDirectoryNamesTheFile) {
  // Root may write any directory; the run is started as nobody.
  const std::string setpriv = FindOnPath("setpriv");
  if (geteuid() != 0 || setpriv.empty())
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  TestProject p;
  p.Write("ro/a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand(""), .Files = {{"ro/a.abc", ""}}}));
  fs::permissions(p.Root(), fs::perms::all);
  fs::permissions(p.Dir(), fs::perms::all);
  fs::permissions(p.BinDir(), fs::perms::all);
  fs::permissions(p.Path("ro"), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  RunResult r = RunProgram(
      setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", p.Binary().string(), "p.xml"},
      p.Dir());
  ExpectReportedFailure(p, r,
                        "System Error.  Code: 13.\nPermission denied\nFile: " + p.Full("ro/a.sql"));
  EXPECT_FALSE(p.Exists("ro/a.sql"));
}

TEST(Failure, ReportReachesTheErrorLogWhateverStandardErrorIs) {
  // Closed: the run must not take a file it opens for standard error and
  // write the report into it. A full device: the write fails, the log is
  // still written.
  for (const std::string stderrPath : {"", "/dev/full"}) {
    SCOPED_TRACE("standard error [" + stderrPath + "]");
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"a.abc", ""}, {"missing.abc", ""}}}));
    RunResult r = RunProgramWithStderr(stderrPath, p.Binary().string(), {"p.xml"}, p.Dir());
    EXPECT_EQ(r.ExitCode, 1);
    const std::string message = "Source file not found: " + p.Full("missing.abc");
    EXPECT_TRUE(fs::exists(p.ErrorLog()));
    if (fs::exists(p.ErrorLog())) {
      EXPECT_EQ(ReadFile(p.ErrorLog()), message);
    }
    // Every file of the project holds what the run gave it, the report
    // nowhere.
    for (const auto& [name, content] : Snapshot(p.Root(), {"bin"}))
      EXPECT_EQ(content.find("Source file not found"), std::string::npos) << name;
    EXPECT_EQ(p.Read("a.sql"), "a\n");
  }
}

// Entries whose translation would destroy a file that is not theirs, names
// a command line cannot carry, files that are not regular files and a second
// run on one project directory are refused before anything is deleted,
// copied or created.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

struct Case {
  std::string Entry;
  std::function<void(const TestProject&)> Setup;
};

// Runs the single entry in plain, build and script mode and checks each time
// that the run stops with message right after the entry's progress line and
// that no file outside bin/ changed.
void ExpectRefused(const Case& c, const std::string& message) {
  for (const char* mode : {"", "/build", "/script"}) {
    SCOPED_TRACE(c.Entry + " " + mode);
    TestProject p;
    c.Setup(p);
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{c.Entry, ""}}}));
    auto before = Snapshot(p.Root(), {"bin"});
    std::vector<std::string> args = {"p.xml"};
    if (*mode)
      args.push_back(mode);
    RunResult r = p.Run(args);
    const std::string source = fs::path(p.Full(c.Entry)).lexically_normal().string();
    const std::string text = message + source;
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + source}));
    EXPECT_EQ(r.Err, text + "\r\n");
    EXPECT_EQ(ReadFile(p.ErrorLog()), text);
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
}

} // namespace

TEST(Safety, RefusesSourceThatIsItsOwnTranslation) {
  const std::vector<Case> cases = {
      {"views.sql", [](const TestProject& p) { p.Write("views.sql", "create view v;\n"); }},
      {"sub/../views.sql", [](const TestProject& p) { p.Write("views.sql", "create view v;\n"); }},
      {"linked.abc",
       [](const TestProject& p) {
         p.Write("linked.abc", "linked\n");
         fs::create_symlink("linked.abc", p.Path("linked.sql"));
       }},
      {"hard.abc",
       [](const TestProject& p) {
         p.Write("hard.abc", "hard\n");
         fs::create_hard_link(p.Path("hard.abc"), p.Path("hard.sql"));
       }},
  };
  for (const auto& c : cases)
    ExpectRefused(c, "Source file would be overwritten by its translation: ");
}

TEST(Safety, RefusesSourceNameTooShortToTranslateBesideIt) {
  // Each decoy is the file the translation would otherwise have replaced.
  const std::vector<Case> cases = {
      {"ab",
       [](const TestProject& p) {
         p.Write("ab", "ab\n");
         WriteFile(p.Root() / "projsql", "decoy\n");
       }},
      {"x",
       [](const TestProject& p) {
         p.Write("x", "x\n");
         WriteFile(p.Root() / "prosql", "decoy\n");
       }},
      {"sub/ab",
       [](const TestProject& p) {
         p.Write("sub/ab", "ab\n");
         p.Write("subsql", "decoy\n");
       }},
  };
  for (const auto& c : cases)
    ExpectRefused(c, "Source file name too short to translate beside it: ");
}

namespace {

// A refusal of the project as a whole: nothing but the banner on standard
// output, and not a file below the test root changed, the project
// directory's own Error.log included.
void ExpectProjectRefused(const TestProject& p, const std::vector<std::string>& args,
                          const std::string& message) {
  p.Write("Error.log", "stale project log");
  auto before = Snapshot(p.Root(), {"bin"});
  RunResult r = p.Run(args);
  EXPECT_EQ(r.Out, Banner());
  ExpectReportedFailure(p, r, message);
  EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
}

} // namespace

TEST(Safety, RefusesEntriesThatWouldDestroyEachOther) {
  struct Clash {
    std::string Name;
    std::vector<SourceEntry> Entries;
    std::vector<std::string> Files;
    // The message, with "<dir>" for the project directory.
    std::string Message;
  };
  const std::vector<Clash> cases = {
      {"translation is a later source",
       {{"orders.mql", R"(compile="false")"}, {"orders.sql", ""}},
       {"orders.mql", "orders.sql"},
       "Source file <dir>/orders.sql would be overwritten while source file <dir>/orders.mql is "
       "processed"},
      {".bak companion is an earlier source",
       {{"x.sql.bak", ""}, {"x.abc", ""}},
       {"x.sql.bak", "x.abc"},
       "Source file <dir>/x.sql.bak would be overwritten while source file <dir>/x.abc is "
       "processed"},
      {".tmp companion named another way",
       {{"sub/v.abc", ""}, {"sub/../sub/./v.sql.tmp", ""}},
       {"sub/v.abc", "sub/v.sql.tmp"},
       "Source file <dir>/sub/v.sql.tmp would be overwritten while source file <dir>/sub/v.abc "
       "is processed"},
      {"one translated file for two sources",
       {{"a.mql", ""}, {"b.abc", ""}, {"a.xql", ""}},
       {"a.mql", "b.abc", "a.xql"},
       "Source files <dir>/a.mql and <dir>/a.xql would have the same translated file: "
       "<dir>/a.sql"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"/build", "/script"}) {
      SCOPED_TRACE(c.Name + " " + mode);
      TestProject p;
      for (const auto& file : c.Files)
        p.Write(file, "-- " + file + "\n");
      p.Write("p.xml",
              ProjectXml({.CommandLine = ChildCommand("--record calls.txt"), .Files = c.Entries}));
      std::string message = c.Message;
      for (auto at = message.find("<dir>"); at != std::string::npos; at = message.find("<dir>"))
        message.replace(at, 5, p.FullDir());
      ExpectProjectRefused(p, {"p.xml", mode}, message);
    }
  }
}

TEST(Safety, SameSourceListedTwiceIsProcessedTwice) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                               .Files = {{"a.abc", ""}, {"./sub/../a.abc", ""}}}));
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK",
                               "Source file: " + p.Full("a.abc"), "Processed OK"}));
  EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), 2u);
}

TEST(Safety, RefusesNamesWithDoubleQuotes) {
  {
    SCOPED_TRACE("source");
    TestProject p;
    p.Write("dq\"x.mql", "quoted\n");
    p.Write("dqx.mql", "DROP TABLE decoy;\n"); // what m4 would have read
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"dqx.mql", ""}, {"dq\"x.mql", ""}}}));
    ExpectProjectRefused(p, {"p.xml"},
                         "Name holds a double quote, which a command line cannot pass on: " +
                             p.Full("dq\"x.mql"));
  }
  {
    SCOPED_TRACE("include directory");
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.Includes = {"lib", "in\"c"}, .Files = {{"a.abc", ""}}}));
    ExpectProjectRefused(p, {"p.xml"},
                         "Name holds a double quote, which a command line cannot pass on: " +
                             p.Full("in\"c"));
  }
  {
    SCOPED_TRACE("project directory");
    TestProject p;
    p.Write("q\"d/a.abc", "a\n");
    p.Write("q\"d/p.xml", ProjectXml({.Files = {{"a.abc", ""}}}));
    ExpectProjectRefused(p, {"q\"d/p.xml"},
                         "Name holds a double quote, which a command line cannot pass on: " +
                             p.Full("q\"d/"));
  }
}

TEST(Safety, MissingSourceTouchesNothing) {
  // The translated files of the short names lie outside the project
  // directory: "ab" gives <root>/projsql, an empty entry <root>/prsql.
  for (const std::string name : {"ab", ""}) {
    SCOPED_TRACE("entry [" + name + "]");
    TestProject p;
    for (const char* decoy : {"projsql", "projsql.tmp", "projsql.bak", "prsql", "prsql.tmp"})
      WriteFile(p.Root() / decoy, std::string("decoy ") + decoy + "\n");
    p.Write("p.xml",
            ProjectXml({.CommandLine = ChildCommand("--record calls.txt"), .Files = {{name, ""}}}));
    auto before = Snapshot(p.Root(), {"bin"});
    RunResult r = p.Run({"p.xml"});
    const std::string shown = name.empty() ? p.FullDir() + "/" : p.Full(name);
    ExpectReportedFailure(p, r, "Source file not found: " + shown);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + shown}));
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
}

TEST(Safety, SpecialFilesAreRefusedWithoutBlocking) {
  struct Case {
    std::string Fifo; // made a FIFO; the other files are regular
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"p.xml", "Project file is not a regular file: p.xml"},
      {"a.abc", "Source file is not a regular file: <dir>/a.abc"},
      {"a.sql", "Translated file or companion is not a regular file: <dir>/a.sql"},
      {"a.sql.bak", "Translated file or companion is not a regular file: <dir>/a.sql.bak"},
      {"a.sql.tmp", "Translated file or companion is not a regular file: <dir>/a.sql.tmp"},
  };
  const std::string timeout = FindOnPath("timeout");
  ASSERT_FALSE(timeout.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fifo);
    TestProject p;
    if (c.Fifo != "a.abc")
      p.Write("a.abc", "a\n");
    if (c.Fifo != "p.xml")
      p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                   .Files = {{"a.abc", ""}}}));
    ASSERT_EQ(mkfifo(p.Path(c.Fifo).c_str(), 0644), 0);
    // A blocked run is ended after 30 s and then fails with exit code 124.
    RunResult r = RunProgram(timeout, {"30", p.Binary().string(), "p.xml", "/build"}, p.Dir());
    std::string message = c.Message;
    if (auto at = message.find("<dir>"); at != std::string::npos)
      message.replace(at, 5, p.FullDir());
    ExpectReportedFailure(p, r, message);
    EXPECT_TRUE(fs::is_fifo(p.Path(c.Fifo)));
    EXPECT_FALSE(p.Exists("calls.txt"));
  }
}

TEST(Safety, OneRunPerProjectDirectoryAtATime) {
  TestProject p;
  p.Write("a.abc", "a\n");
  // The first run's client records that it started, then waits for "go".
  p.Write("first.xml",
          ProjectXml({.CommandLine = ChildCommand("--record started.txt --wait-for go"),
                      .Files = {{"a.abc", ""}}}));
  p.Write("second.xml", ProjectXml({.CommandLine = ChildCommand("--record second.txt"),
                                    .Files = {{"a.abc", ""}}}));
  auto first = std::async(std::launch::async, [&] { return p.Run({"first.xml"}); });
  // Its whole record (five lines), not just the file: the snapshot below
  // must not catch the record half written.
  ASSERT_EQ(WaitForLines(p.Path("started.txt"), 5).size(), 5u);

  // The second run, on another project file in the same directory, is
  // refused at once and touches nothing; the first one's files stay as they
  // are while its client runs.
  auto before = Snapshot(p.Root(), {"bin"});
  RunResult second = p.Run({"second.xml"});
  EXPECT_EQ(second.Out, Banner());
  ExpectReportedFailure(
      p, second,
      "Project directory is in use by another run or cannot be locked: " + p.FullDir() + "/");
  EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  EXPECT_FALSE(p.Exists("second.txt"));

  p.Write("go", "");
  RunResult r = first.get();
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK"}));

  // The lock went with the first run.
  RunResult third = p.Run({"second.xml"});
  EXPECT_EQ(third.ExitCode, 0) << third.Err;
  EXPECT_EQ(RecordedCalls(p.Path("second.txt")).size(), 1u);
}

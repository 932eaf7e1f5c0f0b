// Translation records on Windows (under wine in CI): with the file identity
// and change time of the platform, an unchanged source is not handed to m4
// again, and every change that reaches what m4 reads or looks for makes it
// run. m4 is played by the cross-built stand-in, which reports what it
// reads as GNU m4 does and counts its starts.
#include "E2ESupportWin32.h"

#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class Records {
public:
  Records() {
    p_.Write("p.xml", ProjectXml({.Application = M4,
                                  .CommandLine = ChildCommand("--record calls.txt"),
                                  .Includes = {"inc1", "inc2"},
                                  .Files = {{"a.mql"}, {"b.mql"}}}));
    p_.Write("a.mql", "A\ninclude(h.m4)\n");
    p_.Write("b.mql", "B\n");
    p_.Write("inc2/h.m4", "from inc2\n");
    fs::create_directories(p_.Path("inc1"));
  }

  // Runs kxr2; returns how many times m4 was started.
  std::size_t Run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = p_.Run(args, {{"KXR2_M4STUB_REPORTS", Counter()}});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const std::size_t now = fs::exists(Counter()) ? ReadFile(Counter()).size() : 0;
    const std::size_t started = now - starts_;
    starts_ = now;
    return started;
  }

  TestProject& P() { return p_; }

private:
  std::string Counter() const { return (p_.Root() / "m4starts").string(); }

  TestProject p_;
  std::size_t starts_ = 0;
};

TEST(RecordsWindows, UnchangedSourcesAreNotTranslatedAgain) {
  Records r;
  // The first run asks for m4's version and its starting state, and
  // translates both sources.
  EXPECT_EQ(r.Run(), 4u);
  EXPECT_EQ(r.P().Read("a.sql"), "A\nfrom inc2\n");
  EXPECT_EQ(r.Run(), 0u);

  // A kept translation leaves the logs as m4 would: the error log empty,
  // the trace file made when it is missing.
  r.P().Write("M4Error.log", "old complaint\n");
  fs::remove(r.P().Path("M4Trace.log"));
  EXPECT_EQ(r.Run(), 0u);
  EXPECT_EQ(r.P().Read("M4Error.log"), "");
  EXPECT_TRUE(r.P().Exists("M4Trace.log"));

  // An include changed: only its source runs.
  r.P().Write("inc2/h.m4", "changed\n");
  EXPECT_EQ(r.Run(), 1u);
  EXPECT_EQ(r.P().Read("a.sql"), "A\nchanged\n");

  // A file created in an earlier search directory shadows the include.
  r.P().Write("inc1/h.m4", "from inc1\n");
  EXPECT_EQ(r.Run(), 1u);
  EXPECT_EQ(r.P().Read("a.sql"), "A\nfrom inc1\n");

  // Same size, same modification time, other bytes: the change time and
  // the content tell.
  const auto time = fs::last_write_time(r.P().Path("b.mql"));
  r.P().Write("b.mql", "C\n");
  fs::last_write_time(r.P().Path("b.mql"), time);
  EXPECT_EQ(r.Run(), 1u);
  EXPECT_EQ(r.P().Read("b.sql"), "C\n");

  // A translated file deleted by hand is made again.
  fs::remove(r.P().Path("b.sql"));
  EXPECT_EQ(r.Run(), 1u);
  EXPECT_EQ(r.P().Read("b.sql"), "C\n");

  // "/nocache" and "/build" start m4 for every source; the translated
  // files they made are new files, which the records do not vouch for.
  EXPECT_EQ(r.Run({"/nocache"}), 2u);
  EXPECT_EQ(r.Run({"/build"}), 2u);
  EXPECT_EQ(r.Run({"/jobs:2"}), 2u);
  EXPECT_EQ(r.Run({"/jobs:2"}), 0u);
  EXPECT_EQ(r.P().Read("a.sql"), "A\nfrom inc1\n");
  EXPECT_TRUE(r.P().Exists("p.xml.deps"));
}

// An m4 named through a batch file that reads a file of its own: the records
// would know the batch file, never what it reads. Records are kept only for
// GNU m4 itself, so it runs for every source in every run, and no version
// question is asked of it.
TEST(RecordsWindows, ABatchFileRunsEveryTime) {
  Records r;
  r.P().Write("m4w.cmd", "@set /p SCHEMA=<schema.txt\r\n@\"" + M4 + "\" -DSCHEMA=%SCHEMA% %*\r\n");
  r.P().Write("schema.txt", "public\r\n");
  r.P().Write("t.mql", "create table SCHEMA.t (x int);\r\n");
  r.P().Write("p.xml", ProjectXml({.Application = r.P().Full("m4w.cmd"),
                                   .CommandLine = ChildCommand("--record calls.txt"),
                                   .Files = {{"t.mql"}}}));
  for (int run = 1; run <= 3; ++run)
    EXPECT_EQ(r.Run(), 1u) << "run " << run;
  EXPECT_EQ(r.P().Read("t.sql"), "create table public.t (x int);\r\n");
  r.P().Write("schema.txt", "audit\r\n");
  EXPECT_EQ(r.Run(), 1u);
  EXPECT_EQ(r.P().Read("t.sql"), "create table audit.t (x int);\r\n");
}

} // namespace

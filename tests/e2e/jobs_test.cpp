// "/jobs:N": translations run ahead in parallel, yet every run leaves the
// same files and prints the same lines as a run that translates one entry
// after the other; failures leave later entries untouched and no private
// file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "E2EScenario.h"
#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const std::string kClient = RecordingClient();

// Eight entries of every kind: an include, m4 complaints on standard error,
// trace output, a subdirectory, the debug macro, flags off, a source listed
// twice, and one translation larger than a copy block.
Files MixedProject() {
  std::vector<SourceEntry> entries = {
      {"a.mql"},
      {"b.mql", R"(compile="false")"},
      {"c.mql", R"(script="0")"},
      {"sub/d.mql"},
      {"e.mql"},
      {"a.mql"},
      {"big.mql"},
      {"f.mql", R"(compile="0" script="false")"},
  };
  return {
      {"p.xml",
       ProjectXml(
           {.Options = {"-P"}, .CommandLine = kClient, .Includes = {"include"}, .Files = entries})},
      {"include/common.m4", "m4_define(`NEW_TABLE', `CREATE TABLE $1 (id INTEGER);')m4_dnl\n"},
      {"a.mql", "m4_include(`common.m4')NEW_TABLE(a)\nm4_errprint(`a complains\n')m4_dnl\n"},
      {"b.mql", "-- b is documentation\n"},
      {"c.mql", "m4_define(`C', `c body')m4_traceon(`C')C\nm4_errprint(`c complains\n')m4_dnl\n"},
      {"sub/d.mql", "m4_include(`common.m4')m4_ifdef(`KXR_DEBUG', `NEW_TABLE(debug_d)', "
                    "`NEW_TABLE(d)')\n"},
      {"e.mql", "-- e, first version\n"},
      {"big.mql", std::string(300000, 'x') + "\n"},
      {"f.mql", "-- f\n"},
      // An earlier state: translations, companions and the m4 log of an
      // older build.
      {"a.sql", "old a\n"},
      {"M4Error.log", "older complaints\n"},
      {"c.sql.bak", "old c\n"},
      {"e.sql", "old e\n"},
      {"e.sql.bak", "older e\n"},
  };
}

TEST(Jobs, SameFilesAndConsoleOutputAsOneAtATime) {
  TestProject p;
  const std::vector<Step> steps = MixedSteps("\n");
  const Outcome sequential = RunScenario(p, MixedProject(), steps, {});
  for (const auto& r : sequential.Runs)
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The scenario shows what it should: m4 wrote errors and a trace, and the
  // client ran on the console.
  ASSERT_NE(sequential.Project.at("M4Trace.log"), "");
  ASSERT_NE(sequential.Runs[0].Out.find("[" + p.Full("sub/d.sql") + "]Processed OK"),
            std::string::npos);

  for (const std::string jobs : {"/jobs:1", "/jobs:2", "/JOBS:3", "/jobs:64", "/jobs"}) {
    SCOPED_TRACE(jobs);
    ExpectSameOutcome(sequential, RunScenario(p, MixedProject(), steps, {jobs}));
  }
}

TEST(Jobs, FailureInTheMiddleLeavesLaterEntriesUntouchedAndNoPrivateFile) {
  const std::string m4Failed = "Macro processor failed with exit code 2 on source file ";
  const std::vector<MiddleFailure> cases = {
      {"m4 fails", "s3.mql", "half\nm4_m4exit(2)", {}, m4Failed},
      {"m4 fails in script mode", "s3.mql", "half\nm4_m4exit(2)", {"/script"}, m4Failed},
      {"client fails",
       "s3.mql",
       "BOOM\n",
       {},
       "Error translating SQL\nClient exit code: 1\nFile: "},
      {"source missing", "s3.mql", "", {"/script"}, "Source file not found: "},
      {"source is its own translation", "s3.sql", "", {}, "Source file would be overwritten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    const Files files =
        SixEntries(c.Third, c.ThirdContent, "\n", [](const std::vector<SourceEntry>& entries) {
          return ProjectXml({.Options = {"-P"}, .CommandLine = kClient, .Files = entries});
        });

    const Outcome sequential = RunScenario(p, files, {{{}, c.Args}}, {});
    ASSERT_EQ(sequential.Runs[0].ExitCode, 1);
    EXPECT_EQ(sequential.Runs[0].Err.rfind(c.Message, 0), 0u) << sequential.Runs[0].Err;
    for (const std::string jobs : {"/jobs:2", "/jobs:6"}) {
      SCOPED_TRACE(jobs);
      const Outcome parallel = RunScenario(p, files, {{{}, c.Args}}, {jobs});
      ExpectSameOutcome(sequential, parallel);
      ExpectLaterEntriesUntouched(parallel, "\n");
    }
  }
}

TEST(Jobs, MacroProcessorThatCannotBeStarted) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("b.abc", "b\n");
  p.Write("b.sql", "old b\n");
  p.Write("p.xml", ProjectXml({.Application = "kxr2-no-such-m4",
                               .CommandLine = kClient,
                               .Files = {{"a.abc"}, {"b.abc"}}}));
  RunResult r = p.Run({"p.xml", "/jobs:2"});
  // The command line in the message is the one a run without /jobs shows,
  // naming M4Trace.log, not the private trace file m4 was given.
  ExpectReportedFailure(p, r,
                        "Error creating process. Error code: 2\nName: \nCommand line: "
                        "\"kxr2-no-such-m4\"  -o\"M4Trace.log\" \"" +
                            p.Full("a.abc") + "\"");
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc")}));
  // As when one runs at a time: the translated file and M4Error.log made
  // anew, empty; the later entry untouched; nothing private left.
  EXPECT_EQ(p.Read("a.sql"), "");
  EXPECT_EQ(p.Read("M4Error.log"), "");
  EXPECT_FALSE(p.Exists("M4Trace.log"));
  EXPECT_EQ(p.Read("b.sql"), "old b\n");
  EXPECT_EQ(PrivateLeftovers(Snapshot(p.Dir())), std::vector<std::string>{});
}

// m4 that fails in a translation ahead: M4Error.log, which the message
// names, holds what this m4 said (nothing when it was killed), not what an
// earlier run's m4 said of another source.
TEST(Jobs, FailingM4LeavesItsOwnErrorLog) {
  struct Case {
    std::string Source;
    int ExitCode;
    std::string Said;
  };
  for (const Case& c : std::vector<Case>{{"errprint(`b: no such table\n')m4exit(3)", 3,
                                          "b: no such table\n"},
                                         {"syscmd(`kill -9 $PPID')", 137, ""}}) {
    SCOPED_TRACE(c.Source);
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("b.abc", "errprint(`b: stale\n')m4exit(1)");
    p.Write("p.xml", ProjectXml({.CommandLine = kClient, .Files = {{"a.abc"}, {"b.abc"}}}));
    ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 1);
    ASSERT_EQ(p.Read("M4Error.log"), "b: stale\n");
    p.Write("b.abc", c.Source);
    const RunResult r = p.Run({"p.xml", "/jobs:2"});
    ExpectReportedFailure(p, r,
                          "Macro processor failed with exit code " + std::to_string(c.ExitCode) +
                              " on source file " + p.Full("b.abc") + "; see M4Error.log");
    EXPECT_EQ(p.Read("M4Error.log"), c.Said);
  }
}

TEST(Jobs, TraceShowsEachCommandLineAtItsPlace) {
  TestProject p;
  Files files = {
      {"p.xml", ProjectXml({.CommandLine = kClient, .Files = {{"a.abc"}, {"b.abc"}, {"c.abc"}}})},
      {"a.abc", "a\n"},
      {"b.abc", "b\n"},
      {"c.abc", "c\n"}};
  const Outcome sequential = RunScenario(p, files, {{{}, {"/trace"}}}, {});
  const Outcome parallel = RunScenario(p, files, {{{}, {"/trace"}}}, {"/jobs:2"});
  ASSERT_EQ(parallel.Runs[0].ExitCode, 0) << parallel.Runs[0].Err;

  // Apart from the echo of the switches, only the trace file differs: the
  // private one of each entry, numbered in project order.
  std::vector<std::string> lines = Lines(parallel.Runs[0].Out);
  std::vector<std::string> expected = Lines(sequential.Runs[0].Out);
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[3], "CmdLine=" + p.Binary().string() + " p.xml /trace /jobs:2");
  EXPECT_EQ(lines[8], "Jobs=2");
  lines.erase(lines.begin() + 8);
  lines[3] = expected[3];
  int number = 0;
  const std::regex privateTrace("-o\"" + p.FullDir() +
                                "/\\.kxr2-jobs-[A-Za-z0-9]{6}/([0-9]+)\\.trace\"");
  for (std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, privateTrace)) {
      EXPECT_EQ(m[1].str(), std::to_string(++number));
      line = m.prefix().str() + "-o\"M4Trace.log\"" + m.suffix().str();
    }
  }
  EXPECT_EQ(number, 3);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(parallel.Project, sequential.Project);
}

TEST(Jobs, LogsBehindLinksAreWrittenThrough) {
  // M4Error.log and M4Trace.log kept elsewhere through symbolic links: m4
  // writes through them, and so does a parallel run.
  TestProject p;
  Files files = {
      {"p.xml",
       ProjectXml({.Options = {"-P"}, .CommandLine = kClient, .Files = {{"a.abc"}, {"b.abc"}}})},
      {"a.abc", "m4_errprint(`a complains\n')m4_traceon(`m4_len')m4_len(`a')\n"},
      {"b.abc", "m4_errprint(`b complains\n')b\n"},
      {"logs/m4err.txt", "old errors\n"},
      {"logs/m4trace.txt", "old trace\n"}};
  auto run = [&](const std::vector<std::string>& extra) {
    LayDown(p, files);
    fs::create_symlink("logs/m4err.txt", p.Path("M4Error.log"));
    fs::create_symlink("logs/m4trace.txt", p.Path("M4Trace.log"));
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = p.Run(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The records name the files' identities, which differ between the runs.
    return Snapshot(p.Dir(), {"p.xml.deps", "kxr2.state"});
  };
  const Files sequential = run({});
  ASSERT_EQ(sequential.at("M4Error.log"), "link:logs/m4err.txt");
  ASSERT_EQ(sequential.at("logs/m4err.txt"), "b complains\n");
  ASSERT_NE(sequential.at("logs/m4trace.txt"), "old trace\n");
  EXPECT_EQ(run({"/jobs:2"}), sequential);
}

TEST(Jobs, SourceWrittenByAnEarlierCompileIsTranslatedAtItsTurn) {
  // The first entry's client writes the second entry's source: missing
  // when the translations ahead start, there when its turn comes.
  TestProject p;
  Files files = {{"p.xml", ProjectXml({.CommandLine = ChildCommand("--record gen.abc"),
                                       .Files = {{"a.abc"}, {"gen.abc", R"(compile="0")"}}})},
                 {"a.abc", "a\n"}};
  const Outcome sequential = RunScenario(p, files, {{{}, {}}}, {});
  ASSERT_EQ(sequential.Runs[0].ExitCode, 0) << sequential.Runs[0].Err;
  ASSERT_EQ(sequential.Project.at("gen.sql"), "--record\ngen.abc\n--\n");
  ExpectSameOutcome(sequential, RunScenario(p, files, {{{}, {}}}, {"/jobs:2"}));
}

// The first entry's client writes a file that the second source includes
// from the include directory (the sources lie in a directory of their own,
// so that m4 finds no translated file of that name first), as a client's
// ".output inc/a.sql" would: with /jobs the second
// translation, started ahead, read the include (or missed it) before that
// compile, and its turn must see that and translate again, so that every
// run ends as the run without /jobs does, with records, without them and
// when rebuilding. Also with the include directory on a clock of whole
// seconds, on which the client's write in the second the run started
// shows a time before the start.
TEST(Jobs, AFileAnEarlierClientWritesIsReadAsItsTurnFindsIt) {
  TestProject p;
  const std::string client = ChildCommand("--record calls.txt --copy-to inc \"#FILE_NAME#\"");
  Files files = {
      {"p.xml", ProjectXml({.Options = {"-P"},
                            .CommandLine = client,
                            .Includes = {"inc"},
                            .Files = {{"src/a.mql"}, {"src/b.mql"}}})},
      {"src/a.mql", "A1\n"},
      {"src/b.mql", "m4_include(`a.sql')B\n"},
      {"inc/a.sql", "A0\n"},
  };
  const std::vector<Step> steps = {{{}, {}},
                                   {{{"src/a.mql", "A2\n"}}, {}},
                                   {{}, {}},
                                   {{{"src/a.mql", "A3\n"}}, {"/build"}},
                                   {{{"src/a.mql", "A4\n"}}, {"/nocache"}},
                                   {{}, {}}};
  Files fresh = files;
  fresh.erase("inc/a.sql");
  fresh["inc/other.m4"] = "";
  const std::string inc = (fs::canonical(p.Dir()) / "inc").string();
  for (const bool coarse : {false, true}) {
    for (const Files& start : {files, fresh}) {
      SCOPED_TRACE(std::string(coarse ? "whole seconds" : "nanoseconds") +
                   (start.count("inc/a.sql") ? ", include there before" : ", include new"));
      if (coarse) {
        setenv("LD_PRELOAD", KXR2_COARSE_CLOCK, 1);
        setenv("KXR2_COARSE_DIRS", inc.c_str(), 1);
      }
      const Outcome sequential = RunScenario(p, start, steps, {});
      const Outcome parallel = RunScenario(p, start, steps, {"/jobs:2"});
      unsetenv("LD_PRELOAD");
      unsetenv("KXR2_COARSE_DIRS");
      for (const RunResult& r : sequential.Runs)
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(sequential.Project.at("src/b.sql"), "A4\nB\n");
      ExpectSameOutcome(sequential, parallel);
    }
  }
}

// The same on a real file system that keeps whole seconds: an ext4 image
// with 128-byte inodes, mounted for the include directory. Needs root and
// loop devices; skipped where it cannot be mounted.
class WholeSecondDisk {
public:
  explicit WholeSecondDisk(const fs::path& at) : at_(at) {
    const std::string mkfs = Tool("mkfs.ext4"), mount = Tool("mount");
    if (geteuid() != 0 || mkfs.empty() || mount.empty())
      return;
    const fs::path image = at.string() + ".img";
    WriteFile(image, "");
    fs::resize_file(image, 8 << 20);
    fs::create_directories(at);
    if (RunProgram(mkfs, {"-q", "-F", "-I", "128", image.string()}, at.parent_path()).ExitCode != 0 ||
        RunProgram(mount, {"-o", "loop", image.string(), at.string()}, at.parent_path()).ExitCode != 0)
      return;
    mounted_ = true;
    WriteFile(at / "probe", "x");
    struct stat st {};
    wholeSeconds_ = ::stat((at / "probe").c_str(), &st) == 0 && st.st_mtim.tv_nsec == 0 &&
                    st.st_ctim.tv_nsec == 0;
    fs::remove(at / "probe");
  }
  ~WholeSecondDisk() {
    if (mounted_)
      RunProgram(Tool("umount"), {at_.string()}, at_.parent_path());
  }
  WholeSecondDisk(const WholeSecondDisk&) = delete;
  WholeSecondDisk& operator=(const WholeSecondDisk&) = delete;

  bool Usable() const { return mounted_ && wholeSeconds_; }

private:
  static std::string Tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
      if (access((std::string(dir) + name).c_str(), X_OK) == 0)
        return std::string(dir) + name;
    return FindOnPath(name);
  }

  const fs::path at_;
  bool mounted_ = false;
  bool wholeSeconds_ = false;
};

TEST(Jobs, AFileAnEarlierClientWritesOnADiskOfWholeSeconds) {
  TestProject p;
  const fs::path inc = p.Root() / "coarse";
  WholeSecondDisk disk(inc);
  if (!disk.Usable())
    GTEST_SKIP() << "no file system of whole seconds can be mounted here";
  const std::string client =
      ChildCommand("--record calls.txt --copy-to \"" + inc.string() + "\" \"#FILE_NAME#\"");
  const Files files = {
      {"p.xml", ProjectXml({.Options = {"-P"},
                            .CommandLine = client,
                            .Includes = {inc.string()},
                            .Files = {{"src/a.mql"}, {"src/b.mql"}}})},
      {"src/a.mql", "A1\n"},
      {"src/b.mql", "m4_include(`a.sql')B\n"},
  };
  // The last run compiles an edit of both: the first one's client writes
  // what the second translation must read, and the second runs ahead.
  const std::vector<Step> steps = {
      {{}, {}},
      {{{"src/a.mql", "A2\n"}}, {}},
      {{}, {}},
      {{{"src/a.mql", "A3\n"}, {"src/b.mql", "m4_include(`a.sql')B2\n"}}, {}}};
  auto scenario = [&](const std::vector<std::string>& extra) {
    for (const auto& item : fs::directory_iterator(inc))
      if (item.path().filename() != "lost+found")
        fs::remove_all(item.path());
    WriteFile(inc / "a.sql", "A0\n");
    Outcome outcome = RunScenario(p, files, steps, extra);
    outcome.Project["coarse/a.sql"] = ReadFile(inc / "a.sql");
    return outcome;
  };
  const Outcome sequential = scenario({});
  for (const RunResult& r : sequential.Runs)
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(sequential.Project.at("src/b.sql"), "A3\nB2\n");
  ExpectSameOutcome(sequential, scenario({"/jobs:2"}));
}

TEST(Jobs, DryRunLeavesLeftoversForTheNextRun) {
  const std::vector<std::vector<std::string>> dryArgs = {{"/dry"}, {"/dry", "/jobs:2"}};
  for (const std::vector<std::string>& dry : dryArgs) {
    SCOPED_TRACE(dry.size());
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.CommandLine = kClient, .Files = {{"a.abc"}, {"a.abc"}}}));
    p.Write(".kxr2-jobs-Ab12Cd/1.out", "partial");
    const Files before = Snapshot(p.Dir());
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), dry.begin(), dry.end());
    RunResult r = p.Run(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Snapshot(p.Dir()), before);
    EXPECT_EQ(p.Read(".kxr2-jobs-Ab12Cd/1.out"), "partial");
    // A run that is not dry clears it away.
    r = p.Run({"p.xml", "/jobs:2"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_FALSE(p.Exists(".kxr2-jobs-Ab12Cd"));
    EXPECT_EQ(PrivateLeftovers(Snapshot(p.Dir())), std::vector<std::string>{});
  }
}

TEST(Jobs, BadValuesAreRefusedBeforeAnythingIsTouched) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("a.sql", "old\n");
  p.Write("Error.log", "an earlier one\n");
  p.Write("p.xml", ProjectXml({.CommandLine = kClient, .Files = {{"a.abc"}}}));
  const Files before = Snapshot(p.Dir());
  for (const std::string bad : {"/jobs:0", "/jobs:-2", "/jobs:two", "/jobs:", "/Jobs:1000"}) {
    SCOPED_TRACE(bad);
    RunResult r = p.Run({"p.xml", bad});
    ExpectReportedFailure(p, r,
                          "Invalid switch " + bad +
                              ": the number of jobs must be a whole number from 1 to 256");
    EXPECT_EQ(r.Out, Banner());
    EXPECT_EQ(Snapshot(p.Dir()), before);
  }
}

TEST(Jobs, PrivateDirectoriesNeverOutliveTheRun) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = kClient, .Files = {{"a.abc"}, {"a.abc"}}}));
  // What a killed run leaves behind is removed; other names are kept.
  p.Write(".kxr2-jobs-Ab12Cd/1.out", "partial");
  p.Write(".kxr2-jobs-mine/notes", "kept");
  p.Write(".kxr2-jobs-Ab12Cd7/notes", "kept");
  RunResult r = p.Run({"p.xml", "/jobs:2"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_FALSE(p.Exists(".kxr2-jobs-Ab12Cd"));
  EXPECT_EQ(p.Read(".kxr2-jobs-mine/notes"), "kept");
  EXPECT_EQ(p.Read(".kxr2-jobs-Ab12Cd7/notes"), "kept");
  EXPECT_EQ(PrivateLeftovers(Snapshot(p.Dir(), {".kxr2-jobs-mine", ".kxr2-jobs-Ab12Cd7"})),
            std::vector<std::string>{});

  // Sources in those names are refused before anything is touched.
  for (const std::string source : {".kxr2-jobs-mine/x.abc", ".kxr2-jobs-y.abc"}) {
    SCOPED_TRACE(source);
    p.Write(source, "x\n");
    p.Write("p.xml", ProjectXml({.CommandLine = kClient, .Files = {{"a.abc"}, {source}}}));
    const Files before = Snapshot(p.Dir());
    r = p.Run({"p.xml", "/jobs:2"});
    ExpectReportedFailure(p, r,
                          "Names beginning with .kxr2-jobs- in the project directory are kept "
                          "for /jobs: " +
                              p.Full(source));
    EXPECT_EQ(Snapshot(p.Dir()), before);
    // Without /jobs they are sources like any other.
    EXPECT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  }
}

} // namespace

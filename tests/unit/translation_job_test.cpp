// One entry's m4 work against a runner that plays m4 in-process: whether a
// translation is kept, the reporting run of a miss, the rerun after a
// stopped report, failures, and what the records keep across runs. Every
// case runs through both kinds of translations, which must not differ.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSupport.h"
#include "common/KXRExceptions.h"
#include "files/EntryPaths.h"
#include "translate/ParallelTranslations.h"
#include "translate/SequentialTranslations.h"
#include "process/ChildRunner.h"
#include "process/CommandSplit.h"
#include "process/Interrupt.h"
#include "util/FileFacts.h"
#include "util/Paths.h"

// Reuse values by their word in failure messages.
void PrintTo(TReuse reuse, std::ostream* os) {
  *os << ReuseText(reuse);
}

namespace {

using namespace unit;

// How the fake m4 behaves at one start.
struct FakeM4 {
  bool Starts = true;
  std::uint32_t Exit = 0;
  std::string Out = "select 1;\n";
  std::string Err;
  // A reporting run writes a report that stops it (a replaced builtin
  // called) instead of a clean one.
  bool ReportStops = false;
  // The run is interrupted while it is waited for.
  bool Interrupted = false;
  // A file the run reports read besides the source, and deletes once it
  // has (another program deleting it while m4 runs).
  std::string Reads;
  bool DeletesRead = false;

  FakeM4 NotStarting() const {
    return With([](FakeM4& m) { m.Starts = false; });
  }
  FakeM4 Exiting(std::uint32_t code) const {
    return With([&](FakeM4& m) { m.Exit = code; });
  }
  FakeM4 Writing(const std::string& out) const {
    return With([&](FakeM4& m) { m.Out = out; });
  }
  FakeM4 Warning(const std::string& err) const {
    return With([&](FakeM4& m) { m.Err = err; });
  }
  FakeM4 Stopping() const {
    return With([](FakeM4& m) { m.ReportStops = true; });
  }
  FakeM4 Interrupting() const {
    return With([](FakeM4& m) { m.Interrupted = true; });
  }
  FakeM4 ReadingThenDeleting(const std::string& file) const {
    return With([&](FakeM4& m) {
      m.Reads = file;
      m.DeletesRead = true;
    });
  }

private:
  template <typename F> FakeM4 With(F change) const {
    FakeM4 copy = *this;
    change(copy);
    return copy;
  }
};

class FakeChild final : public TChild {
public:
  FakeChild(bool started, std::uint32_t exit, bool interrupt)
      : started_(started), exit_(exit), interrupt_(interrupt) {}
  void WaitForEnd() override {
    if (!started_ || ended_)
      return;
    ended_ = true;
    if (interrupt_)
      std::raise(SIGINT);
  }
  bool Started() const override { return started_; }
  const std::string& ErrorText() const override { return error_; }
  std::optional<TChildRecord> Record() const override {
    if (!started_ || !ended_)
      return std::nullopt;
    return TChildRecord{exit_, {}};
  }

private:
  bool started_;
  std::uint32_t exit_;
  bool interrupt_;
  bool ended_ = false;
  std::string error_ = "Error creating process. (fake)";
};

// The state GNU m4 starts with, as far as the records read it: the builtins
// a reporting run stops at, and the exit builtin.
std::string FrozenState(bool prefixed) {
  const std::string p = prefixed ? "m4_" : "";
  std::string text = "V1\n";
  for (const std::string name : {"syscmd", "esyscmd", "maketemp", "mkstemp", "builtin", "debugfile",
                                 "debugmode", "traceon", "traceoff", "dumpdef", "m4exit"})
    text += "F" + std::to_string(p.size() + name.size()) + "," + std::to_string(name.size()) +
            "\n" + p + name + name + "\n";
  return text;
}

// Plays GNU m4 1.4.19: answers --version, writes its starting state, writes the translation and
// standard error, and a report of reading the source into the debug file a
// reporting run names.
class FakeRunner final : public TChildRunner {
public:
  std::function<FakeM4()> Next = [] { return FakeM4{}; };
  std::vector<std::string> Translations; // every translation run's command
  int VersionQuestions = 0;
  int StateQuestions = 0; // runs that write m4's starting state
  bool StateUnderstood = true;

  std::unique_ptr<TChild> StartChild(const TChildCommand& command) override {
    const std::vector<std::string> argv = SplitChildCommand(command.CommandLine);
    if (argv.size() == 2 && argv[1] == "--version") {
      ++VersionQuestions;
      WriteFile(command.StdOutFile, "m4 (GNU M4) 1.4.19\n");
      return std::make_unique<FakeChild>(true, 0, false);
    }
    if (argv.back().rfind("--freeze-state=", 0) == 0) {
      ++StateQuestions;
      WriteFile(argv.back().substr(15),
                StateUnderstood ? FrozenState(argv.size() == 3 && argv[1] == "-P") : "V9\n");
      return std::make_unique<FakeChild>(true, 0, false);
    }
    Translations.push_back(command.CommandLine);
    const FakeM4 m4 = Next();
    if (!m4.Starts)
      return std::make_unique<FakeChild>(false, 0, false);
    WriteFile(command.StdOutFile, m4.Out);
    WriteFile(command.StdErrFile, m4.Err);
    for (const std::string& item : argv)
      if (item.rfind("--debugfile=", 0) == 0)
        WriteFile(item.substr(12),
                  m4.ReportStops ? "a line no report holds\n"
                                 : "m4debug: input read from " + argv.back() + "\n" +
                                       (m4.Reads.empty() ? ""
                                                         : "m4debug: input read from " + m4.Reads +
                                                               "\n"));
    if (m4.DeletesRead)
      std::filesystem::remove(m4.Reads);
    return std::make_unique<FakeChild>(true, m4.Exit, m4.Interrupted);
  }
};

bool IsReportingRun(const std::string& command) {
  return command.find("--debugfile=") != std::string::npos;
}

enum class Kind { Sequential, Parallel };

class TranslationJobTest : public ConfigTest, public ::testing::WithParamInterface<Kind> {
protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // Any program of the platform's own format can be the program: the
    // fake runner plays it. Named with its extension, so that Windows finds
    // it under that name too.
    std::filesystem::copy_file(KXR2_TESTCHILD, std::filesystem::path(t / "m4.exe"));
    WriteFile(t / "a.mql", "select 1;\n");
    AgeSource();
    config = Load("<project><m4Info><application>" + (t / "m4.exe") +
                  "</application><options>-P</options></m4Info>"
                  "<sourceFiles><file>a.mql</file></sourceFiles></project>");
    paths = TEntryPaths::For(ExpandFileName("a.mql"));
  }

  // A source written well before the run, so that its facts can vouch for it.
  // Setting its time changes it once more, now: the file clock is let move
  // past that change, as it has before any run the user starts, so that a
  // translation running ahead does not count it as one after its start.
  void AgeSource() {
    const auto path = std::filesystem::path(t / "a.mql");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::seconds(30));
    const std::int64_t changed = FileFactsOf(path.string()).ChangedNs;
    while (FileClockNow(t / "clock.stamp") <= changed)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // One run's translation of the entry: the reuse it reports, the starts it
  // made, and m4's exit code when it ran. The records are written back when
  // the translations end, as at the end of a run.
  struct Result {
    TReuse Reuse = TReuse::Off;
    std::vector<std::string> Starts;
    std::optional<std::uint32_t> M4Exit;
    std::string Failure; // the class name of what was raised
  };
  Result Run(std::function<FakeM4()> next = [] { return FakeM4{}; }) {
    runner.Next = std::move(next);
    runner.Translations.clear();
    Result result;
    {
      const std::string base = AddPathDelimiter(ExpandFileName("."));
      std::unique_ptr<TTranslations> translations;
      if (GetParam() == Kind::Sequential)
        translations = std::make_unique<TSequentialTranslations>(*config, runner, base);
      else
        translations = std::make_unique<TParallelTranslations>(
            *config, runner, base, 2, std::vector<int>{0}, TDelivery::IntoProject);
      try {
        EXPECT_EQ(translations->TranslateFile(0, paths), paths.Translated);
      } catch (const Exception& e) {
        result.Failure = e.ClassName();
      }
      result.Reuse = translations->Reuse(0);
      if (const std::optional<TChildRecord> m4 = translations->TakeM4Record())
        result.M4Exit = m4->ExitCode;
    }
    result.Starts = runner.Translations;
    return result;
  }

  FakeRunner runner;
  std::unique_ptr<TKXRConfig> config;
  TEntryPaths paths;
};

TEST_P(TranslationJobTest, AMissIsReportedRecordedAndThenKept) {
  const Result first = Run();
  EXPECT_EQ(first.Reuse, TReuse::NoRecord);
  ASSERT_EQ(first.Starts.size(), 1u);
  EXPECT_TRUE(IsReportingRun(first.Starts[0]));
  EXPECT_EQ(first.M4Exit, 0u);
  EXPECT_EQ(ReadFile(paths.Translated), "select 1;\n");
  EXPECT_TRUE(std::filesystem::exists(t / "p.xml.deps"));
  // m4's starting state, asked once, is gone with the run that used it.
  EXPECT_EQ(runner.StateQuestions, 1);
  EXPECT_FALSE(std::filesystem::exists(t / "p.xml.deps-state"));

  // Nothing m4 read has changed: m4 is not started, and the side files are
  // left as a run of m4 leaves them.
  WriteFile(t / "M4Error.log", "stale");
  const Result second = Run();
  EXPECT_EQ(second.Reuse, TReuse::Reused);
  EXPECT_TRUE(second.Starts.empty());
  EXPECT_FALSE(second.M4Exit);
  EXPECT_EQ(ReadFile(t / "M4Error.log"), "");
  EXPECT_TRUE(std::filesystem::exists(t / "M4Trace.log"));

  // A changed source is read again.
  WriteFile(t / "a.mql", "select 2;\n");
  AgeSource();
  const Result third = Run([] { return FakeM4{}.Writing("select 2;\n"); });
  EXPECT_EQ(third.Reuse, TReuse::InputChanged);
  ASSERT_EQ(third.Starts.size(), 1u);
  EXPECT_TRUE(IsReportingRun(third.Starts[0]));
  EXPECT_EQ(ReadFile(paths.Translated), "select 2;\n");
  // The state is kept with the records: not asked again.
  EXPECT_EQ(runner.StateQuestions, 1);
}

// A file m4 read and that is gone before the run is recorded: a record
// would stand for a translation of a file that no longer exists, and the
// next run would keep it where m4 fails or leaves the file out. Nothing is
// recorded, and the next run translates again.
TEST_P(TranslationJobTest, AFileGoneAfterM4ReadItIsNotRecorded) {
  WriteFile(t / "h.m4", "-- h\n");
  const std::string h = t / "h.m4";
  const Result first = Run([&] { return FakeM4{}.ReadingThenDeleting(h); });
  EXPECT_EQ(first.M4Exit, 0u);
  ASSERT_FALSE(std::filesystem::exists(h));
  const Result second = Run();
  EXPECT_EQ(second.Reuse, TReuse::NoRecord);
  ASSERT_EQ(second.Starts.size(), 1u);
}

// Without a starting state it understands, no reporting run is made:
// today's command runs, and nothing is recorded.
TEST_P(TranslationJobTest, AStateNotUnderstoodGivesNoReportingRun) {
  runner.StateUnderstood = false;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Result result = Run();
    EXPECT_EQ(result.Reuse, TReuse::NoRecord);
    ASSERT_EQ(result.Starts.size(), 1u);
    EXPECT_FALSE(IsReportingRun(result.Starts[0]));
    EXPECT_EQ(ReadFile(paths.Translated), "select 1;\n");
  }
  // Asked in each run, since none was kept.
  EXPECT_EQ(runner.StateQuestions, 2);
  EXPECT_FALSE(std::filesystem::exists(t / "p.xml.deps-state"));
}

TEST_P(TranslationJobTest, AStoppedReportRunsTodaysCommandAndMarksTheSource) {
  int start = 0;
  const Result first =
      Run([&] { return FakeM4{}.Stopping().Writing("x" + std::to_string(++start)); });
  // The stopped run counts for nothing: today's command ran after it, and
  // its translation is the one on disk.
  ASSERT_EQ(first.Starts.size(), 2u);
  EXPECT_TRUE(IsReportingRun(first.Starts[0]));
  EXPECT_FALSE(IsReportingRun(first.Starts[1]));
  EXPECT_EQ(first.Reuse, TReuse::RunsCommands);
  EXPECT_EQ(ReadFile(paths.Translated), "x2");
}

// A script that starts m4 may read files of its own: records are kept only
// for a program of the platform's own format, and a record made before is
// of no use. Nothing but today's command runs, not even the question for
// the version.
TEST_P(TranslationJobTest, AScriptAsTheProgramRunsTodaysCommandEveryTime) {
  ASSERT_EQ(Run().Reuse, TReuse::NoRecord);
  ASSERT_EQ(Run().Reuse, TReuse::Reused);
  std::filesystem::remove(std::filesystem::path(t / "m4.exe"));
  WriteFile(t / "m4.exe", "#!/bin/sh\nexec m4 -DSCHEMA=\"$(cat schema.txt)\" \"$@\"\n");
  runner.VersionQuestions = 0;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Result result = Run();
    EXPECT_EQ(result.Reuse, TReuse::NotGnuM4);
    ASSERT_EQ(result.Starts.size(), 1u);
    EXPECT_FALSE(IsReportingRun(result.Starts[0]));
  }
  EXPECT_EQ(runner.VersionQuestions, 0);
}

TEST_P(TranslationJobTest, WhatEachEndLeavesForTheNextRun) {
  struct Case {
    const char* Name;
    FakeM4 M4;
    const char* Failure;               // raised by the first run; "" for none
    std::optional<std::uint32_t> Exit; // m4's end as recorded
    TReuse NextReuse;                  // the next run's verdict
    std::size_t NextStarts;
  };
  const std::vector<Case> cases = {
      {"clean", {}, "", 0u, TReuse::Reused, 0},
      {"a stopped report marks the source", FakeM4{}.Stopping(), "", 0u, TReuse::RunsCommands, 1},
      {"m4 failed", FakeM4{}.Exiting(1), "EKXRException", 1u, TReuse::NoRecord, 1},
      {"m4 wrote to standard error", FakeM4{}.Warning("warning\n"), "", 0u, TReuse::NoRecord, 1},
      {"m4 could not be started", FakeM4{}.NotStarting(), "EKXRException", std::nullopt,
       TReuse::NoRecord, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(t / "p.xml.deps");
    const Result first = Run([&] { return c.M4; });
    EXPECT_EQ(first.Failure, c.Failure);
    EXPECT_EQ(first.M4Exit, c.Exit);
    const Result next = Run();
    EXPECT_EQ(next.Reuse, c.NextReuse);
    EXPECT_EQ(next.Starts.size(), c.NextStarts);
    // A source that runs commands starts today's command at once.
    if (c.NextReuse == TReuse::RunsCommands) {
      EXPECT_FALSE(IsReportingRun(next.Starts.at(0)));
    }
  }
}

TEST_P(TranslationJobTest, AnInterruptedRunLeavesNoRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "the interruption is raised as a POSIX signal";
#else
  // The interruption caught is forgotten when handling starts anew.
  auto forget = [] { TInterruptHandling fresh; };
  {
    TInterruptHandling handling;
    const Result first = Run([] { return FakeM4{}.Interrupting(); });
    EXPECT_EQ(first.Failure, "EInterrupted");
    EXPECT_EQ(first.Starts.size(), 1u);
  }
  forget();
  // A record of an earlier run is dropped too: the translation on disk is
  // not the one it describes.
  Run();
  const Result kept = Run();
  ASSERT_EQ(kept.Reuse, TReuse::Reused);
  {
    TInterruptHandling handling;
    WriteFile(t / "a.mql", "select 3;\n");
    AgeSource();
    EXPECT_EQ(Run([] { return FakeM4{}.Interrupting(); }).Failure, "EInterrupted");
  }
  forget();
  WriteFile(t / "a.mql", "select 1;\n");
  AgeSource();
  EXPECT_EQ(Run().Reuse, TReuse::NoRecord);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, TranslationJobTest,
                         ::testing::Values(Kind::Sequential, Kind::Parallel),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::Sequential ? "Sequential" : "Parallel";
                         });

} // namespace

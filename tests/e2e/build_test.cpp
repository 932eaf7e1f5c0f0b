// Change detection across runs: when a translation is compiled, what the
// ".bak" companion holds afterwards, and what "/build" and "/script" change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;

namespace {

// One run of the tool on the single entry x.abc.
struct Step {
  std::string Source;             // content of x.abc (m4 passes it through unchanged)
  std::vector<std::string> Args;  // after the project file
  std::string Outcome;            // the entry's last line; empty for none
  const char* BakAfter;           // content of x.sql.bak afterwards; nullptr for none
  bool DeleteTranslation = false; // x.sql is deleted before the run
};

const std::string kCompiled = "Processed OK";
const std::string kUnchanged = "No changes found";

// Runs the steps in order on one project whose client records its calls.
void RunSteps(const std::vector<Step>& steps) {
  TestProject p;
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt \"#FILE_NAME#\""),
                               .Files = {{"x.abc", ""}}}));
  std::size_t calls = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    p.Write("x.abc", s.Source);
    if (s.DeleteTranslation)
      std::filesystem::remove(p.Path("x.sql"));
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), s.Args.begin(), s.Args.end());
    RunResult r = p.Run(args);

    std::vector<std::string> lines = {"Source file: " + p.Full("x.abc")};
    if (!s.Outcome.empty())
      lines.push_back(s.Outcome);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, Transcript(lines));
    EXPECT_EQ(p.Read("x.sql"), s.Source);
    EXPECT_FALSE(p.Exists("x.sql.tmp"));
    if (s.BakAfter) {
      ASSERT_TRUE(p.Exists("x.sql.bak"));
      EXPECT_EQ(p.Read("x.sql.bak"), s.BakAfter);
    } else {
      EXPECT_FALSE(p.Exists("x.sql.bak"));
    }

    // The client runs exactly when the entry reports "Processed OK", on the
    // translated file.
    auto recorded = RecordedCalls(p.Path("calls.txt"));
    if (s.Outcome == kCompiled) {
      ++calls;
      ASSERT_EQ(recorded.size(), calls);
      EXPECT_EQ(recorded.back(),
                (std::vector<std::string>{"--record", "calls.txt", p.Full("x.sql")}));
    }
    EXPECT_EQ(recorded.size(), calls);
  }
}

} // namespace

TEST(ChangeDetection, SixRunsOfOneEntry) {
  RunSteps({
      {"A1\n", {}, kCompiled, nullptr},
      {"A1\n", {}, kCompiled, "A1\n"},
      {"A1\n", {}, kUnchanged, "A1\n"},
      {"B2\n", {}, kCompiled, "A1\n"},
      {"B2\n", {}, kCompiled, "B2\n"},
      {"B2\n", {}, kUnchanged, "B2\n"},
  });
}

TEST(ChangeDetection, EditBackToTheBakContentIsCompiledAgain) {
  // After run 4 the database holds B2 while the ".bak" companion holds A1:
  // a source edited back to A1 equals the ".bak" but not the translation it
  // replaces, so the database gets A1 again.
  RunSteps({
      {"A1\n", {}, kCompiled, nullptr},
      {"A1\n", {}, kCompiled, "A1\n"},
      {"A1\n", {}, kUnchanged, "A1\n"},
      {"B2\n", {}, kCompiled, "A1\n"},
      {"A1\n", {}, kCompiled, "B2\n"},
      {"A1\n", {}, kCompiled, "A1\n"},
      {"A1\n", {}, kUnchanged, "A1\n"},
  });
}

TEST(ChangeDetection, DeletedTranslationIsCompiledAgain) {
  // A ".bak" without its translated file vouches for nothing: it is dropped
  // and the entry compiled, also when the source went back to what the
  // ".bak" holds while the database holds something else (run 7: the
  // database got A1 in run 6).
  RunSteps({
      {"A1\n", {}, kCompiled, nullptr},
      {"A1\n", {}, kCompiled, "A1\n"},
      {"A1\n", {}, kCompiled, nullptr, true},
      {"B2\n", {}, kCompiled, nullptr, true},
      {"B2\n", {}, kCompiled, "B2\n"},
      {"A1\n", {}, kCompiled, "B2\n"},
      {"B2\n", {}, kCompiled, nullptr, true},
      {"B2\n", {}, kCompiled, "B2\n"},
      {"B2\n", {}, kUnchanged, "B2\n"},
  });
}

TEST(ChangeDetection, BuildCompilesEveryRun) {
  RunSteps({
      {"A1\n", {"/build"}, kCompiled, nullptr},
      {"A1\n", {"/build"}, kCompiled, "A1\n"},
      {"A1\n", {"/BUILD"}, kCompiled, "A1\n"},
      {"B2\n", {"/build"}, kCompiled, "A1\n"},
      {"B2\n", {"/build"}, kCompiled, "B2\n"},
      {"B2\n", {}, kUnchanged, "B2\n"},
  });
}

TEST(ChangeDetection, ScriptModeCompilesNothingAndLeavesChangesToCompile) {
  RunSteps({
      {"A1\n", {}, kCompiled, nullptr},
      {"A1\n", {}, kCompiled, "A1\n"},
      // The ".bak" still matches the translated file it was kept for.
      {"B2\n", {"/script", "/build"}, "", "A1\n"},
      // Now it does not: B2 never reached the database, so the ".bak" goes
      // and the next plain run compiles.
      {"B2\n", {"/script"}, "", nullptr},
      {"B2\n", {}, kCompiled, "B2\n"},
      {"B2\n", {}, kUnchanged, "B2\n"},
  });
}

TEST(ChangeDetection, FailedOrInterruptedCompileIsCompiledAgain) {
  // The database gets A1 until no changes are found, then B2 (the ".bak"
  // keeps A1); the source goes back to A1 and that run's compile fails, is
  // interrupted, or is replaced by a script run. The next plain run must
  // compile A1 although the ".bak" held A1.
  struct Case {
    std::string Name;
    std::string Client; // the client's arguments in the faulty run
    std::vector<std::string> Args;
    int ExitCode;
  };
  const std::vector<Case> cases = {
      {"client fails", "--record calls.txt \"#FILE_NAME#\" --exit 1", {}, 1},
      {"kxr2 killed while the client runs",
       "--lock client.lock --record calls.txt \"#FILE_NAME#\" --kill-parent 9",
       {},
       128 + 9},
      {"script run in between", "--record calls.txt \"#FILE_NAME#\"", {"/script"}, 0},
  };
  const std::string recording = ChildCommand("--record calls.txt \"#FILE_NAME#\"");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    auto run = [&](const std::string& source, const std::string& client,
                   const std::vector<std::string>& switches) {
      p.Write("x.abc", source);
      p.Write("p.xml", ProjectXml({.CommandLine = client, .Files = {{"x.abc", ""}}}));
      std::vector<std::string> args = {"p.xml"};
      args.insert(args.end(), switches.begin(), switches.end());
      RunResult r = p.Run(args);
      // A client whose kxr2 was killed may still be running.
      EXPECT_TRUE(WaitForLock(p.Path("client.lock")));
      return r;
    };
    for (const char* source : {"A1\n", "A1\n", "A1\n", "B2\n"})
      ASSERT_EQ(run(source, recording, {}).ExitCode, 0);
    ASSERT_EQ(p.Read("x.sql.bak"), "A1\n");
    const std::size_t calls = RecordedCalls(p.Path("calls.txt")).size();

    EXPECT_EQ(run("A1\n", ChildCommand(c.Client), c.Args).ExitCode, c.ExitCode);
    // Whatever the faulty run left, no ".bak" claims that the database got
    // A1.
    EXPECT_FALSE(p.Exists("x.sql.bak") && p.Read("x.sql.bak") == "A1\n");
    const std::size_t faulty = RecordedCalls(p.Path("calls.txt")).size() - calls;
    EXPECT_EQ(faulty, c.Args.empty() ? 1u : 0u);

    const RunResult again = run("A1\n", recording, {});
    EXPECT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_EQ(again.Out, Transcript({"Source file: " + p.Full("x.abc"), kCompiled}));
    EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), calls + faulty + 1);
    EXPECT_EQ(p.Read("x.sql.bak"), "A1\n");
    const RunResult last = run("A1\n", recording, {});
    EXPECT_EQ(last.Out, Transcript({"Source file: " + p.Full("x.abc"), kUnchanged}));
  }
}

TEST(ChangeDetection, CompileFlagOffIsReportedInEveryMode) {
  struct Case {
    std::vector<std::string> Args;
    bool SecondCompiled;
  };
  const std::vector<Case> cases = {
      {{"p.xml"}, true},
      {{"p.xml", "/build"}, true},
      {{"p.xml", "/script"}, false},
      {{"p.xml", "/script", "/build"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("b.abc", "b\n");
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt \"#FILE_NAME#\""),
                                 .Files = {{"a.abc", R"(compile="false")"}, {"b.abc", ""}}}));
    // Two runs: the first has no ".tmp" to keep, the second renews the
    // ".bak" of a compiled entry only.
    for (int run = 0; run < 2; ++run) {
      RunResult r = p.Run(c.Args);
      std::vector<std::string> lines = {"Source file: " + p.Full("a.abc"),
                                        "File is set to not compile",
                                        "Source file: " + p.Full("b.abc")};
      if (c.SecondCompiled)
        lines.push_back(kCompiled);
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(r.Out, Transcript(lines));
    }
    EXPECT_EQ(p.Read("a.sql"), "a\n");
    EXPECT_FALSE(p.Exists("a.sql.bak"));
    EXPECT_EQ(p.Exists("b.sql.bak"), c.SecondCompiled);
    auto recorded = RecordedCalls(p.Path("calls.txt"));
    ASSERT_EQ(recorded.size(), c.SecondCompiled ? 2u : 0u);
    for (const auto& call : recorded)
      EXPECT_EQ(call.back(), p.Full("b.sql"));
  }
}

// "--help" and "--version": answered alone on standard output, before any
// run, unless a file of that name makes the argument a project file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

TEST(Help, EverySpellingPrintsTheHelpAloneAndLogsNothing) {
  TestProject p;
  // An earlier failure's log stays as it was; the project directory's log
  // is not deleted either, as a run would.
  WriteFile(p.ErrorLog(), "earlier failure");
  p.Write("Error.log", "project log");
  for (const std::string spelling : {"--help", "-h", "/?", "--HELP", "-H", "--Help"}) {
    SCOPED_TRACE(spelling);
    const RunResult r = p.Run({spelling});
    ExpectHelp(r, "man kxr2");
    EXPECT_EQ(ReadFile(p.ErrorLog()), "earlier failure");
    EXPECT_EQ(p.Read("Error.log"), "project log");
  }
}

TEST(Help, VersionPrintsTheBannersFirstLine) {
  TestProject p;
  for (const std::string spelling : {"--version", "--VERSION"}) {
    SCOPED_TRACE(spelling);
    const RunResult r = p.Run({spelling});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, Lines(Banner()).front() + "\n");
  }
  EXPECT_FALSE(fs::exists(p.ErrorLog()));
}

TEST(Help, AFileOfThatNameIsBuiltAsAProjectFile) {
  TestProject p;
  p.Write("a.mql", "SELECT 1;\n");
  const std::string project =
      ProjectXml({.CommandLine = ChildCommand("--record calls.txt"), .Files = {{"a.mql"}}});
  // Three runs of one project under three names: compiled in the first two,
  // as a new source is, and then unchanged. The compile state belongs to
  // the project directory, so a renamed project keeps it.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"--help", "Processed OK"}, {"-h", "Processed OK"}, {"--version", "No changes found"}};
  for (const auto& [name, outcome] : runs) {
    SCOPED_TRACE(name);
    p.Write(name, project);
    const RunResult r = p.Run({name});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), outcome}));
    fs::remove(p.Path(name));
  }
  EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), 2u);

  // A directory of that name is no project file: the help is the answer.
  fs::create_directory(p.Path("--help"));
  ExpectHelp(p.Run({"--help"}), "man kxr2");
}

TEST(Help, WithMoreArgumentsItIsAProjectFileAsAlways) {
  TestProject p;
  const RunResult r = p.Run({"--help", "/trace"});
  ExpectReportedFailure(p, r, "Project file not found: --help");
  EXPECT_EQ(r.Out.rfind(Banner(), 0), 0u);
}

TEST(Help, AnAnswerTheConsoleCannotTakeFails) {
  TestProject p;
  for (const std::string request : {"--help", "--version"}) {
    SCOPED_TRACE(request);
    const RunResult r = RunProgramTo("/dev/full", p.Binary().string(), {request}, p.Dir());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("kxr2: run aborted"), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(fs::exists(p.ErrorLog()));
}

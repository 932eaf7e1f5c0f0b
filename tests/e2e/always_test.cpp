// Sources set to run always ("always"), with the real m4: such a source goes
// to the client, in its place in the project order, in every run that
// compiles another source, whether that source comes before it or after
// it; a run that compiles nothing leaves it alone; "/dry" and the run report
// name the reason; a source set to run once and always is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The translated files the client was handed, in order, by name.
std::vector<std::string> Received(const TestProject& p) {
  std::vector<std::string> names;
  for (const std::vector<std::string>& call : RecordedCalls(p.Path("calls.txt")))
    names.push_back(fs::path(call.back()).filename().string());
  return names;
}

// The project: migrations and the callback in the given order, the client
// recording each translated file it is handed.
void WriteProject(const TestProject& p, const std::vector<SourceEntry>& files) {
  p.Write("p.xml", ProjectXml({.Options = {"-P"},
                               .CommandLine = ChildCommand("--record calls.txt #FILE_NAME#"),
                               .Files = files}));
}

TEST(Always, RunsInItsPlaceWheneverTheRunCompilesAnotherSource) {
  struct Case {
    std::string Name;
    std::vector<SourceEntry> Files;     // after the new migration v2 is added
    std::vector<std::string> Received;  // by the run after v2 was added
  };
  const SourceEntry v1{"v1.mql"}, v2{"v2.mql"}, cb{"cb.mql", R"(always="true")"};
  const std::vector<Case> cases = {
      // The usual place: after the migrations, as an after-migrate step.
      {"after the migrations", {v1, v2, cb}, {"v2.sql", "cb.sql"}},
      // Before them: it must know at its turn that a later source will be
      // compiled.
      {"before the migrations", {cb, v1, v2}, {"cb.sql", "v2.sql"}},
      {"between them", {v1, cb, v2}, {"cb.sql", "v2.sql"}},
  };
  for (const Case& c : cases) {
    TestProject p;
    std::vector<SourceEntry> before;
    for (const SourceEntry& e : c.Files)
      if (e.Name != "v2.mql")
        before.push_back(e);
    WriteProject(p, before);
    p.Write("v1.mql", "create table t1(id int);\n");
    p.Write("cb.mql", "-- a trigger for every table\n");
    // A new source is compiled in its first two runs; the third finds
    // nothing to compile, so the callback stays out of it.
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0) << c.Name;
    fs::remove(p.Path("calls.txt"));
    EXPECT_EQ(p.Run({"p.xml"}).ExitCode, 0) << c.Name;
    EXPECT_EQ(Received(p), std::vector<std::string>{}) << c.Name;

    // A new migration: the callback follows it.
    WriteProject(p, c.Files);
    p.Write("v2.mql", "create table t2(id int);\n");
    const fs::path dryReport = p.Root() / "dry.json";
    const RunResult dry = p.Run({"p.xml", "/dry", "/report:" + dryReport.string()});
    ASSERT_EQ(dry.ExitCode, 0) << c.Name << dry.Err;
    EXPECT_NE(dry.Out.find("Would be compiled (set to run always, and this run compiles other "
                           "sources)"),
              std::string::npos)
        << c.Name << dry.Out;
    EXPECT_NE(dry.Out.find(": 2 would be compiled, 1 without changes"), std::string::npos)
        << c.Name << dry.Out;
    const fs::path report = p.Root() / "run.json";
    const RunResult r = p.Run({"p.xml", "/report:" + report.string()});
    ASSERT_EQ(r.ExitCode, 0) << c.Name << r.Err;
    EXPECT_EQ(Received(p), c.Received) << c.Name;
    for (const fs::path& file : {dryReport, report}) {
      const nlohmann::json doc = nlohmann::json::parse(ReadFile(file));
      bool found = false;
      for (const nlohmann::json& entry : doc["entries"])
        if (fs::path(entry["source"].get<std::string>()).filename() == "cb.mql") {
          EXPECT_EQ(entry["compile_reason"], "always") << c.Name;
          found = true;
        }
      EXPECT_TRUE(found) << c.Name;
    }
  }
}

TEST(Always, FollowsOnlyTheSourcesOfTheRunAndHoldsWithBuild) {
  TestProject p;
  WriteProject(p, {{"v1.mql"}, {"cb.mql", R"(always="1")"}, {"v2.mql", R"(compile="false")"}});
  p.Write("v1.mql", "create table t1(id int);\n");
  p.Write("cb.mql", "-- a trigger for every table\n");
  p.Write("v2.mql", "-- not compiled\n");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  fs::remove(p.Path("calls.txt"));
  // A source set to not compile changes: nothing goes to the client.
  p.Write("v2.mql", "-- not compiled, changed\n");
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  EXPECT_EQ(Received(p), std::vector<std::string>{});
  // "/build" compiles everything, the callback in its place.
  ASSERT_EQ(p.Run({"p.xml", "/build"}).ExitCode, 0);
  EXPECT_EQ(Received(p), (std::vector<std::string>{"v1.sql", "cb.sql"}));
  fs::remove(p.Path("calls.txt"));
  // "/only" leaving the changed source out: the run compiles nothing.
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  fs::remove(p.Path("calls.txt"));
  p.Write("v1.mql", "create table t1(id int, c int);\n");
  ASSERT_EQ(p.Run({"p.xml", "/only:cb.mql"}).ExitCode, 0);
  EXPECT_EQ(Received(p), std::vector<std::string>{});
}

TEST(Always, OnceAndAlwaysTogetherAreRefusedNamingTheSource) {
  TestProject p;
  WriteProject(p, {{"v1.mql"}, {"m.mql", R"(once="true" always="true")"}});
  p.Write("v1.mql", "create table t1(id int);\n");
  p.Write("m.mql", "-- x\n");
  const RunResult r = p.Run({"p.xml"});
  ExpectReportedFailure(p, r,
                        "Source file m.mql is set both to run once and to run always; choose one");
  EXPECT_FALSE(p.Exists("v1.sql"));
}

} // namespace

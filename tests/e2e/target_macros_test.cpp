// m4 options per target ("m4Options" of "isqlInfo" and of each target), with
// the real m4: a run into a target translates with that target's macros,
// and a translation made for one target is never reused for another, by the
// translation records or by the change detection, also in a dry run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

void WriteProject(const TestProject& p) {
  // Two databases: the commands differ in the database they name.
  const std::string client = XmlEscape(ChildCommand("--record calls.txt dev #FILE_NAME#"));
  const std::string prod = XmlEscape(ChildCommand("--record calls.txt prod #FILE_NAME#"));
  p.Write("p.xml", "<project><m4Info><application>m4</application><options>-P</options></m4Info>"
                   "<isqlInfo><commandLine>" +
                       client +
                       "</commandLine><m4Options>-DSCHEMA=dev</m4Options></isqlInfo>"
                       "<targets><target name=\"prod\"><commandLine>" +
                       prod +
                       "</commandLine><m4Options>-DSCHEMA=prod</m4Options>"
                       "<m4Options>-DOWNER=app</m4Options></target></targets>"
                       "<sourceFiles><file>a.mql</file></sourceFiles></project>");
  p.Write("a.mql", "create table SCHEMA.t(id int) -- OWNER\n");
}

// The one entry of a run report.
nlohmann::json Entry(const fs::path& report) {
  return nlohmann::json::parse(ReadFile(report))["entries"][0];
}

TEST(TargetMacros, EachTargetTranslatesWithItsOwnOptions) {
  TestProject p;
  WriteProject(p);
  const fs::path report = p.Root() / "r.json";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "p.xml");
    args.push_back("/report:" + report.string());
    const RunResult r = p.Run(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return r;
  };
  for (int i = 0; i < 3; ++i)
    run({});
  EXPECT_EQ(p.Read("a.sql"), "create table dev.t(id int) -- OWNER\n");
  // Kept by its record: nothing the command reads changed.
  EXPECT_EQ(Entry(report)["translation_reused"], true);
  EXPECT_EQ(Entry(report)["outcome"], "no_changes");

  // A dry run into prod translates with prod's macros, touching nothing.
  RunResult r = run({"/dry", "/target:prod"});
  EXPECT_NE(r.Out.find("Would be compiled (not recorded as received by this target from this working copy)"), std::string::npos)
      << r.Out;
  EXPECT_EQ(p.Read("a.sql"), "create table dev.t(id int) -- OWNER\n");

  run({"/target:prod"});
  EXPECT_EQ(p.Read("a.sql"), "create table prod.t(id int) -- app\n");
  EXPECT_EQ(Entry(report)["translation_reused"], false);
  EXPECT_EQ(Entry(report)["outcome"], "compiled");
  run({"/target:prod"});
  EXPECT_EQ(Entry(report)["outcome"], "no_changes");

  // Back to the default target: the translated file on disk is prod's, so
  // it is translated again and compiled, and a dry run says so first.
  r = run({"/dry"});
  EXPECT_NE(r.Out.find("Would be compiled (the .bak did not match the translated file)"),
            std::string::npos)
      << r.Out;
  run({});
  EXPECT_EQ(p.Read("a.sql"), "create table dev.t(id int) -- OWNER\n");
  EXPECT_EQ(Entry(report)["translation_reused"], false);
  EXPECT_EQ(Entry(report)["outcome"], "compiled");
  const auto calls = RecordedCalls(p.Path("calls.txt"));
  // Two runs for the new source, one into prod, one back into the default.
  EXPECT_EQ(calls.size(), 4u);
}

} // namespace

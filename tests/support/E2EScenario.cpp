/*
 * Drives a copy of the tool through a list of runs in one project directory and checks that two
 * ways of running leave the same result. RunScenario lays the project down, runs the steps and
 * gathers console output, Error.log and files into an Outcome, and ExpectSameOutcome compares two
 * of those. Edits pile up from step to step, because the directory is emptied only before the
 * first run. The other functions supply ready-made projects and steps, and a check for runs that
 * fail midway.
 */
#include "E2EScenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace e2e {

namespace fs = std::filesystem;

void LayDown(const TestProject& p, const Files& files) {
  fs::remove_all(p.Dir());
  fs::remove(p.ErrorLog());
  fs::create_directories(p.Dir());
  for (const auto& [name, content] : files)
    p.Write(name, content);
}

std::vector<RunResult> RunSteps(const TestProject& p, const std::vector<Step>& steps,
                                const std::vector<std::string>& extra) {
  std::vector<RunResult> runs;
  for (const Step& step : steps) {
    for (const auto& [name, content] : step.Edits)
      p.Write(name, content);
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), step.Args.begin(), step.Args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    runs.push_back(p.Run(args));
  }
  return runs;
}

Outcome Collect(const TestProject& p, std::vector<RunResult> runs) {
  Outcome outcome;
  outcome.Runs = std::move(runs);
  // The log is read only when it exists; otherwise ErrorLog stays empty, which compares equal
  // between two scenarios without a log.
  if (fs::exists(p.ErrorLog()))
    outcome.ErrorLog = ReadFile(p.ErrorLog());
  // The translation records hold the identities and times of the files,
  // which differ between two projects with the same outcome.
  outcome.Project = Snapshot(p.Dir(), {"p.xml.deps", "kxr2.state"});
  return outcome;
}

Outcome RunScenario(const TestProject& p, const Files& files, const std::vector<Step>& steps,
                    const std::vector<std::string>& extra) {
  LayDown(p, files);
  return Collect(p, RunSteps(p, steps, extra));
}

// Looks for the marker anywhere in the relative name, so a private directory and each file below
// it are listed separately.
std::vector<std::string> PrivateLeftovers(const Files& project) {
  std::vector<std::string> left;
  for (const auto& [name, content] : project)
    if (name.find(".kxr2-jobs-") != std::string::npos)
      left.push_back(name);
  return left;
}

void ExpectSameOutcome(const Outcome& sequential, const Outcome& parallel) {
  // ASSERT_EQ leaves the function when the counts differ, so the loop cannot index past the end of
  // parallel.Runs.
  ASSERT_EQ(parallel.Runs.size(), sequential.Runs.size());
  for (std::size_t i = 0; i < sequential.Runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    EXPECT_EQ(parallel.Runs[i].ExitCode, sequential.Runs[i].ExitCode);
    EXPECT_EQ(parallel.Runs[i].Out, sequential.Runs[i].Out);
    EXPECT_EQ(parallel.Runs[i].Err, sequential.Runs[i].Err);
  }
  EXPECT_EQ(parallel.ErrorLog, sequential.ErrorLog);
  EXPECT_EQ(parallel.Project, sequential.Project);
  EXPECT_EQ(PrivateLeftovers(parallel.Project), std::vector<std::string>{});
}

std::string RecordingClient() {
  return ChildCommand("--record calls.txt --out \"[#FILE_NAME#]\" --fail-if \"#FILE_NAME#\" BOOM");
}

std::vector<Step> MixedSteps(const std::string& eol) {
  return {
      {{}, {}},          {{{"e.mql", "-- e, second version" + eol}}, {}},        {{}, {"/debug"}},
      {{}, {"/script"}}, {{{"e.mql", "-- e, first version" + eol}}, {"/build"}}, {{}, {}},
  };
}

Files SixEntries(const std::string& third, const std::string& thirdContent, const std::string& eol,
                 const std::function<std::string(const std::vector<SourceEntry>&)>& projectXml) {
  Files files;
  std::vector<SourceEntry> entries;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = "s" + std::to_string(i);
    files[n + ".mql"] = "-- " + n + eol;
    files[n + ".sql"] = "old " + n + eol;
    files[n + ".sql.bak"] = "bak " + n + eol;
    entries.push_back({n + ".mql"});
  }
  entries[2] = {third};
  // Erased before the third entry is written: with third "s3.mql" and some content the file comes
  // back, with empty content it stays missing. s3.sql and s3.sql.bak remain either way.
  files.erase("s3.mql");
  if (!thirdContent.empty())
    files[third] = thirdContent;
  files["p.xml"] = projectXml(entries);
  return files;
}

void ExpectLaterEntriesUntouched(const Outcome& outcome, const std::string& eol) {
  for (const std::string n : {"s4", "s5", "s6"}) {
    // at() throws when the file is gone, so a lost translation fails the test just as a changed
    // one does.
    EXPECT_EQ(outcome.Project.at(n + ".sql"), "old " + n + eol);
    EXPECT_EQ(outcome.Project.at(n + ".sql.bak"), "bak " + n + eol);
    EXPECT_EQ(outcome.Project.count(n + ".sql.tmp"), 0u);
  }
  EXPECT_EQ(outcome.Project.count("p.xml.sql"), 0u);
}

} // namespace e2e

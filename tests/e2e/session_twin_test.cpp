// One client for the whole run against one client per source: twin
// projects with the same sources, the same edits and the same runs against
// real sqlite3 databases, one with a session declared and one without, must
// print the same lines, end with the same exit codes, leave the same rows
// in their databases and, as a dry run tells, hold the same record of what
// each target received. Checked on random sequences (fixed seeds) of edits
// to sources that succeed, print, fail in SQL or in m4, leave a transaction
// open, change a setting, make the client end in the middle or interrupt
// the run, with "/jobs", "/mark", "/dry", "/only", a named target and a
// run-once source.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// What a source can hold; "@" stands for the source's own letter, so that
// each source writes rows of its own.
struct Content {
  const char* Name;
  const char* Text;
};
const std::vector<Content> kContents = {
    {"rows A", "create table if not exists t(n text);\ninsert into t values('@A');\n"},
    {"rows B and a count", "create table if not exists t(n text);\ninsert into t values('@B');\n"
                           "select count(*) from t;\n"},
    {"SQL error", "create table if not exists t(n text);\ninsert into t values('@E');\nbogus;\n"},
    {"transaction left open",
     "create table if not exists t(n text);\nbegin;\ninsert into t values('@T');\n"},
    {"setting changed",
     ".bail off\ncreate table if not exists t(n text);\ninsert into t values('@S');\n"},
    {"client ends inside",
     "create table if not exists t(n text);\ninsert into t values('@X');\n.exit 3\n"
     "insert into t values('@Y');\n"},
    {"m4 failure", "half\nm4_m4exit(1)\n"},
    {"interrupts the run", "create table if not exists t(n text);\ninsert into t values('@K');\n"
                           ".shell kill -TERM $(cut -d' ' -f4 /proc/$PPID/stat)\n"},
};
const std::vector<int> kWeights = {10, 10, 2, 2, 2, 1, 1, 1};

const std::vector<std::string> kSources = {"a.mql", "b.mql", "c.mql", "once.mql"};

struct RunMode {
  const char* Name;
  std::vector<std::string> Args;
  int Weight;
};
const std::vector<RunMode> kModes = {
    {"plain", {}, 8},
    {"/build", {"/build"}, 2},
    {"/jobs:2", {"/jobs:2"}, 3},
    {"/mark", {"/mark"}, 1},
    {"/dry", {"/dry"}, 1},
    {"/only:*b.mql", {"/only:*b.mql"}, 1},
    {"/target:second", {"/target:second"}, 3},
    {"/target:second /build", {"/target:second", "/build"}, 1},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class Twin {
public:
  explicit Twin(bool session) : session_(session) {}

  void WriteProject() {
    const std::string perSource = "sqlite3 -bail db.sqlite \".read #FILE_NAME#\"";
    const std::string perSourceSecond = "sqlite3 -bail second.sqlite \".read #FILE_NAME#\"";
    std::string xml = "<project><m4Info><application>m4</application><options>-P</options>"
                      "</m4Info><isqlInfo><commandLine>" +
                      XmlEscape(perSource) + "</commandLine>";
    if (session_)
      xml += "<session dialect=\"sqlite3\"><commandLine>sqlite3 -bail db.sqlite</commandLine>"
             "</session>";
    xml += "</isqlInfo><targets><target name=\"second\">";
    xml += session_ ? "<session dialect=\"sqlite3\"><commandLine>sqlite3 -bail second.sqlite"
                      "</commandLine></session>"
                    : "<commandLine>" + XmlEscape(perSourceSecond) + "</commandLine>";
    xml += "</target></targets><sourceFiles>"
           "<file>a.mql</file><file>b.mql</file><file compile=\"false\">c.mql</file>"
           "<file once=\"true\">once.mql</file></sourceFiles></project>";
    p_.Write("p.xml", xml);
  }

  void Write(const std::string& source, const std::string& text) { p_.Write(source, text); }

  // A run's outcome in a form both twins share: the project directory named
  // alike.
  std::string Run(const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult r = p_.Run(args);
    return "exit " + std::to_string(r.ExitCode) + "\n--- stdout:\n" + Shared(r.Out) +
           "--- stderr:\n" + Shared(r.Err);
  }

  // The rows of both databases.
  std::string Databases() {
    std::string rows;
    for (const char* db : {"db.sqlite", "second.sqlite"}) {
      rows += std::string(db) + ":";
      if (p_.Exists(db)) {
        const RunResult r = RunProgram(FindOnPath("sqlite3"),
                                       {p_.Path(db).string(), "select group_concat(n, ' ') from "
                                                              "(select n from t order by rowid)"},
                                       p_.Dir());
        rows += r.ExitCode == 0 ? r.Out : "(no table)\n";
      } else {
        rows += "(none)\n";
      }
    }
    return rows;
  }

private:
  std::string Shared(const std::string& text) const {
    return Replaced(text, p_.FullDir(), "<project>");
  }

  bool session_;
  TestProject p_;
};

class TwinModel {
public:
  explicit TwinModel(unsigned seed) : seed_(seed), random_(seed) {
    for (Twin* t : {&perSource_, &session_})
      t->WriteProject();
    for (const std::string& source : kSources)
      Edit(source, 0);
  }

  void Walk(int steps) {
    for (step_ = 1; step_ <= steps; ++step_) {
      if (Pick(100) < 45) {
        // The run-once source changes seldom, and often back to what the
        // targets received: every run is refused while it differs.
        if (Pick(12) == 0) {
          Edit(kSources[3], static_cast<std::size_t>(Pick(2)));
          continue;
        }
        const std::size_t c =
            std::discrete_distribution<std::size_t>(kWeights.begin(), kWeights.end())(random_);
        Edit(kSources[static_cast<std::size_t>(Pick(3))], c);
        continue;
      }
      std::vector<int> weights;
      for (const RunMode& m : kModes)
        weights.push_back(m.Weight);
      const RunMode& mode =
          kModes[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random_)];
      const std::string one = perSource_.Run(mode.Args);
      const std::string two = session_.Run(mode.Args);
      Log(std::string("run ") + mode.Name + " -> " + one.substr(0, one.find('\n')));
      if (one != two)
        return Broken("the runs differ", one, two);
      const std::string rowsOne = perSource_.Databases();
      const std::string rowsTwo = session_.Databases();
      if (rowsOne != rowsTwo)
        return Broken("the databases differ", rowsOne, rowsTwo);
      // What each target received, as a dry run of it tells.
      for (const std::vector<std::string>& dry :
           {std::vector<std::string>{"/dry"}, std::vector<std::string>{"/dry", "/target:second"}}) {
        const std::string dryOne = perSource_.Run(dry);
        const std::string dryTwo = session_.Run(dry);
        if (dryOne != dryTwo)
          return Broken("what the targets received differs (" + dry.back() + ")", dryOne, dryTwo);
      }
    }
  }

private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  void Log(const std::string& line) { log_ << "  step " << step_ << ": " << line << "\n"; }

  void Edit(const std::string& source, std::size_t c) {
    const std::string text = Replaced(kContents[c].Text, "@", source.substr(0, 1));
    perSource_.Write(source, text);
    session_.Write(source, text);
    Log("edit " + source + " -> " + kContents[c].Name);
  }

  void Broken(const std::string& what, const std::string& perSource, const std::string& session) {
    ADD_FAILURE() << "seed " << seed_ << ", step " << step_ << ": " << what << "\nSteps so far:\n"
                  << log_.str() << "One client per source:\n"
                  << perSource << "\nOne session:\n"
                  << session;
    step_ = 1 << 20;
  }

  const unsigned seed_;
  std::mt19937 random_;
  Twin perSource_{false};
  Twin session_{true};
  std::ostringstream log_;
  int step_ = 0;
};

TEST(SessionTwin, ASessionPrintsAndLeavesWhatAClientPerSourceDoes) {
  ASSERT_FALSE(FindOnPath("sqlite3").empty());
  // Fixed seeds, so that a failing sequence repeats exactly.
  for (unsigned seed : {3u, 8u, 21u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TwinModel(seed).Walk(40);
  }
}

} // namespace

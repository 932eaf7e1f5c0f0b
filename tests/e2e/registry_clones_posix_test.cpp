// The registry's promise, with the real kxr2: clones at different paths,
// and fresh clones made along the way, all compiling into one sqlite3
// database through its registry, with random edits in either clone, new
// run-once sources, sources that fail, runs killed (with their client)
// while a file is read and before its receipt, databases adopted with
// "/mark" after their sources were applied by hand, and dry runs. After
// every run that exits 0 the database holds what that clone's sources say,
// and no run-once source ever reached the database twice, counted from the
// database's own log (each run-once source inserts its name into it), not
// from the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

struct Source {
  std::string Name;
  int Version = 1;
  bool RunOnce = false;
  bool Broken = false;
  // The run is killed, with its client, while the client reads the file.
  bool Kills = false;

  // A plain source sets its row of the "state" table; a run-once source
  // logs its name, which must happen once.
  std::string Text() const {
    std::string text;
    if (RunOnce)
      text = "INSERT INTO once_log VALUES ('" + Name + "');\n";
    else if (Broken)
      text = "INSERT INTO state VALUES ('" + Name + "', 'half');\nINSERT INTO nowhere VALUES (1);\n";
    else
      text = "INSERT OR REPLACE INTO state VALUES ('" + Name + "', 'v" + std::to_string(Version) +
             "');\n";
    // The shell's parent is the client, whose parent is kxr2: both end
    // before the file's statements are committed.
    if (Kills)
      text += ".shell kill -9 $(ps -o ppid= -p $PPID) $PPID\n";
    return text;
  }
};

struct Clone {
  fs::path Dir;
  std::vector<Source> Sources;
};

class Database {
public:
  explicit Database(fs::path dir) : dir_(std::move(dir)), file_((dir_ / "target.db").string()) {
    Run("CREATE TABLE state (k TEXT PRIMARY KEY, v TEXT);\nCREATE TABLE once_log (k TEXT);\n");
  }
  const std::string& File() const { return file_; }
  // sqlite3 on a script: its output and exit code.
  RunResult Run(const std::string& script) const {
    WriteFile(dir_ / "script.sql", script);
    return RunProgram(FindOnPath("sqlite3"),
                      {"-bail", file_, ".read '" + (dir_ / "script.sql").string() + "'"},
                      dir_);
  }
  std::vector<std::string> Column(const std::string& select) const {
    return Lines(Run(".mode list\n" + select + "\n").Out);
  }
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> state;
    for (const std::string& line : Column("SELECT k || '=' || v FROM state;"))
      state[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return state;
  }
  std::map<std::string, int> OnceLog() const {
    std::map<std::string, int> log;
    for (const std::string& line : Column("SELECT k FROM once_log;"))
      ++log[line];
    return log;
  }
  std::set<std::string> Registered() const {
    const RunResult r = Run(".mode list\nSELECT source FROM kxr2_received;\n");
    const std::vector<std::string> lines = Lines(r.Out);
    return {lines.begin(), lines.end()};
  }
  // What the sources and receipts left, the lock's table aside: a dry run
  // may take over the lock of a killed run.
  std::string Dump() const { return Run(".dump state\n.dump once_log\n.dump kxr2_received\n").Out; }

private:
  fs::path dir_;
  std::string file_;
};

class RegistryClones : public ::testing::TestWithParam<unsigned> {
protected:
  TestProject p; // the binary
  Database db{p.Root()};
  std::vector<Clone> clones;
  int nextRunOnce = 1;
  std::vector<std::string> steps; // what happened, for a failing seed

  void WriteClone(const Clone& clone) const {
    std::string files;
    for (const Source& source : clone.Sources)
      files += std::string("<file") + (source.RunOnce ? " once=\"true\"" : "") + ">" +
               source.Name + ".mql</file>";
    WriteFile(clone.Dir / "p.xml",
              "<project><m4Info><application>m4</application></m4Info><isqlInfo>"
              "<session dialect=\"sqlite3\"><commandLine>sqlite3 -bail " +
                  XmlEscape(db.File()) +
                  "</commandLine></session><registry project=\"shop\"/></isqlInfo>"
                  "<sourceFiles>" +
                  files + "</sourceFiles></project>");
    for (const Source& source : clone.Sources)
      WriteFile(clone.Dir / (source.Name + ".mql"), source.Text());
  }

  RunResult RunClone(const Clone& clone, const std::vector<std::string>& switches) const {
    WriteClone(clone);
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), switches.begin(), switches.end());
    return RunProgram(p.Binary().string(), args, clone.Dir);
  }

  std::string Steps() const {
    std::string all;
    for (const std::string& step : steps)
      all += "\n  " + step;
    return all;
  }

  void CheckDatabaseHolds(const Clone& clone) {
    const std::map<std::string, std::string> state = db.State();
    const std::map<std::string, int> log = db.OnceLog();
    for (const Source& source : clone.Sources) {
      if (source.RunOnce) {
        EXPECT_EQ(log.count(source.Name), 1u) << source.Name << Steps();
        continue;
      }
      const auto found = state.find(source.Name);
      ASSERT_NE(found, state.end()) << source.Name << Steps();
      EXPECT_EQ(found->second, "v" + std::to_string(source.Version)) << source.Name << Steps();
    }
  }

  void CheckNothingRanTwice() {
    for (const auto& [name, count] : db.OnceLog())
      ASSERT_EQ(count, 1) << name << " reached the database " << count << " times" << Steps();
  }

  // What another tool would have done: the clone's plain sources applied
  // as they stand, its run-once sources the database has no receipt of
  // run once.
  void ApplyByHand(const Clone& clone) {
    const std::set<std::string> registered = db.Registered();
    std::string script;
    for (const Source& source : clone.Sources)
      if (!source.RunOnce || !registered.count(source.Name + ".mql"))
        script += source.Text();
    ASSERT_EQ(db.Run(script).ExitCode, 0) << Steps();
  }
};

TEST_P(RegistryClones, TheDatabaseHoldsWhatEachCloneSays) {
  if (FindOnPath("sqlite3").empty() || FindOnPath("ps").empty())
    GTEST_SKIP() << "sqlite3 or ps not found";
  std::mt19937 random(GetParam());
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto newClone = [&](const Clone* from) {
    Clone clone;
    clone.Dir = p.Root() / ("clone" + std::to_string(clones.size()));
    fs::create_directories(clone.Dir);
    if (from)
      clone.Sources = from->Sources;
    else
      for (int i = 0; i < 3; ++i)
        clone.Sources.push_back({"s" + std::to_string(i)});
    clones.push_back(clone);
  };
  newClone(nullptr);
  newClone(&clones[0]);
  for (int step = 0; step < 60; ++step) {
    const std::size_t index = pick(clones.size());
    const std::string who = "clone" + std::to_string(index);
    Clone& clone = clones[index];
    switch (pick(12)) {
    case 0:
    case 1: {
      Source& source = clone.Sources[pick(clone.Sources.size())];
      if (!source.RunOnce) {
        ++source.Version;
        source.Broken = false;
        steps.push_back(who + ": edit " + source.Name);
      }
      break;
    }
    case 2:
      clone.Sources.push_back({"m" + std::to_string(nextRunOnce++), 1, true});
      steps.push_back(who + ": add run-once " + clone.Sources.back().Name);
      break;
    case 3: {
      Source& source = clone.Sources[pick(clone.Sources.size())];
      if (!source.RunOnce) {
        source.Broken = true;
        steps.push_back(who + ": break " + source.Name);
      }
      break;
    }
    case 4: {
      const std::size_t from = pick(clones.size());
      if (from != index) {
        clone.Sources = clones[from].Sources;
        steps.push_back(who + ": pull from clone" + std::to_string(from));
      }
      break;
    }
    case 5:
      newClone(&clones[pick(clones.size())]);
      steps.push_back("fresh clone" + std::to_string(clones.size() - 1));
      break;
    case 6: {
      // The killing line goes into one source; the run may end before it
      // (a failing source) or skip it (a run-once source received).
      Source& source = clone.Sources[pick(clone.Sources.size())];
      source.Kills = true;
      const RunResult r = RunClone(clone, {});
      source.Kills = false;
      steps.push_back(who + ": run killed in " + source.Name + " -> " +
                      std::to_string(r.ExitCode));
      break;
    }
    case 7: {
      const std::string before = db.Dump();
      const RunResult r = RunClone(clone, {"/dry"});
      steps.push_back(who + ": dry -> " + std::to_string(r.ExitCode));
      // Rows of the lock table aside, a dry run changes nothing.
      EXPECT_EQ(db.Dump(), before) << r.Out << r.Err << Steps();
      break;
    }
    case 8: {
      bool broken = false;
      for (const Source& source : clone.Sources)
        broken = broken || source.Broken;
      if (broken)
        break;
      ApplyByHand(clone);
      const RunResult r = RunClone(clone, {"/mark"});
      steps.push_back(who + ": applied by hand, /mark -> " + std::to_string(r.ExitCode));
      EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err << Steps();
      if (r.ExitCode == 0)
        CheckDatabaseHolds(clone);
      break;
    }
    default: {
      bool broken = false;
      for (const Source& source : clone.Sources)
        broken = broken || source.Broken;
      const RunResult r = RunClone(clone, {});
      steps.push_back(who + ": run -> " + std::to_string(r.ExitCode));
      if (r.ExitCode == 0)
        CheckDatabaseHolds(clone);
      // A broken source fails the run; nothing else does in this model but
      // a refused run-once source.
      if (broken) {
        EXPECT_NE(r.ExitCode, 0) << Steps();
      }
      break;
    }
    }
    CheckNothingRanTwice();
    if (HasFatalFailure() || HasFailure())
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RegistryClones, ::testing::Values(1u, 2u, 3u));

} // namespace

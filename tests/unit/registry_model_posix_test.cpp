// The registry's promise as a model: clones at different paths, fresh
// clones made along the way, all compiling into one real sqlite3 database
// through the registry, with random edits, new run-once sources, sources
// that fail, runs killed between a file and its receipt, and dry runs.
// The run below decides each source with the registry's rule and the
// run-once review, as the tool's run does. After every run that ends well
// the database holds what that clone's sources say, and no run-once source
// ever reached the database twice, counted from the database's own log
// (each run-once source inserts its name into it), not from the registry.
#include "compile/CompileDecision.h"
#include "compile/Registry.h"
#include "compile/RegistryOutput.h"
#include "compile/RunOnceReview.h"
#include "compile/TargetRegistry.h"
#include "common/KXRExceptions.h"
#include "process/ExecProcess.h"
#include "util/FileFacts.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "UnitSupport.h"

namespace {

using unit::TempDir;

// One source of a clone: a name, a version, and whether it runs once or is
// broken (its statements fail in the database).
struct Source {
  std::string Name;
  int Version = 1;
  bool RunOnce = false;
  bool Broken = false;

  // Its translation. A plain source sets its row of the "state" table; a
  // run-once source logs its name, which must happen once.
  std::string Text() const {
    if (RunOnce)
      return "INSERT INTO once_log VALUES ('" + Name + "');\n";
    if (Broken)
      return "INSERT INTO state VALUES ('" + Name + "', 'half');\nINSERT INTO nowhere VALUES (1);\n";
    return "INSERT OR REPLACE INTO state VALUES ('" + Name + "', 'v" + std::to_string(Version) +
           "');\n";
  }
};

struct Clone {
  std::string Path; // where its files are written, a place of its own
  std::vector<Source> Sources;
};

struct Killed {};

class Database {
public:
  explicit Database(const std::string& dir) : dir_(dir), db_(dir + "/target.db") {
    Run("CREATE TABLE state (k TEXT PRIMARY KEY, v TEXT);\nCREATE TABLE once_log (k TEXT);\n");
  }
  // sqlite3 on a script; its output, and its exit code.
  std::string Run(const std::string& script, std::uint32_t* exitCode = nullptr) {
    unit::WriteFile(dir_ + "/script.sql", script);
    TExecProcess sqlite;
    sqlite.CommandLine = "sqlite3 -bail \"" + db_ + "\" \".read '" + dir_ + "/script.sql'\"";
    sqlite.StdOutFile = dir_ + "/out.txt";
    sqlite.StdErrFile = dir_ + "/err.txt";
    sqlite.Start();
    sqlite.Wait();
    if (exitCode)
      *exitCode = sqlite.ExitCode;
    return unit::ReadFile(dir_ + "/out.txt");
  }
  std::map<std::string, std::string> State() {
    std::map<std::string, std::string> state;
    std::istringstream lines(Run(".mode list\nSELECT k || '=' || v FROM state;\n"));
    for (std::string line; std::getline(lines, line);)
      state[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return state;
  }
  std::map<std::string, int> OnceLog() {
    std::map<std::string, int> log;
    std::istringstream lines(Run(".mode list\nSELECT k FROM once_log;\n"));
    for (std::string line; std::getline(lines, line);)
      ++log[line];
    return log;
  }
  // What the sources and receipts left, the lock's table aside: a dry run
  // may take over the lock of a killed run.
  std::string Dump() { return Run(".dump state\n.dump once_log\n.dump kxr2_received\n"); }

private:
  std::string dir_;
  std::string db_;
};

// The database as a session reaches it; a kill comes after a chosen file
// was read and before what follows it.
class Channel : public TRegistryChannel {
public:
  explicit Channel(Database& db) : db_(db) {}
  std::string Query(const std::string& statements) override { return db_.Run(statements); }
  void CompileFileBetween(const std::string& path, const std::string& before,
                          const std::string& after, std::optional<TChildRecord>*) override {
    std::uint32_t exitCode = 0;
    if (killAt_ == 0) {
      // The client took the file and then the run was killed: its input
      // ends, and the open transaction with it.
      db_.Run(before + ".read '" + path + "'\n", &exitCode);
      throw Killed{};
    }
    --killAt_;
    db_.Run(before + ".read '" + path + "'\n" + after, &exitCode);
    if (exitCode != 0)
      throw EKXRException("Error translating SQL");
  }
  int killAt_ = -1;

private:
  Database& db_;
};

std::string Digest(const std::string& text) {
  return ContentHashHex(HashText(text));
}

class RegistryModel : public ::testing::TestWithParam<unsigned> {
protected:
  TempDir dir;
  Database db{dir.Path()};
  Channel channel{db};
  std::vector<Clone> clones;
  std::set<std::uint64_t> ended; // processes of runs that were killed
  std::uint64_t nextProcess = 100;
  int nextRunOnce = 1;
  std::vector<std::string> steps; // what happened, for a failing seed
  // The registries of killed runs, which never give their lock back while
  // the test runs.
  std::vector<std::unique_ptr<TTargetRegistry>> killed;

  // One run of a clone: 0 when it ends well, 1 when it is refused or a
  // source fails, -1 when it was killed. dry: decides and sends nothing.
  int RunClone(Clone& clone, bool dry, int killAt) {
    TRegistrySettings settings;
    settings.Project = "shop";
    const std::uint64_t process = nextProcess++;
    auto registry = std::make_unique<TTargetRegistry>(
        channel, TRegistryDialect::Sqlite3, settings, "(default)",
        TRegistryWriter{"ann", "h", process, std::to_string(process), "1.0.3"}, [] {
          // No run of the model runs at the same time as another.
          ADD_FAILURE() << "a run waited for a lock";
          throw Killed{};
        },
        [this](std::uint64_t id) { return !ended.count(id); });
    registry->Open(!dry);
    // The run-once sources as a whole, before anything is touched.
    std::vector<TListedRunOnce> listed;
    for (const Source& source : clone.Sources)
      if (source.RunOnce)
        listed.push_back({source.Name, Digest(source.Text()), source.Text().size()});
    const TRunOnceReview review = ReviewRunOnce(listed, registry->Rows(), {});
    if (!RunOnceRefusal(review, false, "(default)", "shop.xml").empty())
      return 1;
    std::set<std::string> renamed;
    for (const auto& [now, before] : review.Renamed)
      renamed.insert(now);
    channel.killAt_ = killAt;
    for (const Source& source : clone.Sources) {
      const std::string text = source.Text();
      const std::string digest = Digest(text);
      const TRegistryHolds holds = registry->Holds(source.Name, digest, text.size());
      const TCompileDecision decision = DecideCompile(FinishAgainstRegistry(
          {true, false, false, source.RunOnce, holds, renamed.count(source.Name) > 0}));
      if (decision.Outcome != TCompileOutcome::Compile || dry)
        continue;
      const std::string file = clone.Path + "/" + source.Name + ".sql";
      unit::WriteFile(file, text);
      try {
        registry->CompileWithReceipt(file, source.Name, digest, text.size(), source.RunOnce,
                                     true, nullptr);
      } catch (const EKXRException&) {
        return 1;
      } catch (const Killed&) {
        // A killed run neither gives its lock back nor ends in order.
        ended.insert(process);
        killed.push_back(std::move(registry));
        return -1;
      }
    }
    registry->Close();
    return 0;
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
};

TEST_P(RegistryModel, TheDatabaseHoldsWhatEachCloneSays) {
  std::mt19937 random(GetParam());
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto newClone = [&](const Clone* from) {
    Clone clone;
    clone.Path = dir.Path() + "/clone" + std::to_string(clones.size());
    std::filesystem::create_directories(clone.Path);
    if (from)
      clone.Sources = from->Sources;
    else
      for (int i = 0; i < 4; ++i)
        clone.Sources.push_back({"s" + std::to_string(i)});
    clones.push_back(clone);
  };
  newClone(nullptr);
  newClone(&clones[0]);
  for (int step = 0; step < 60; ++step) {
    Clone& clone = clones[pick(clones.size())];
    const std::string who = clone.Path.substr(clone.Path.rfind('/') + 1);
    switch (pick(9)) {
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
      const Clone& from = clones[pick(clones.size())];
      if (&from != &clone) {
        clone.Sources = from.Sources;
        steps.push_back(who + ": pull");
      }
      break;
    }
    case 5:
      newClone(&clones[pick(clones.size())]);
      steps.push_back("fresh clone " + std::to_string(clones.size() - 1));
      break;
    case 6: {
      const int at = static_cast<int>(pick(3));
      const int code = RunClone(clone, false, at);
      steps.push_back(who + ": run killed at file " + std::to_string(at) + " -> " +
                      std::to_string(code));
      break;
    }
    case 7: {
      const std::string before = db.Dump();
      const int code = RunClone(clone, true, -1);
      steps.push_back(who + ": dry -> " + std::to_string(code));
      // Rows of the lock table aside, a dry run changes nothing.
      EXPECT_EQ(db.Dump(), before) << Steps();
      break;
    }
    default: {
      bool broken = false;
      for (const Source& source : clone.Sources)
        broken = broken || source.Broken;
      const int code = RunClone(clone, false, -1);
      steps.push_back(who + ": run -> " + std::to_string(code));
      if (code == 0)
        CheckDatabaseHolds(clone);
      // A broken source fails the run; nothing else does in this model
      // but a refused run-once source.
      if (broken) {
        EXPECT_NE(code, 0) << Steps();
      }
      break;
    }
    }
    CheckNothingRanTwice();
    if (HasFatalFailure() || HasFailure())
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RegistryModel, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace

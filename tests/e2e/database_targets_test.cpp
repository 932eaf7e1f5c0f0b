// The promise for every database a project compiles into: when a run into
// a target ends with exit code 0, that target's database holds, for every
// entry set to compile, what the entry's source translates to now, and a
// run-once source reached each database at most once. Checked on random
// sequences (fixed seeds) of edits, switches of the database (through an
// environment reference, through the project file, named targets), trees
// copied or cloned in place, translated files and ".bak"s written in place
// by hand, "/mark" of a database known to be current, failing clients and
// dry runs. After every step no ".bak" may be another name of its
// translated file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kContents = {"A\n", "B\n"};

struct Entry {
  std::string Source;
  std::string Translated;
  bool Once;
};
const std::vector<Entry> kEntries = {
    {"a.mql", "a.sql", false}, {"b.mql", "b.sql", false}, {"o.mql", "o.sql", true}};
const std::size_t kOnce = 2;

// Where a run compiles into: the default target, whose database the client
// template names through %KXDB% or literally, or a named target.
enum class DefaultName { ThroughEnvironment, InProjectFile };

class TargetsModel {
public:
  explicit TargetsModel(unsigned seed) : seed_(seed), random_(seed) {
    for (const Entry& e : kEntries) {
      content_[e.Source] = 0;
      p_.Write(e.Source, kContents[0]);
    }
    MakeDatabases();
  }

  void Walk(int steps) {
    for (step_ = 1; step_ <= steps; ++step_) {
      const int kind = Pick(100);
      bool ok = true;
      if (kind < 30)
        Edit(static_cast<std::size_t>(Pick(2)));
      else if (kind < 33)
        Edit(kOnce);
      else if (kind < 41)
        SwitchDefault();
      else if (kind < 45)
        CopyInPlace(false);
      else if (kind < 48)
        CopyInPlace(true);
      else if (kind < 53)
        WriteTranslationInPlace();
      else if (kind < 56)
        WriteBakInPlace();
      else if (kind < 63)
        ok = Mark();
      else if (kind < 68)
        ok = Dry();
      else
        ok = Run();
      if (!ok || !NoBakIsASecondName() || !RunOnceAtMostOnce())
        return;
    }
  }

private:
  fs::path Dbs() const { return p_.Root() / "dbs"; }
  // Every database, empty.
  void MakeDatabases() const {
    for (const char* name : {"dev", "test", "file", "t1", "t2"})
      fs::create_directories(Dbs() / name);
  }
  fs::path Db(const std::string& name) const { return Dbs() / name; }
  fs::path Calls(const std::string& name) const { return Dbs() / (name + ".calls"); }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  void Log(const std::string& line) { log_ << "  step " << step_ << ": " << line << "\n"; }

  // The database of the default target as the project file and the
  // environment name it now.
  std::string DefaultDb() const {
    return defaultName_ == DefaultName::InProjectFile ? "file" : environmentDb_;
  }

  // The client: copies the translation into its database and only then
  // records the call, so that the calls file counts what each database
  // received whole. A failing client copies half and records nothing.
  std::string Client(const std::string& db, bool fails) const {
    const std::string dir = Dbs().string() + "/" + db;
    if (fails)
      return ChildCommand("--copy-part-to \"" + dir + "\" \"#FILE_NAME#\" --exit 1");
    return ChildCommand("--copy-to \"" + dir + "\" \"#FILE_NAME#\" --record \"" + dir + ".calls\"");
  }

  void WriteProject(bool fails) {
    std::vector<SourceEntry> files;
    for (const Entry& e : kEntries)
      files.push_back({e.Source, e.Once ? R"(once="true")" : ""});
    std::string xml =
        ProjectXml({.Options = {"-P"},
                    .CommandLine = Client(
                        defaultName_ == DefaultName::InProjectFile ? "file" : "%KXDB%", fails),
                    .Files = files});
    const std::string targets =
        "  <targets>\n    <target name=\"t1\"><commandLine>" + XmlEscape(Client("t1", fails)) +
        "</commandLine></target>\n    <target name=\"t2\"><commandLine>" +
        XmlEscape(Client("t2", fails)) + "</commandLine></target>\n  </targets>\n";
    xml.insert(xml.find("</project>"), targets);
    p_.Write("p.xml", xml);
  }

  void Edit(std::size_t which) {
    const Entry& e = kEntries[which];
    content_[e.Source] = 1 - content_[e.Source];
    p_.Write(e.Source, kContents[content_[e.Source]]);
    Log("edit " + e.Source + " -> " + kContents[content_[e.Source]].substr(0, 1));
  }

  void SwitchDefault() {
    if (Pick(3) == 0) {
      defaultName_ = DefaultName::InProjectFile;
      Log("the project file names database file");
    } else {
      defaultName_ = DefaultName::ThroughEnvironment;
      environmentDb_ = Pick(2) == 0 ? "dev" : "test";
      Log("KXDB=" + environmentDb_);
    }
  }

  // The project directory copied and put back in place: every file is a new
  // one with new times. A clone has no state; its databases are new too, as
  // a colleague's would be.
  void CopyInPlace(bool clone) {
    const fs::path copy = p_.Root() / "copy";
    fs::copy(p_.Dir(), copy, fs::copy_options::recursive);
    fs::remove_all(p_.Dir());
    fs::rename(copy, p_.Dir());
    if (clone) {
      fs::remove(p_.Path("p.xml.state"));
      fs::remove_all(Dbs());
      MakeDatabases();
      received_.clear();
    }
    Log(clone ? "clone in place, with new databases" : "copy the tree in place");
  }

  // A preview (m4 -P a.mql > a.sql) or an editor writes into the translated
  // file itself.
  void WriteTranslationInPlace() {
    const Entry& e = kEntries[static_cast<std::size_t>(Pick(3))];
    if (!p_.Exists(e.Translated))
      return;
    p_.Write(e.Translated, kContents[content_[e.Source]]);
    Log("write " + e.Translated + " in place with its source's translation");
  }

  // Someone restores a ".bak" of their own.
  void WriteBakInPlace() {
    const Entry& e = kEntries[static_cast<std::size_t>(Pick(3))];
    const std::string bak = e.Translated + ".bak";
    if (!p_.Exists(bak))
      return;
    const std::string text = kContents[static_cast<std::size_t>(Pick(2))];
    p_.Write(bak, text);
    Log("write " + bak + " in place with " + text.substr(0, 1));
  }

  // The target a run goes to: its arguments, database and name in the log.
  struct Target {
    std::vector<std::string> Args;
    std::string Db;
  };
  Target PickTarget() {
    switch (Pick(4)) {
    case 0:
      return {{"/target:t1"}, "t1"};
    case 1:
      return {{"/target:t2"}, "t2"};
    default:
      return {{}, DefaultDb()};
    }
  }

  RunResult RunKxr2(const std::vector<std::string>& args) {
    return p_.Run(args, {{"KXDB", environmentDb_}});
  }

  // Whether a run into db must be refused: its run-once source changed since
  // db received it.
  bool RunOnceChangedFor(const std::string& db) const {
    auto found = received_.find(db);
    return found != received_.end() && found->second != content_.at(kEntries[kOnce].Source);
  }

  static std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
  }

  // A run that must be refused because of the run-once source, or must
  // succeed; true when it ended as it must.
  bool EndedAsItMust(const RunResult& r, const std::string& db, bool clientFails) {
    if (RunOnceChangedFor(db)) {
      if (r.ExitCode != 1 || r.Err.find("has changed since") == std::string::npos)
        return Broken("a changed run-once source was not refused for database " + db);
      return true;
    }
    if (r.ExitCode == 0)
      return true;
    if (clientFails && FirstLine(r.Err) == "Error translating SQL")
      return true;
    return Broken("the run failed: " + FirstLine(r.Err));
  }

  bool Run() {
    const Target target = PickTarget();
    const bool fails = Pick(4) == 0;
    WriteProject(fails);
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), target.Args.begin(), target.Args.end());
    const int mode = Pick(4);
    if (mode == 0)
      args.push_back("/build");
    else if (mode == 1)
      args.push_back("/jobs:2");
    const RunResult r = RunKxr2(args);
    Log("run into " + target.Db + (fails ? " (client fails)" : "") +
        (args.size() > 1 + target.Args.size() ? " " + args.back() : "") + " -> exit " +
        std::to_string(r.ExitCode) + (r.Err.empty() ? "" : ": " + FirstLine(r.Err)));
    if (!EndedAsItMust(r, target.Db, fails))
      return false;
    if (r.ExitCode != 0)
      return true;
    if (!received_.count(target.Db))
      received_[target.Db] = content_[kEntries[kOnce].Source];
    return DatabaseIsCurrent(target.Db);
  }

  // The user knows the database is current (it was restored from a dump of
  // one, say) and says so with /mark.
  bool Mark() {
    const Target target = PickTarget();
    WriteProject(false);
    for (const Entry& e : kEntries) {
      // A run-once source the database received stays as it was.
      if (e.Once && received_.count(target.Db))
        continue;
      WriteFile(Db(target.Db) / e.Translated, kContents[content_[e.Source]]);
    }
    std::vector<std::string> args = {"p.xml", "/mark"};
    args.insert(args.end(), target.Args.begin(), target.Args.end());
    const RunResult r = RunKxr2(args);
    Log("database " + target.Db + " made current by hand, then /mark -> exit " +
        std::to_string(r.ExitCode) + (r.Err.empty() ? "" : ": " + FirstLine(r.Err)));
    if (!EndedAsItMust(r, target.Db, false))
      return false;
    if (r.ExitCode == 0 && !received_.count(target.Db))
      received_[target.Db] = content_[kEntries[kOnce].Source];
    return true;
  }

  // A dry run touches neither the project nor any database.
  bool Dry() {
    const Target target = PickTarget();
    WriteProject(false);
    const auto project = Snapshot(p_.Dir());
    const auto databases = Snapshot(Dbs());
    std::vector<std::string> args = {"p.xml", "/dry"};
    args.insert(args.end(), target.Args.begin(), target.Args.end());
    const RunResult r = RunKxr2(args);
    Log("/dry into " + target.Db + " -> exit " + std::to_string(r.ExitCode));
    if (!EndedAsItMust(r, target.Db, false))
      return false;
    if (Snapshot(p_.Dir()) != project)
      return Broken("a dry run changed the project");
    if (Snapshot(Dbs()) != databases)
      return Broken("a dry run changed a database");
    return true;
  }

  bool DatabaseIsCurrent(const std::string& db) {
    for (const Entry& e : kEntries) {
      const fs::path copy = Db(db) / e.Translated;
      if (!fs::exists(copy) || ReadFile(copy) != kContents[content_[e.Source]])
        return Broken("database " + db + " does not hold the current translation of " + e.Source);
    }
    return true;
  }

  bool NoBakIsASecondName() {
    for (const Entry& e : kEntries) {
      const fs::path translated = p_.Path(e.Translated);
      const fs::path bak = p_.Path(e.Translated + ".bak");
      if (fs::exists(translated) && fs::exists(bak) && fs::equivalent(translated, bak))
        return Broken(e.Translated + ".bak is another name of " + e.Translated);
    }
    return true;
  }

  bool RunOnceAtMostOnce() {
    for (const auto& entry : fs::directory_iterator(Dbs())) {
      if (entry.path().extension() != ".calls")
        continue;
      int count = 0;
      for (const auto& call : RecordedCalls(entry.path()))
        for (const std::string& argument : call)
          if (fs::path(argument).filename() == kEntries[kOnce].Translated)
            ++count;
      if (count > 1)
        return Broken("the run-once source reached " + entry.path().stem().string() + " " +
                      std::to_string(count) + " times");
    }
    return true;
  }

  bool Broken(const std::string& what) {
    std::ostringstream files;
    for (const auto& [name, content] : Snapshot(Dbs()))
      files << "    " << name << ": " << content.substr(0, content.find('\n')) << "\n";
    ADD_FAILURE() << "seed " << seed_ << ", step " << step_ << ": " << what << "\nSteps so far:\n"
                  << log_.str() << "Databases:\n"
                  << files.str();
    return false;
  }

  const unsigned seed_;
  std::mt19937 random_;
  TestProject p_;
  std::map<std::string, std::size_t> content_; // by source: index into kContents
  DefaultName defaultName_ = DefaultName::ThroughEnvironment;
  std::string environmentDb_ = "dev";
  // By database: the content of the run-once source it received.
  std::map<std::string, std::size_t> received_;
  std::ostringstream log_;
  int step_ = 0;
};

TEST(DatabaseTargets, EveryDatabaseHoldsTheSourcesAfterEveryRun) {
  // Fixed seeds, so that a failing sequence repeats exactly.
  for (unsigned seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TargetsModel(seed).Walk(50);
  }
}

} // namespace

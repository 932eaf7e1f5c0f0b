// The promise for every database a project compiles into: when a run into
// a target ends with exit code 0, that target's database holds, for every
// entry set to compile, what the entry's source translates to now, and a
// run-once source reached each database at most once. Checked on random
// sequences (fixed seeds) of edits, switches of the database (through an
// environment reference, through the project file, named targets), trees
// copied or cloned in place, translated files and ".bak"s written in place
// by hand, "/mark" of a database known to be current, failing clients and
// dry runs. Aimed at a run that trusts a file by its identity, size and
// times: translated files and ".bak"s rewritten in place or swapped for
// another file of the same size with both times put back, file times from
// before the clock was put back, and time for the racy window to pass.
// After every step no ".bak" may be another name of its translated file, and
// after every run that ends with exit code 0 each translated file holds its
// source's translation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "E2EFileTimes.h"
#include "E2EModelWalk.h"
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
// How far the clock is put back: past the racy window of 2 s.
constexpr std::chrono::seconds kClockBack{3};

// The threat a seed aims at a run that trusts the files of an entry by
// their facts: each changes a translated file or ".bak" behind kxr2's back
// and keeps its size, and its times, or gives it older ones.
enum class Threat {
  ClaimInPlace,       // the ".bak" claims a translation the database lacks
  ClaimByCopy,        // the same by a new file
  ClaimOlder,         // the same in place after the clock was put back
  TranslationInPlace, // the translated file holds what its source does not
                      // translate to
  TranslationByCopy,  // the same by a new file
  TranslationOlder,   // the same in place after the clock was put back
  ClockAhead,         // every file ahead of the clock
};
const std::vector<Threat> kThreats = {Threat::ClaimInPlace,      Threat::ClaimByCopy,
                                      Threat::ClaimOlder,        Threat::TranslationInPlace,
                                      Threat::TranslationByCopy, Threat::TranslationOlder,
                                      Threat::ClockAhead};
// The steps of an aimed threat (see TargetsModel::Aimed).
constexpr int kAimedSteps = 6;

// Where a run compiles into: the default target, whose database the client
// template names through %KXDB% or literally, or a named target.
enum class DefaultName { ThroughEnvironment, InProjectFile };

class TargetsModel {
public:
  TargetsModel(unsigned seed, int steps, int aimAt, Threat threat)
      : seed_(seed), steps_(steps), aimAt_(aimAt), threat_(threat), random_(seed) {
    for (const Entry& e : kEntries) {
      content_[e.Source] = 0;
      p_.Write(e.Source, kContents[0]);
    }
    MakeDatabases();
  }

  // One step of the walk: steps random ones, and from step aimAt on the
  // steps of the seed's aimed threat (see Aimed). The walk stops at the
  // first broken rule, which it reports with the whole sequence so far;
  // false when it has stopped or ended.
  bool Step() {
    ++step_;
    bool ok = true;
    if (step_ >= aimAt_ && step_ < aimAt_ + kAimedSteps)
      ok = Aimed(step_ - aimAt_);
    else if (step_ <= steps_ + kAimedSteps)
      ok = RandomStep();
    else
      return false;
    return ok && NoBakIsASecondName() && RunOnceAtMostOnce();
  }

  std::chrono::steady_clock::time_point ReadyAt() const { return readyAt_; }

private:
  bool RandomStep() {
    const int kind = Pick(100);
    if (kind < 25)
      Edit(static_cast<std::size_t>(Pick(2)));
    else if (kind < 28)
      Edit(kOnce);
    else if (kind < 34)
      SwitchDefault();
    else if (kind < 38)
      CopyInPlace(false);
    else if (kind < 41)
      CopyInPlace(true);
    else if (kind < 45)
      WriteTranslationInPlace();
    else if (kind < 48)
      WriteBakInPlace();
    else if (kind < 53)
      GiveThreatBytes(PickHow());
    else if (kind < 58)
      RandomClaim();
    else if (kind < 60)
      PutClockBack();
    else if (kind < 66)
      return Mark();
    else if (kind < 71)
      return Dry();
    else
      return RandomRun();
    return true;
  }

  // An aimed threat: the entry's files settle (two runs, as a changed
  // translation is compiled in both), age past the racy window and come to
  // be vouched for by their facts in a third run; then the threat, and the
  // run that must see through it.
  bool Aimed(int i) {
    const Entry& e = kEntries[0];
    switch (i) {
    case 2:
      LetTimePass();
      return true;
    case 4:
      switch (threat_) {
      case Threat::ClaimInPlace:
        ClaimTranslation(e, How::InPlace);
        break;
      case Threat::ClaimByCopy:
        ClaimTranslation(e, How::ByCopy);
        break;
      case Threat::ClaimOlder:
        ClaimTranslation(e, How::Older);
        break;
      case Threat::TranslationInPlace:
        MisleadTranslation(e, How::InPlace);
        break;
      case Threat::TranslationByCopy:
        MisleadTranslation(e, How::ByCopy);
        break;
      case Threat::TranslationOlder:
        MisleadTranslation(e, How::Older);
        break;
      case Threat::ClockAhead:
        PutClockBack();
        break;
      }
      return true;
    default:
      return Run(DefaultTarget(), false, {});
    }
  }

  void RandomClaim() {
    const Entry& e = kEntries[static_cast<std::size_t>(Pick(2))];
    ClaimTranslation(e, PickHow());
  }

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

  // Whether the clients of the next run fail, told through a file: a
  // client's command is what the state knows a target by, so a failing one
  // must be the same command.
  fs::path ClientFails() const { return p_.Root() / "client-fails"; }
  void SetClientFails(bool fails) const { WriteFile(ClientFails(), fails ? "fails" : "works"); }

  // The client: copies half the translation into its database, then, unless
  // it fails, the whole and only then records the call, so that the calls
  // file counts what each database received whole.
  std::string Client(const std::string& db) const {
    const std::string dir = Dbs().string() + "/" + db;
    return ChildCommand("--copy-part-to \"" + dir + "\" \"#FILE_NAME#\" --fail-if \"" +
                        ClientFails().string() + "\" fails --copy-to \"" + dir +
                        "\" \"#FILE_NAME#\" --record \"" + dir + ".calls\"");
  }

  void WriteProject(bool fails) {
    SetClientFails(fails);
    std::vector<SourceEntry> files;
    for (const Entry& e : kEntries)
      files.push_back({e.Source, e.Once ? R"(once="true")" : ""});
    std::string xml = ProjectXml(
        {.Options = {"-P"},
         .CommandLine = Client(defaultName_ == DefaultName::InProjectFile ? "file" : "%KXDB%"),
         .Files = files});
    const std::string targets = "  <targets>\n    <target name=\"t1\"><commandLine>" +
                                XmlEscape(Client("t1")) +
                                "</commandLine></target>\n    <target name=\"t2\"><commandLine>" +
                                XmlEscape(Client("t2")) + "</commandLine></target>\n  </targets>\n";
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
      fs::remove(p_.Path("kxr2.state"));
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

  // How a file is given other bytes of its size behind kxr2's back.
  enum class How {
    InPlace, // written in place, its times put back: only its change time moves
    ByCopy,  // a new file put in its place with its times
    Older,   // written in place after the clock was put back: its times are
             // older than before
  };
  void GiveBytes(const std::string& file, const std::string& text, How how) const {
    if (how == How::ByCopy) {
      ReplaceKeepingTimes(p_.Path(file), text);
      return;
    }
    RewriteInPlaceKeepingTimes(p_.Path(file), text);
    if (how == How::Older)
      ShiftTimes(p_.Path(file), -kClockBack);
  }
  static std::string Told(const std::string& file, How how) {
    switch (how) {
    case How::InPlace:
      return "rewrite " + file + " in place, its size and both times kept,";
    case How::ByCopy:
      return "replace " + file + " by a new file of its size with its times,";
    case How::Older:
      return "the clock is put back 3 s, then " + file +
             " is rewritten in place, its size kept and its times 3 s older,";
    }
    return "";
  }
  How PickHow() {
    switch (Pick(3)) {
    case 0:
      return How::InPlace;
    case 1:
      return How::ByCopy;
    default:
      return How::Older;
    }
  }

  // The bytes that make a translated file or ".bak" a threat: for a ".bak"
  // those of its translated file (claiming a translation its database may
  // never have got), for a translated file those its source does not
  // translate to; now and then its own bytes, as a plain copy holds them.
  struct Bytes {
    std::string Text;
    std::string Shown;
  };
  std::optional<Bytes> ThreatBytes(const Entry& e, bool bak) {
    const std::string file = bak ? e.Translated + ".bak" : e.Translated;
    const bool own = Pick(3) == 0;
    if (!p_.Exists(file))
      return std::nullopt;
    std::optional<Bytes> bytes;
    if (own)
      bytes = Bytes{p_.Read(file), "its own bytes"};
    else if (bak && p_.Exists(e.Translated))
      bytes = Bytes{p_.Read(e.Translated), "the bytes of " + e.Translated};
    else if (!bak)
      bytes = Bytes{kContents[1 - content_[e.Source]], "what its source does not translate to"};
    if (!bytes || bytes->Text.size() != p_.Read(file).size())
      return std::nullopt;
    bytes->Shown += " (" + bytes->Text.substr(0, 1) + ")";
    return bytes;
  }

  // A translated file or ".bak" given other bytes of its size.
  void GiveThreatBytes(How how) {
    const Entry& e = kEntries[static_cast<std::size_t>(Pick(3))];
    const bool bak = Pick(2) == 0;
    const std::optional<Bytes> bytes = ThreatBytes(e, bak);
    if (!bytes)
      return;
    const std::string file = bak ? e.Translated + ".bak" : e.Translated;
    GiveBytes(file, bytes->Text, how);
    Log(Told(file, how) + " with " + bytes->Shown);
  }

  // A ".bak" made to claim a translation its database never got: a source
  // is edited and previewed into its translated file, and its ".bak" is
  // given the same bytes.
  void ClaimTranslation(const Entry& e, How how) {
    const std::string bak = e.Translated + ".bak";
    if (!p_.Exists(bak))
      return;
    content_[e.Source] = 1 - content_[e.Source];
    const std::string& text = kContents[content_[e.Source]];
    p_.Write(e.Source, text);
    p_.Write(e.Translated, text);
    GiveBytes(bak, text, how);
    Log("edit " + e.Source + " -> " + text.substr(0, 1) + " and preview it into " + e.Translated +
        "; " + Told(bak, how) + " with the same");
  }

  // A translated file given bytes its source does not translate to.
  void MisleadTranslation(const Entry& e, How how) {
    if (!p_.Exists(e.Translated))
      return;
    const std::string& text = kContents[1 - content_[e.Source]];
    GiveBytes(e.Translated, text, how);
    Log(Told(e.Translated, how) + " with what its source does not translate to (" +
        text.substr(0, 1) + ")");
  }

  // The clock put back by a little more than the racy window: the files
  // written before carry times later than the clock of the runs that follow.
  void PutClockBack() {
    for (const auto& entry : fs::recursive_directory_iterator(p_.Dir()))
      if (entry.is_regular_file())
        ShiftTimes(entry.path(), kClockBack);
    Log("the clock is put back 3 s: every file of the project is ahead of it");
  }

  void LetTimePass() {
    // Past the window in which the state and the records vouch for a file
    // by its content only: later runs compare the files' facts.
    readyAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(2100);
    Log("2.1 s pass");
  }

  // The target a run goes to: its arguments, database and name in the log.
  struct Target {
    std::vector<std::string> Args;
    std::string Db;
  };
  Target DefaultTarget() const { return {{}, DefaultDb()}; }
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

  bool RandomRun() {
    const Target target = PickTarget();
    const bool fails = Pick(4) == 0;
    return Run(target, fails, PickMode());
  }

  std::string PickMode() {
    switch (Pick(4)) {
    case 0:
      return "/build";
    case 1:
      return "/jobs:2";
    default:
      return "";
    }
  }

  bool Run(const Target& target, bool fails, const std::string& mode) {
    WriteProject(fails);
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), target.Args.begin(), target.Args.end());
    if (!mode.empty())
      args.push_back(mode);
    const RunResult r = RunKxr2(args);
    Log("run into " + target.Db + (fails ? " (client fails)" : "") +
        (mode.empty() ? "" : " " + mode) + " -> exit " + std::to_string(r.ExitCode) +
        (r.Err.empty() ? "" : ": " + FirstLine(r.Err)));
    if (!EndedAsItMust(r, target.Db, fails))
      return false;
    if (r.ExitCode != 0)
      return true;
    if (!received_.count(target.Db))
      received_[target.Db] = content_[kEntries[kOnce].Source];
    return DatabaseIsCurrent(target.Db) && TranslationsAreCurrent();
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
    if (r.ExitCode != 0)
      return true;
    if (!received_.count(target.Db))
      received_[target.Db] = content_[kEntries[kOnce].Source];
    return TranslationsAreCurrent();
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

  // A run that ended with exit code 0 translated every source anew, or kept
  // a translation that is what its source translates to now.
  bool TranslationsAreCurrent() {
    for (const Entry& e : kEntries)
      if (!p_.Exists(e.Translated) || p_.Read(e.Translated) != kContents[content_[e.Source]])
        return Broken(e.Translated + " does not hold the current translation of " + e.Source);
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
          if (fs::path(argument).filename() == kEntries[kOnce].Translated) {
            ++count;
            break;
          }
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
  const int steps_;
  const int aimAt_;
  const Threat threat_;
  std::mt19937 random_;
  TestProject p_;
  std::map<std::string, std::size_t> content_; // by source: index into kContents
  DefaultName defaultName_ = DefaultName::ThroughEnvironment;
  std::string environmentDb_ = "dev";
  // By database: the content of the run-once source it received.
  std::map<std::string, std::size_t> received_;
  std::ostringstream log_;
  int step_ = 0;
  std::chrono::steady_clock::time_point readyAt_ = {};
};

// Fixed seeds, so that a failing sequence repeats exactly. They walk side by
// side and aim their threats at the same step, so that they let the racy
// window pass together.
TEST(DatabaseTargets, EveryDatabaseHoldsTheSourcesAfterEveryRun) {
  std::vector<std::unique_ptr<TargetsModel>> models;
  std::vector<TargetsModel*> walking;
  const std::vector<unsigned> seeds = {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u};
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    models.push_back(
        std::make_unique<TargetsModel>(seeds[i], 50, 25, kThreats[i % kThreats.size()]));
    walking.push_back(models.back().get());
  }
  WalkSideBySide(walking);
}

} // namespace

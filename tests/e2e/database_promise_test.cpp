// The promise a plain run makes: when it ends with exit code 0, the
// database holds, for every entry set to compile, what that entry's source
// translates to now. Checked on random sequences (fixed seeds) of edits,
// m4 failures, failing and killing clients, deleted companions, a compile
// state cut short, other spellings of the project (the project file
// renamed, the sources listed through a linked directory) and runs in every
// mode; the database is a directory that the client copies each compiled
// translation into. The client also leaves a copy in inc/, which the second
// source includes, as a client's ".output inc/a.sql" would: a run with
// "/jobs" must read it as the run without would, also while inc/ keeps
// whole seconds (now and then), on which the client's write in the second
// a run started shows a time before the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The texts a source takes: m4 -P passes plain text through unchanged, and
// the last one stops m4 half way.
const std::vector<std::string> kContents = {"A\n", "B\n", "half\nm4_m4exit(1)\n"};
const std::size_t kFailing = 2;

struct Entry {
  std::string Source;
  std::string Translated;
  bool Compile;
};
const std::vector<Entry> kEntries = {
    {"a.mql", "a.sql", true}, {"b.mql", "b.sql", true}, {"c.mql", "c.sql", false}};
// What the second source adds to its text: the copy the client left of the
// first one's translation.
const std::string kIncludesCopy = "m4_sinclude(`inc/a.sql')";

// How the client behaves in one run, for every translation it gets.
enum class Client { Ok, Fails, KillsBeforeCopy, KillsAfterCopy };

struct RunMode {
  const char* Name;
  std::vector<std::string> Args;
  bool Script;
  int Weight; // how often it is drawn, against the others
};
const std::vector<RunMode> kModes = {
    {"plain", {}, false, 8},
    {"/build", {"/build"}, false, 1},
    {"/script", {"/script"}, true, 3},
    {"/script /build", {"/script", "/build"}, true, 1},
    {"/jobs:2", {"/jobs:2"}, false, 3},
    {"/jobs:2 /build", {"/jobs:2", "/build"}, false, 1},
};

const std::vector<std::pair<int, const char*>> kSignals = {{15, "TERM"}, {1, "HUP"}, {9, "KILL"}};

// What a run printed per entry, shortly: "a.mql Processed OK, b.mql ...".
std::string Outcomes(const std::string& out) {
  std::string shown;
  for (const std::string& line : Lines(out)) {
    if (line.starts_with("Source file: ")) {
      const std::string path = line.substr(13);
      shown += (shown.empty() ? "" : ", ") + path.substr(path.find_last_of('/') + 1);
    } else if (line == "Processed OK" || line == "No changes found" ||
               line == "File is set to not compile") {
      shown += " " + line;
    }
  }
  return shown;
}

std::string Show(const std::map<std::string, std::string>& files) {
  std::ostringstream out;
  for (const auto& [name, content] : files) {
    std::string shown = content;
    for (std::size_t at = 0; (at = shown.find('\n', at)) != std::string::npos;)
      shown.replace(at, 1, "\\n");
    out << "    " << name << ": " << shown << "\n";
  }
  return out.str();
}

class PromiseModel {
public:
  explicit PromiseModel(unsigned seed)
      : seed_(seed), random_(seed), clockRandom_(seed + 1000), spellRandom_(seed + 2000) {
    for (const Entry& e : kEntries) {
      content_[e.Source] = 0;
      WriteSource(e, 0);
    }
    fs::create_directory(Database());
    fs::create_directory(p_.Path("inc"));
  }

  // Runs steps random steps; stops at the first broken rule, which it
  // reports with the whole sequence so far.
  void Walk(int steps) {
    for (step_ = 1; step_ <= steps; ++step_) {
      // Drawn apart, so that the walks of the other steps stay as they were.
      if (std::uniform_int_distribution<int>(0, 9)(spellRandom_) == 0)
        Respell();
      const int kind = Pick(100);
      if (kind < 40)
        Edit();
      else if (kind < 46)
        DeleteByHand("");
      else if (kind < 50)
        DeleteByHand(".bak");
      else if (kind < 53)
        CutState();
      else if (!Run())
        return;
    }
  }

private:
  fs::path Database() const { return p_.Root() / "database"; }
  fs::path LockFile() const { return p_.Root() / "client.lock"; }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void WriteSource(const Entry& e, std::size_t c) {
    p_.Write(e.Source, kContents[c] + (e.Source == "b.mql" ? kIncludesCopy : ""));
  }

  // What a source translates to now: its text, and for the second one the
  // copy in inc/ when there is one (m4 -P passes plain text through).
  std::string Expected(const Entry& e) const {
    const std::size_t c = content_.at(e.Source);
    std::string text = kContents[c];
    if (e.Source == "b.mql" && p_.Exists("inc/a.sql"))
      text += p_.Read("inc/a.sql");
    return text;
  }

  void Log(const std::string& line) { log_ << "  step " << step_ << ": " << line << "\n"; }

  // Another spelling of the same project: the project file renamed (its
  // records and the directory's state stay), or the sources listed through
  // a link to the project directory, or again as they are.
  void Respell() {
    if (std::uniform_int_distribution<int>(0, 1)(spellRandom_) == 0) {
      const std::string next = project_ == "p.xml" ? "q.xml" : "p.xml";
      fs::rename(p_.Path(project_), p_.Path(next));
      // What a killed run left under the old name (around its client, of
      // its records) is no later run's to remove: it goes with the rename.
      for (const auto& [name, content] : Snapshot(p_.Dir()))
        if (name.starts_with(project_ + ".client-err") || name.starts_with(project_ + ".lines") ||
            name.starts_with(project_ + ".deps-"))
          fs::remove(p_.Path(name));
      project_ = next;
      Log("rename the project file to " + next);
    } else {
      linked_ = !linked_;
      if (linked_ && !fs::is_symlink(p_.Path("al")))
        fs::create_directory_symlink(".", p_.Path("al"));
      Log(linked_ ? "list the sources through al, a link to the project directory"
                  : "list the sources as they are");
    }
  }

  void Edit() {
    const Entry& e = kEntries[static_cast<std::size_t>(Pick(static_cast<int>(kEntries.size())))];
    // Every edit changes the source, mostly between A and B, so that it
    // keeps going back to what an earlier run saw; the failing content is
    // drawn less often, so that runs get through.
    const std::size_t was = content_[e.Source];
    std::size_t c = Pick(8) == 0 ? kFailing : 1 - was % 2;
    if (c == was)
      c = 0;
    content_[e.Source] = c;
    WriteSource(e, c);
    Log("edit " + e.Source + " -> " + (c == kFailing ? "m4 failure" : kContents[c].substr(0, 1)));
  }

  void DeleteByHand(const std::string& suffix) {
    const Entry& e = kEntries[static_cast<std::size_t>(Pick(static_cast<int>(kEntries.size())))];
    const std::string name = e.Translated + suffix;
    const bool existed = fs::remove(p_.Path(name));
    Log("delete " + name + " by hand" + (existed ? "" : " (there was none)"));
  }

  // The compile state cut short at a point drawn at random, as a disk or a
  // copy may leave it: whatever is lost, no run may skip a compile for it.
  void CutState() {
    if (!p_.Exists("kxr2.state")) {
      Log("cut kxr2.state (there was none)");
      return;
    }
    const std::string text = p_.Read("kxr2.state");
    const std::size_t keep = static_cast<std::size_t>(Pick(static_cast<int>(text.size())));
    p_.Write("kxr2.state", text.substr(0, keep));
    Log("cut kxr2.state to " + std::to_string(keep) + " of " + std::to_string(text.size()) +
        " bytes");
  }

  // One run with a client behaviour drawn at random; false when a rule broke.
  bool Run() {
    std::vector<int> weights;
    for (const RunMode& m : kModes)
      weights.push_back(m.Weight);
    const RunMode& mode =
        kModes[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random_)];
    const int b = Pick(10);
    const Client client = b < 5   ? Client::Ok
                          : b < 8 ? Client::Fails
                          : b < 9 ? Client::KillsBeforeCopy
                                  : Client::KillsAfterCopy;
    const auto& [signal, signalName] = kSignals[static_cast<std::size_t>(Pick(3))];

    const std::string copy = "--copy-to inc \"#FILE_NAME#\" --copy-to \"" + Database().string() +
                             "\" \"#FILE_NAME#\"";
    const std::string kill = "--kill-parent " + std::to_string(signal);
    std::string arguments = "--lock \"" + LockFile().string() + "\" ";
    std::string told;
    switch (client) {
    case Client::Ok:
      arguments += copy;
      told = "client ok";
      break;
    case Client::Fails:
      // The database took part of what a failing client got.
      arguments += "--copy-to inc \"#FILE_NAME#\" --copy-part-to \"" + Database().string() +
                   "\" \"#FILE_NAME#\" --exit 1";
      told = "client copies half, then fails";
      break;
    case Client::KillsBeforeCopy:
      arguments += kill + " " + copy;
      told = std::string("client sends ") + signalName + " to kxr2, then copies";
      break;
    case Client::KillsAfterCopy:
      arguments += copy + " " + kill;
      told = std::string("client copies, then sends ") + signalName + " to kxr2";
      break;
    }
    std::vector<SourceEntry> files;
    for (const Entry& e : kEntries)
      files.push_back({(linked_ ? "al/" : "") + e.Source, e.Compile ? "" : R"(compile="false")"});
    p_.Write(
        project_,
        ProjectXml({.Options = {"-P"}, .CommandLine = ChildCommand(arguments), .Files = files}));

    std::vector<std::string> args = {project_};
    args.insert(args.end(), mode.Args.begin(), mode.Args.end());
    // Drawn apart, so that the walks of the other steps stay as they were.
    if (std::uniform_int_distribution<int>(0, 3)(clockRandom_) == 0) {
      coarse_ = !coarse_;
      Log(coarse_ ? "inc/ now keeps whole seconds" : "inc/ keeps nanoseconds again");
    }
    std::map<std::string, std::string> env;
    if (coarse_) {
      env["LD_PRELOAD"] = KXR2_COARSE_CLOCK;
      env["KXR2_COARSE_DIRS"] = fs::canonical(p_.Path("inc")).string();
    }
    const RunResult r = p_.Run(args, env);
    std::string ending = " -> exit " + std::to_string(r.ExitCode);
    if (!r.Err.empty())
      ending += ": " + r.Err.substr(0, r.Err.find_first_of("\r\n"));
    Log(std::string("run ") + mode.Name + ", " + told + ending + " [" + Outcomes(r.Out) + "]");
    // A client whose kxr2 was killed may still be copying into the
    // database.
    if (!WaitForLock(LockFile()))
      return Broken("a client of this run is still running after 10 s");

    const bool signalled = client == Client::KillsBeforeCopy || client == Client::KillsAfterCopy;
    if (signalled && r.ExitCode != 0) {
      // A killed run may leave ".tmp" companions and its private directory;
      // nothing else is checked after it.
      staleTmp_ = staleJobs_ = true;
      return true;
    }
    if (r.ExitCode != 0)
      return LeftOnlyExpectedFiles();
    // A run whose client signalled kxr2 counts as failed: it may end with
    // exit code 0 only when no client ran.
    if (signalled && r.Out.find("Processed OK") != std::string::npos)
      return Broken("a run whose client signalled kxr2 ended with exit code 0");
    // Every entry was processed, so no ".tmp" is left; a "/jobs" run also
    // removed the private directories that killed runs left.
    staleTmp_ = false;
    if (!mode.Args.empty() && mode.Args[0] == "/jobs:2")
      staleJobs_ = false;
    if (!LeftOnlyExpectedFiles())
      return false;
    for (const Entry& e : kEntries) {
      const std::size_t c = content_[e.Source];
      if (c == kFailing)
        return Broken("the run ended with exit code 0 although " + e.Source + " fails in m4");
      if (!p_.Exists(e.Translated) || p_.Read(e.Translated) != Expected(e))
        return Broken(e.Translated + " does not hold the translation of " + e.Source);
      const fs::path copy = Database() / e.Translated;
      if (!e.Compile) {
        if (fs::exists(copy))
          return Broken("the database got " + e.Translated + ", which is set to not compile");
      } else if (!mode.Script && (!fs::exists(copy) || ReadFile(copy) != Expected(e))) {
        return Broken("the database does not hold the current translation of " + e.Source);
      }
    }
    return true;
  }

  // After a run that ended by itself: the sources, their translations and
  // companions, m4's logs, the project file, its translation records and
  // script, and what killed
  // runs may have left.
  bool LeftOnlyExpectedFiles() {
    for (const auto& [name, content] : Snapshot(p_.Dir())) {
      const bool expected = name == project_ || name == "p.xml.deps" || name == "q.xml.deps" ||
                            name == "kxr2.state" || name == "al" || name == "M4Error.log" ||
                            name == "M4Trace.log" || name == "inc" || name.starts_with("inc/") ||
                            content_.count(name) || name.ends_with(".sql") ||
                            name.ends_with(".sql.bak") ||
                            (staleTmp_ && name.ends_with(".sql.tmp")) ||
                            (staleJobs_ && name.starts_with(".kxr2-jobs-"));
      if (!expected)
        return Broken("the run left " + name + " behind");
    }
    return true;
  }

  bool Broken(const std::string& what) {
    ADD_FAILURE() << "seed " << seed_ << ", step " << step_ << ": " << what << "\nSteps so far:\n"
                  << log_.str() << "Project directory:\n"
                  << Show(Snapshot(p_.Dir())) << "Database:\n"
                  << Show(Snapshot(Database()));
    return false;
  }

  const unsigned seed_;
  std::mt19937 random_;
  std::mt19937 clockRandom_;
  std::mt19937 spellRandom_;
  TestProject p_;
  std::map<std::string, std::size_t> content_; // by source: index into kContents
  std::ostringstream log_;
  int step_ = 0;
  bool staleTmp_ = false;  // a killed run may have left ".tmp" companions
  bool staleJobs_ = false; // and its private directory
  bool coarse_ = false;    // inc/ keeps whole seconds
  std::string project_ = "p.xml"; // the project file's name
  bool linked_ = false;           // the sources are listed through "al"
};

TEST(DatabasePromise, RandomRunsKeepTheDatabaseCurrent) {
  // Fixed seeds, so that a failing sequence repeats exactly.
  for (unsigned seed : {4u, 12u, 17u, 18u, 24u, 25u, 32u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    PromiseModel(seed).Walk(45);
  }
}

} // namespace

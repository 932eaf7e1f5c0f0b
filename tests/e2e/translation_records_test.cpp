// The translation records must never change an outcome. Two twin projects
// go through the same random sequence (fixed seeds) of edits and runs: one
// keeps records, the other runs every source through m4 ("/nocache"). After
// every run both must have printed the same, ended with the same exit code
// and Error.log, and hold the same files (translations, companions,
// M4Error.log, M4Trace.log, project script, the client's calls and its
// database), names of the twins' own directories aside. The edits reach
// everything a translation depends on: sources, include files in the
// current directory, either search directory and M4PATH, names that
// shadow an include or satisfy a sinclude, nested and computed includes,
// undiverted files, commands, warnings, same-size edits with the old time
// put back, files replaced by copies, the m4 program, its options and
// environment, translated files edited or deleted by hand, failing clients.
// Aimed at a run that trusts a file by its identity, size and times: the
// translated file and its ".bak" rewritten in place or swapped for another
// file of the same size with both times put back, file times from before the
// clock was put back, and time for the racy window to pass. Runs with
// "/jobs" read what the entries before them write, and the include
// directories and databases now and then keep whole seconds. Every walk ends
// in runs with nothing changed, which must print the same as their twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2EFileTimes.h"
#include "E2EModelWalk.h"
#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSources = {"a.mql", "b.mql", "c.mql"};
// Where m4 looks for a name: the current (project) directory, the two
// include directories of the project, and the M4PATH directory.
const std::vector<std::string> kPlaces = {".", "inc1", "inc2", "envdir"};
const std::vector<std::string> kIncluded = {"h1.m4", "h2.m4", "opt.m4", "u.txt"};

// Pieces of a source: plain text, every way of reading a file, commands,
// warnings, and macros that the switches and the m4 program define.
const std::vector<std::string> kFragments = {
    "plain text\n",
    "include(`h1.m4')",
    "include(`h1.m4')",
    "sinclude(`opt.m4')",
    "define(`N', `h2')sinclude(N`.m4')",
    "undivert(`u.txt')",
    "esyscmd(`echo ran a command')",
    "define(`run', defn(`esyscmd'))run(`echo ran through defn')",
    "errprint(`careful\n')",
    "ifdef(`KXR_DEBUG', `debug on', `debug off')\n",
    "ifdef(`LEVEL', `level LEVEL')\n",
    "ifdef(`WRAP', `wrapped')\n",
    "traceon(`len')len(`abc')traceoff(`len')\n",
    "BOOM\n",
    "format(`%d items', 3)\n",
};
// Files the run itself writes as it goes, read by a later entry: an earlier
// source's translated file and ".bak", and the copy of a translation that the
// client put into its database. The run must see what it wrote there, never
// a look at such a file from before. A source reads only what the entries
// before it write (m4 reading the file it writes would never end): the
// pieces each source may take.
const std::map<std::string, std::vector<std::string>> kRunFileFragments = {
    {"a.mql", {}},
    {"b.mql", {"sinclude(`a.sql')", "sinclude(`../database/a.sql')"}},
    {"c.mql", {"sinclude(`a.sql')", "sinclude(`b.sql.bak')", "sinclude(`../database/b.sql')"}},
};
// Contents of the included files.
const std::vector<std::string> kIncludeContents = {
    "H one\n",
    "H two\n",
    "include(`h2.m4')nested\n",
    "esyscmd(`echo from include')\n",
    "errprint(`include warns\n')w\n",
    "",
    "m4exit(3)",
};

struct RunMode {
  const char* Name;
  std::vector<std::string> Args;
  int Weight;
};
const std::vector<RunMode> kModes = {
    {"plain", {}, 10},
    {"/build", {"/build"}, 1},
    {"/script", {"/script"}, 2},
    {"/jobs:2", {"/jobs:2"}, 3},
    {"/debug", {"/debug"}, 2},
    {"/trace", {"/trace"}, 1},
    // A named target with a database of its own.
    {"/target:t1", {"/target:t1"}, 2},
};
const RunMode kPlain = kModes[0];
const RunMode kJobs = kModes[3];
const RunMode kTargetT1 = kModes[6];
// How far the clock is put back: past the racy window of 2 s.
constexpr std::chrono::seconds kClockBack{3};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty())
    return text;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The threat a seed aims at a run that trusts the translated file or the
// ".bak" of an entry by their facts: each changes one of them behind kxr2's
// back and keeps its size, and its times, or gives it older ones.
enum class Threat {
  ClaimInPlace,       // after a run into another target, the ".bak" claims
                      // the translation the database lacks
  ClaimByCopy,        // the same by a new file
  TranslationInPlace, // the translated file with one letter changed
  TranslationOlder,   // the same after the clock was put back
  BakInPlace,         // the ".bak" with one letter changed
};
const std::vector<Threat> kThreats = {Threat::ClaimInPlace, Threat::ClaimByCopy,
                                      Threat::TranslationInPlace, Threat::TranslationOlder,
                                      Threat::BakInPlace};
// The steps of an aimed threat (see RecordsModel::Aimed).
constexpr int kAimedSteps = 9;

class Twin {
public:
  explicit Twin(bool records) : Records(records) {
    for (const char* dir : {"inc1", "inc2", "envdir"})
      fs::create_directories(P.Path(dir));
    fs::create_directories(P.Root() / "database");
    fs::create_directories(P.Root() / "database-t1");
    fs::create_directories(P.Root() / "tools");
  }

  // The twin's own directory names in any text it shows.
  std::string Normal(const std::string& text) const {
    std::string shown = ReplaceAll(text, P.FullDir(), "<proj>");
    shown = ReplaceAll(shown, P.Dir().string(), "<proj>");
    return ReplaceAll(shown, P.Root().string(), "<root>");
  }

  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> state;
    // The records hold file identities and times, which differ between the
    // twins by nature.
    for (const auto& [name, content] : Snapshot(P.Dir(), {"p.xml.deps", "kxr2.state"}))
      state["proj/" + name] = Normal(content);
    for (const char* database : {"database", "database-t1"})
      for (const auto& [name, content] : Snapshot(P.Root() / database))
        state[std::string(database) + "/" + name] = Normal(content);
    if (fs::exists(P.ErrorLog()))
      state["bin/Error.log"] = Normal(ReadFile(P.ErrorLog()));
    return state;
  }

  std::size_t M4Starts() const {
    const fs::path counter = P.Root() / "m4starts";
    return fs::exists(counter) ? ReadFile(counter).size() : 0;
  }

  TestProject P;
  const bool Records;
};

class RecordsModel {
public:
  RecordsModel(unsigned seed, int steps, int aimAt, Threat threat)
      : seed_(seed), steps_(steps), aimAt_(aimAt), threat_(threat), random_(seed),
        runFilesRandom_(seed + 1000), clockRandom_(seed + 2000) {
    for (const std::string& s : kSources)
      Both([&](Twin& t) { t.P.Write(s, "source " + s + "\ninclude(`h1.m4')sinclude(`opt.m4')"); });
    Both([&](Twin& t) {
      t.P.Write("inc2/h1.m4", "H one\n");
      t.P.Write("envdir/opt.m4", "opt from M4PATH\n");
    });
    WriteWrapper();
  }

  // One step of the walk: steps random ones, from step aimAt on the steps
  // of the seed's aimed threat (see Aimed), then the runs of the end. The
  // walk stops at the first difference, which it reports with the whole
  // sequence so far; false when it has stopped or ended.
  bool Step() {
    ++step_;
    if (step_ >= aimAt_ && step_ < aimAt_ + kAimedSteps)
      return Aimed(step_ - aimAt_);
    if (step_ <= steps_ + kAimedSteps)
      return RandomStep();
    // After any sequence, with what fails every run taken out: a run, then
    // no-op runs, which must still print what their twin prints.
    switch (step_ - steps_ - kAimedSteps) {
    case 1:
      Mend();
      return true;
    case 2:
    case 3:
      return Run(kPlain);
    case 4:
      return Run(kJobs);
    default:
      return false;
    }
  }

  std::chrono::steady_clock::time_point ReadyAt() const { return readyAt_; }

  std::size_t Saved() const {
    return twins_[1].M4Starts() - std::min(twins_[1].M4Starts(), twins_[0].M4Starts());
  }
  std::size_t Without() const { return twins_[1].M4Starts(); }
  bool Failed() const { return failed_; }
  std::string LogText() const { return log_.str(); }

private:
  bool RandomStep() {
    const int kind = Pick(100);
    if (kind < 12)
      EditSource();
    else if (kind < 26)
      EditIncluded();
    else if (kind < 30)
      SameSizeEditOldTime();
    else if (kind < 33)
      ReplaceByCopy();
    else if (kind < 36)
      EditTranslationByHand();
    else if (kind < 38)
      ChangeProgram();
    else if (kind < 42)
      ToggleSwitches();
    else if (kind < 48)
      RewriteKeepingTimes();
    else if (kind < 52)
      SwapKeepingTimes();
    else if (kind < 55)
      PutClockBack();
    else
      return Run(PickMode());
    return true;
  }

  template <class F> void Both(F f) {
    for (Twin& t : twins_)
      f(t);
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  template <class T> const T& PickOf(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Pick(static_cast<int>(items.size())))];
  }

  void Log(const std::string& line) { log_ << "  step " << step_ << ": " << line << "\n"; }

  void EditSource() {
    const std::string& source = PickOf(kSources);
    std::string text = "source " + source + "\n";
    const int pieces = 1 + Pick(3);
    for (int i = 0; i < pieces; ++i) {
      std::string piece = PickOf(kFragments);
      // Commands, failing clients and stops now and then, not all the time.
      if ((piece.find("esyscmd") != std::string::npos || piece == "BOOM\n") && Pick(3) != 0)
        piece = "plain text\n";
      text += piece;
    }
    // Drawn apart, so that the walks of the other steps stay as they were.
    const std::vector<std::string>& runFiles = kRunFileFragments.at(source);
    if (!runFiles.empty() && std::uniform_int_distribution<int>(0, 3)(runFilesRandom_) == 0)
      text += runFiles[std::uniform_int_distribution<std::size_t>(0, runFiles.size() -
                                                                         1)(runFilesRandom_)];
    Both([&](Twin& t) { t.P.Write(source, text); });
    Log("write " + source + ": " + Shown(text));
  }

  void EditIncluded() {
    const std::string& place = PickOf(kPlaces);
    const std::string& name = PickOf(kIncluded);
    const std::string rel = place == "." ? name : place + "/" + name;
    const int what = Pick(10);
    if (what < 3) {
      Both([&](Twin& t) { fs::remove_all(t.P.Path(rel)); });
      Log("delete " + rel);
    } else if (what < 4) {
      // A directory where a name is looked for: m4 passes over it.
      Both([&](Twin& t) {
        fs::remove_all(t.P.Path(rel));
        fs::create_directory(t.P.Path(rel));
      });
      Log("make directory " + rel);
    } else {
      std::string content = PickOf(kIncludeContents);
      // Only h1.m4 includes another file (h2.m4): a file that includes
      // itself runs m4 out of open files, slowly.
      if (content.find("include") != std::string::npos && name != "h1.m4")
        content = "H plain\n";
      if ((content.find("esyscmd") != std::string::npos || content == "m4exit(3)") && Pick(3) != 0)
        content = "H plain\n";
      Both([&](Twin& t) {
        fs::remove_all(t.P.Path(rel));
        t.P.Write(rel, content);
      });
      Log("write " + rel + ": " + Shown(content));
    }
  }

  // A file that exists in both twins, drawn among the sources and includes.
  std::string AnyExistingFile() {
    std::vector<std::string> files = kSources;
    for (const std::string& place : kPlaces)
      for (const std::string& name : kIncluded) {
        const std::string rel = place == "." ? name : place + "/" + name;
        if (fs::is_regular_file(twins_[0].P.Path(rel)))
          files.push_back(rel);
      }
    return PickOf(files);
  }

  void SameSizeEditOldTime() {
    const std::string rel = AnyExistingFile();
    std::string content = twins_[0].P.Read(rel);
    if (content.empty())
      return;
    // One letter changed, the size and the modification time kept.
    const std::size_t at = static_cast<std::size_t>(Pick(static_cast<int>(content.size())));
    content[at] = content[at] == 'X' ? 'Y' : 'X';
    Both([&](Twin& t) {
      const auto time = fs::last_write_time(t.P.Path(rel));
      t.P.Write(rel, content);
      fs::last_write_time(t.P.Path(rel), time);
    });
    Log("same-size edit of " + rel + " with its old time put back: " + Shown(content));
  }

  void ReplaceByCopy() {
    const std::string rel = AnyExistingFile();
    Both([&](Twin& t) {
      const fs::path path = t.P.Path(rel);
      const fs::path copy = path.string() + ".copy";
      fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
      fs::last_write_time(copy, fs::last_write_time(path));
      fs::rename(copy, path);
    });
    Log("replace " + rel + " by a copy with its time");
  }

  void EditTranslationByHand() {
    const std::string source = PickOf(kSources);
    const std::string target = source.substr(0, source.size() - 3) + "sql";
    if (Pick(2) == 0) {
      Both([&](Twin& t) { fs::remove(t.P.Path(target)); });
      Log("delete " + target + " by hand");
    } else if (fs::exists(twins_[0].P.Path(target))) {
      Both([&](Twin& t) {
        const auto time = fs::last_write_time(t.P.Path(target));
        std::string content = t.P.Read(target);
        content = content.empty() ? "x" : "#" + content.substr(1);
        t.P.Write(target, content);
        fs::last_write_time(t.P.Path(target), time);
      });
      Log("edit " + target + " by hand, its old time put back");
    }
  }

  // The translated file of a source, or its ".bak", when both twins have it.
  struct Companion {
    std::string File;  // the one acted on
    std::string Other; // the translated file for a ".bak", and the other way round
  };
  std::optional<Companion> AnyCompanion() {
    const std::string& source = PickOf(kSources);
    const std::string target = source.substr(0, source.size() - 3) + "sql";
    Companion c =
        Pick(2) == 0 ? Companion{target, target + ".bak"} : Companion{target + ".bak", target};
    for (const Twin& t : twins_)
      if (!fs::is_regular_file(t.P.Path(c.File)))
        return std::nullopt;
    return c;
  }

  // What a file is given by the steps that keep its size and times, drawn
  // in one twin and given alike to both.
  enum class NewBytes {
    Own,       // its own bytes, as a plain copy holds them
    Partner,   // those of its partner: a ".bak" that claims the translated
               // file, a translated file that claims its ".bak"
    OneLetter, // one letter changed
  };
  NewBytes DrawBytes(const Companion& c, bool copies) {
    const int draw = Pick(copies ? 4 : 3);
    const std::string content = twins_[0].P.Read(c.File);
    const fs::path other = twins_[0].P.Path(c.Other);
    if (draw == 3)
      return NewBytes::Own;
    // Mostly the partner's bytes, the threat to a run that trusts a file by
    // its facts: a ".bak" that holds what its translated file holds.
    if (draw != 0 && fs::is_regular_file(other)) {
      const std::string bytes = ReadFile(other);
      if (bytes.size() == content.size() && bytes != content)
        return NewBytes::Partner;
    }
    return content.empty() ? NewBytes::Own : NewBytes::OneLetter;
  }
  static std::string BytesFor(const Twin& t, const Companion& c, NewBytes what, std::size_t at) {
    std::string content = t.P.Read(c.File);
    switch (what) {
    case NewBytes::Own:
      return content;
    case NewBytes::Partner:
      return t.P.Read(c.Other);
    case NewBytes::OneLetter:
      at %= content.size();
      content[at] = content[at] == 'X' ? 'Y' : 'X';
      return content;
    }
    return content;
  }
  static std::string Described(const Companion& c, NewBytes what) {
    switch (what) {
    case NewBytes::Own:
      return "its own bytes";
    case NewBytes::Partner:
      return "the bytes of " + c.Other;
    case NewBytes::OneLetter:
      return "one letter changed";
    }
    return "";
  }

  // Edited in place: the same file, its size and both times kept; only its
  // change time moves.
  void RewriteKeepingTimes() {
    const std::optional<Companion> c = AnyCompanion();
    if (!c)
      return;
    const NewBytes what = DrawBytes(*c, false);
    const std::size_t at = static_cast<std::size_t>(Pick(1000));
    if (what == NewBytes::Own)
      return;
    Both(
        [&](Twin& t) { RewriteInPlaceKeepingTimes(t.P.Path(c->File), BytesFor(t, *c, what, at)); });
    Log("rewrite " + c->File + " in place with " + Described(*c, what) +
        ", its size and both times kept");
  }

  // Another file of the same size put in its place with its times.
  void SwapKeepingTimes() {
    const std::optional<Companion> c = AnyCompanion();
    if (!c)
      return;
    const NewBytes what = DrawBytes(*c, true);
    const std::size_t at = static_cast<std::size_t>(Pick(1000));
    Both([&](Twin& t) { ReplaceKeepingTimes(t.P.Path(c->File), BytesFor(t, *c, what, at)); });
    Log("replace " + c->File + " by a new file holding " + Described(*c, what) + " with its times");
  }

  // The clock put back by a little more than the racy window. Either the
  // translated files, their ".bak"s and M4Error.log, written before, carry
  // times later than the clock of the runs that follow, or a file written
  // afterwards gets times older than those it had. (Sources and includes
  // from the future would only keep the records from being written.)
  void PutClockBack() {
    if (Pick(2) == 0) {
      Both([&](Twin& t) {
        for (const auto& entry : fs::directory_iterator(t.P.Dir())) {
          const std::string name = entry.path().filename().string();
          if (entry.is_regular_file() &&
              (name.ends_with(".sql") || name.ends_with(".sql.bak") || name == "M4Error.log"))
            ShiftTimes(entry.path(), kClockBack);
        }
      });
      Log("the clock is put back 3 s: the translated files, .baks and M4Error.log are ahead of "
          "it");
      return;
    }
    std::string rel;
    if (Pick(2) == 0) {
      const std::optional<Companion> c = AnyCompanion();
      if (!c)
        return;
      rel = c->File;
    } else {
      rel = AnyExistingFile();
    }
    if (twins_[0].P.Read(rel).empty())
      return;
    const std::size_t at = static_cast<std::size_t>(Pick(1000));
    Both([&](Twin& t) {
      RewriteInPlaceKeepingTimes(t.P.Path(rel), BytesFor(t, {rel, rel}, NewBytes::OneLetter, at));
      ShiftTimes(t.P.Path(rel), -kClockBack);
    });
    Log("the clock is put back 3 s, then " + rel +
        " is rewritten in place with one letter changed: its times are 3 s older than before");
  }

  // Takes out what fails every run, a source the client fails on and an
  // include that ends m4, so that the runs of the end reach every entry.
  void Mend() {
    std::vector<std::string> mended;
    for (const std::string& source : kSources)
      if (twins_[0].P.Read(source).find("BOOM\n") != std::string::npos) {
        Both([&](Twin& t) { t.P.Write(source, ReplaceAll(t.P.Read(source), "BOOM\n", "")); });
        mended.push_back(source);
      }
    for (const std::string& place : kPlaces)
      for (const std::string& name : kIncluded) {
        const std::string rel = place == "." ? name : place + "/" + name;
        if (fs::is_regular_file(twins_[0].P.Path(rel)) &&
            twins_[0].P.Read(rel).find("m4exit") != std::string::npos) {
          Both([&](Twin& t) { t.P.Write(rel, "H plain\n"); });
          mended.push_back(rel);
        }
      }
    std::string names;
    for (const std::string& name : mended)
      names += " " + name;
    if (!names.empty())
      Log("mend" + names + ": none of them fails a run now");
  }

  // An aimed threat at the first source: what stops every run taken out,
  // its files settle (two runs, as a changed translation is compiled in
  // both), age past the racy window and come to be vouched for by their
  // facts in a third run; then the threat (a claim first needs a translation
  // the database lacks: a same-size edit of the source and a run into
  // another target), and the run that must see through it.
  bool Aimed(int i) {
    const std::string& source = kSources[0];
    const std::string target = source.substr(0, source.size() - 3) + "sql";
    const bool claim = threat_ == Threat::ClaimInPlace || threat_ == Threat::ClaimByCopy;
    switch (i) {
    case 0:
      Mend();
      return true;
    case 3:
      LetTimePass();
      return true;
    case 5:
      if (claim) {
        Both([&](Twin& t) {
          std::string text = t.P.Read(source);
          text[0] = text[0] == 'X' ? 'Y' : 'X';
          t.P.Write(source, text);
        });
        Log("write " + source + " with its first letter changed");
      }
      return true;
    case 6:
      return claim ? Run(kTargetT1) : true;
    case 7:
      switch (threat_) {
      case Threat::ClaimInPlace:
      case Threat::ClaimByCopy: {
        const Companion c{target + ".bak", target};
        if (!fs::is_regular_file(twins_[0].P.Path(c.File)) ||
            !fs::is_regular_file(twins_[0].P.Path(c.Other)) ||
            twins_[0].P.Read(c.File).size() != twins_[0].P.Read(c.Other).size())
          return true;
        Both([&](Twin& t) {
          if (threat_ == Threat::ClaimInPlace)
            RewriteInPlaceKeepingTimes(t.P.Path(c.File), t.P.Read(c.Other));
          else
            ReplaceKeepingTimes(t.P.Path(c.File), t.P.Read(c.Other));
        });
        Log((threat_ == Threat::ClaimInPlace ? "rewrite " + c.File + " in place"
                                             : "replace " + c.File + " by a new file") +
            " with the bytes of " + c.Other + ", its size and times kept");
        return true;
      }
      case Threat::TranslationInPlace:
        return GiveOneLetter(target, false);
      case Threat::TranslationOlder:
        return GiveOneLetter(target, true);
      case Threat::BakInPlace:
        return GiveOneLetter(target + ".bak", false);
      }
      return true;
    default:
      return Run(kPlain);
    }
  }

  // A file rewritten in place with one letter changed, its times kept or
  // made older (the clock put back).
  bool GiveOneLetter(const std::string& rel, bool older) {
    if (!fs::is_regular_file(twins_[0].P.Path(rel)) || twins_[0].P.Read(rel).empty())
      return true;
    Both([&](Twin& t) {
      RewriteInPlaceKeepingTimes(t.P.Path(rel), BytesFor(t, {rel, rel}, NewBytes::OneLetter, 0));
      if (older)
        ShiftTimes(t.P.Path(rel), -kClockBack);
    });
    Log(older ? "the clock is put back 3 s, then " + rel +
                    " is rewritten in place with one letter changed: its times are 3 s older"
              : "rewrite " + rel +
                    " in place with one letter changed, its size and both times "
                    "kept");
    return true;
  }

  // The m4 program named in the project file: a compiled program in the
  // twin's tools directory that counts the starts and runs GNU m4, with or
  // without a definition of its own (a copy of one of two programs, so a
  // new file each time), or "m4" found along PATH.
  void WriteWrapper() {
    Both([&](Twin& t) {
      const fs::path wrapper = t.P.Root() / "tools" / "m4";
      fs::remove(wrapper);
      fs::copy_file(wrapped_ ? KXR2_M4COUNT_WRAP : KXR2_M4COUNT, wrapper);
    });
  }

  void ChangeProgram() {
    if (Pick(2) == 0) {
      wrapped_ = !wrapped_;
      WriteWrapper();
      Log(std::string("the m4 program ") + (wrapped_ ? "now defines WRAP" : "plain again"));
    } else {
      bare_ = !bare_;
      Log(std::string("the project names ") + (bare_ ? "m4 along PATH" : "the counting m4"));
    }
  }

  void ToggleSwitches() {
    if (Pick(2) == 0) {
      level_ = !level_;
      Log(std::string("runs ") + (level_ ? "with" : "without") + " /m4:-DLEVEL=2");
    } else {
      m4path_ = !m4path_;
      Log(std::string("runs ") + (m4path_ ? "with M4PATH=envdir" : "without M4PATH"));
    }
  }

  void LetTimePass() {
    // Past the window in which a record or the state vouches for a file by
    // its content only: later runs compare the files' facts.
    readyAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(2100);
    Log("2.1 s pass");
  }

  static std::string Shown(const std::string& text) { return ReplaceAll(text, "\n", "\\n"); }

  const RunMode& PickMode() {
    std::vector<int> weights;
    for (const RunMode& m : kModes)
      weights.push_back(m.Weight);
    return kModes[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random_)];
  }

  // Now and then the include directories, the M4PATH directory and the
  // client's databases move to a file system with a clock of whole seconds
  // (or back): a change in the second a run started then shows a time before
  // its start. Drawn apart, so that the walks of the other steps stay as
  // they were.
  void MaybeMoveClock() {
    if (std::uniform_int_distribution<int>(0, 3)(clockRandom_) != 0)
      return;
    coarse_ = !coarse_;
    Log(coarse_ ? "the include directories and the databases now keep whole seconds"
                : "the include directories and the databases keep nanoseconds again");
  }

  bool Run(const RunMode& mode) {
    MaybeMoveClock();
    std::vector<RunResult> results;
    for (Twin& t : twins_) {
      const std::string client = "--record calls.txt --fail-if \"#FILE_NAME#\" BOOM --copy-to \"" +
                                 (t.P.Root() / "database").string() + "\" \"#FILE_NAME#\"";
      std::vector<SourceEntry> files;
      for (const std::string& s : kSources)
        files.push_back({s, s == "c.mql" ? R"(script="0")" : ""});
      std::string xml =
          ProjectXml({.Application = bare_ ? "m4" : (t.P.Root() / "tools" / "m4").string(),
                      .CommandLine = ChildCommand(client),
                      .Includes = {"inc1", "inc2"},
                      .Files = files});
      const std::string t1 = "--record calls.txt --fail-if \"#FILE_NAME#\" BOOM --copy-to \"" +
                             (t.P.Root() / "database-t1").string() + "\" \"#FILE_NAME#\"";
      xml.insert(xml.find("</project>"), "  <targets><target name=\"t1\"><commandLine>" +
                                             XmlEscape(ChildCommand(t1)) +
                                             "</commandLine></target></targets>\n");
      t.P.Write("p.xml", xml);
      std::vector<std::string> args = {"p.xml"};
      args.insert(args.end(), mode.Args.begin(), mode.Args.end());
      if (level_)
        args.push_back("/m4:-DLEVEL=2");
      // /trace keeps no records either way; its echo of the command line
      // must stay the same in both.
      if (!t.Records && std::string(mode.Name) != "/trace")
        args.push_back("/nocache");
      std::map<std::string, std::string> env;
      if (m4path_)
        env["M4PATH"] = "envdir";
      // "m4" along PATH is the counting program too.
      env["PATH"] = (t.P.Root() / "tools").string() + ":" + std::getenv("PATH");
      env["KXR2_M4_STARTS"] = (t.P.Root() / "m4starts").string();
      if (coarse_) {
        env["LD_PRELOAD"] = KXR2_COARSE_CLOCK;
        std::string dirs;
        for (const char* dir : {"inc1", "inc2", "envdir"})
          dirs += fs::canonical(t.P.Path(dir)).string() + ":";
        for (const char* dir : {"database", "database-t1"})
          dirs += fs::canonical(t.P.Root() / dir).string() + ":";
        env["KXR2_COARSE_DIRS"] = dirs;
      }
      results.push_back(t.P.Run(args, env));
    }
    const RunResult& with = results[0];
    const RunResult& without = results[1];
    Log(std::string("run ") + mode.Name + " -> exit " + std::to_string(without.ExitCode) +
        (without.Err.empty() ? "" : ": " + without.Err.substr(0, without.Err.find('\n'))));
    if (with.ExitCode != without.ExitCode)
      return Broken("exit codes differ: " + std::to_string(with.ExitCode) + " with records, " +
                    std::to_string(without.ExitCode) + " without");
    if (twins_[0].Normal(with.Out) != twins_[1].Normal(without.Out))
      return Broken("console output differs:\nwith records:\n" + twins_[0].Normal(with.Out) +
                    "without:\n" + twins_[1].Normal(without.Out));
    if (twins_[0].Normal(with.Err) != twins_[1].Normal(without.Err))
      return Broken("standard error differs:\nwith records:\n" + twins_[0].Normal(with.Err) +
                    "without:\n" + twins_[1].Normal(without.Err));
    const auto a = twins_[0].State();
    const auto b = twins_[1].State();
    if (a != b) {
      std::string diff;
      for (const auto& [name, content] : a)
        if (!b.count(name) || b.at(name) != content)
          diff += "  " + name + " with records: " + Shown(content) + "\n" + "  " + name +
                  " without: " + (b.count(name) ? Shown(b.at(name)) : "(missing)") + "\n";
      for (const auto& [name, content] : b)
        if (!a.count(name))
          diff += "  " + name + " only without records: " + Shown(content) + "\n";
      return Broken("the files differ:\n" + diff);
    }
    return true;
  }

  bool Broken(const std::string& what) {
    failed_ = true;
    ADD_FAILURE() << "seed " << seed_ << ", step " << step_ << ": " << what << "\nSteps so far:\n"
                  << log_.str();
    return false;
  }

  const unsigned seed_;
  const int steps_;
  const int aimAt_;
  const Threat threat_;
  std::mt19937 random_;
  std::mt19937 runFilesRandom_;
  std::mt19937 clockRandom_;
  Twin twins_[2] = {Twin(true), Twin(false)};
  std::ostringstream log_;
  int step_ = 0;
  std::chrono::steady_clock::time_point readyAt_ = {};
  bool wrapped_ = false;
  bool bare_ = false;
  bool level_ = false;
  bool m4path_ = false;
  bool coarse_ = false;
  bool failed_ = false;
};

// The seeds walk side by side and aim their threats at the same step, so
// that they let the racy window pass together.
TEST(TranslationRecords, SameOutcomeAsStartingM4ForEverySource) {
  const std::vector<unsigned> seeds = {1u, 2u, 3u, 4u, 5u};
  std::vector<std::unique_ptr<RecordsModel>> models;
  std::vector<RecordsModel*> walking;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    models.push_back(
        std::make_unique<RecordsModel>(seeds[i], 50, 25, kThreats[i % kThreats.size()]));
    walking.push_back(models.back().get());
  }
  WalkSideBySide(walking);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const RecordsModel& model = *models[i];
    std::cout << "seed " << seeds[i] << ": m4 starts without records: " << model.Without()
              << ", saved by the records: " << model.Saved() << "\n";
    // The records must also be of use: many runs find sources unchanged.
    // A walk's aimed threat defeats them on purpose, and each new m4
    // program costs its "--version" and its starting state once, so the bar
    // is that they save one start in ten.
    if (std::getenv("KXR2_SHOW_WALK"))
      std::cout << model.LogText();
    if (!model.Failed()) {
      EXPECT_GT(model.Saved(), model.Without() / 10) << "seed " << seeds[i];
    }
  }
}

// A command in a source runs once per run, as without records: the
// reporting run stops before it, and m4 then runs the usual command once.
// Marked, the source is translated by the usual command alone.
TEST(TranslationRecordsCommands, RunOncePerRun) {
  TestProject p;
  p.Write("p.xml", ProjectXml({.Options = {"-P"}, .Files = {{"a.mql", R"(compile="false")"}}}));
  p.Write("a.mql", "m4_syscmd(`echo ran >> side.txt')A\n");
  std::string expected;
  for (int run = 1; run <= 3; ++run) {
    const RunResult r = p.Run({"p.xml"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    expected += "ran\n";
    EXPECT_EQ(p.Read("side.txt"), expected) << "run " << run;
    EXPECT_EQ(p.Read("a.sql"), "A\n");
  }
  // The same through a builtin reached by name, and through an include.
  p.Write("h.m4", "m4_define(`run', m4_defn(`m4_syscmd'))run(`echo via defn >> side.txt')");
  p.Write("a.mql", "m4_include(`h.m4')B\n");
  for (int run = 1; run <= 2; ++run) {
    ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
    expected += "via defn\n";
    EXPECT_EQ(p.Read("side.txt"), expected) << "run " << run;
    EXPECT_EQ(p.Read("a.sql"), "B\n");
  }
}

// An m4 named through a wrapper script that reads a file of its own: the
// records would know the script's file, never what it reads. Records are
// kept only for GNU m4 itself; the script runs for every source in every
// run, and the report says why.
TEST(TranslationRecordsProgram, AWrapperScriptRunsEveryTime) {
  TestProject p;
  const fs::path tools = p.Root() / "tools";
  fs::create_directories(tools);
  WriteFile(tools / "m4w", "#!/bin/sh\nexec m4 -DSCHEMA=\"$(cat schema.txt)\" \"$@\"\n");
  fs::permissions(tools / "m4w", fs::perms::owner_all);
  const fs::path database = p.Root() / "database";
  fs::create_directories(database);
  p.Write("p.xml", ProjectXml({.Application = "m4w",
                               .CommandLine = ChildCommand("--copy-to \"" + database.string() +
                                                           "\" \"#FILE_NAME#\""),
                               .Files = {{"a.mql"}}}));
  p.Write("a.mql", "create table SCHEMA.t (x int);\n");
  p.Write("schema.txt", "public\n");
  const std::string report = (p.Root() / "r.json").string();
  const std::map<std::string, std::string> env = {
      {"PATH", tools.string() + ":" + std::getenv("PATH")}};
  auto run = [&]() {
    const RunResult r = p.Run({"p.xml", "/report:" + report}, env);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    return lines.empty() ? std::string() : lines.back();
  };
  EXPECT_EQ(run(), "Processed OK");
  EXPECT_EQ(run(), "Processed OK");
  EXPECT_EQ(run(), "No changes found");
  const nlohmann::json entry = nlohmann::json::parse(ReadFile(report))["entries"][0];
  EXPECT_EQ(entry["translation_reused"], false) << entry;
  EXPECT_EQ(entry["reuse_reason"],
            "m4 program is not GNU m4 itself; records are kept only for GNU m4")
      << entry;

  // What the script reads changed: the run compiles the new translation.
  p.Write("schema.txt", "audit\n");
  EXPECT_EQ(run(), "Processed OK");
  EXPECT_EQ(ReadFile(database / "a.sql"), "create table audit.t (x int);\n");
}

// A source can redefine what stops the reporting run (m4exit), or make its
// text a comment; a neutralised builtin must stop that run all the same, so
// that it cannot loop where the usual command does not. Each source loops
// for ever when its esyscmd gives nothing, and ends at once when it gives
// "done", as in a real run.
TEST(TranslationRecordsCommands, ASourceCannotKeepTheReportingRunGoing) {
  struct Case {
    std::string Name;
    std::vector<std::string> Options;
    std::string Source;
  };
  const std::string loop = "define(`r', esyscmd(`printf done'))"
                           "define(`loop', `ifelse(r, `done', `ok', `loop')')loop\n";
  const std::vector<Case> cases = {
      {"m4exit redefined", {}, "define(`m4exit', `')" + loop},
      {"m4exit undefined", {}, "undefine(`m4exit')" + loop},
      {"m4exit renamed away", {}, "pushdef(`m4exit', `nothing')" + loop},
      {"the stop made a comment", {}, "changecom(`m4', `)')" + loop},
      {"-P, m4_m4exit redefined",
       {"-P"},
       "m4_define(`m4_m4exit', `')m4_define(`r', m4_esyscmd(`printf done'))"
       "m4_define(`loop', `m4_ifelse(r, `done', `ok', `loop')')loop\n"},
  };
  const std::string timeout = FindOnPath("timeout");
  ASSERT_FALSE(timeout.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("p.xml",
            ProjectXml({.Options = c.Options, .Files = {{"a.mql", R"(compile="false")"}}}));
    p.Write("a.mql", c.Source);
    for (int run = 1; run <= 2; ++run) {
      // A run that loops is ended after 30 s, its m4 with it (the signal
      // goes to the whole process group).
      const RunResult r = RunProgram(timeout, {"30", p.Binary().string(), "p.xml"}, p.Dir());
      ASSERT_EQ(r.ExitCode, 0) << "run " << run << ": " << r.Err;
      EXPECT_EQ(p.Read("a.sql"), "ok\n") << "run " << run;
    }
  }
}

} // namespace

// Sources that read what the entries before them write in the same run: an
// earlier translated file, a ".bak" made by an earlier compile, the copy an
// earlier compile put into the database. The run looks at each file once
// while it changes nothing, and must look again after each of those writes:
// every translation holds what m4 makes of the files as they stand at its
// turn, also once the records vouch for the files by their facts. A look
// the run took before such a write must not stand in for one after it.
TEST(TranslationRecordsRunFiles, ALaterEntryReadsWhatTheRunWroteBefore) {
  TestProject p;
  const fs::path database = p.Root() / "database";
  fs::create_directories(database);
  p.Write("p.xml", ProjectXml({.Options = {"-P"},
                               .CommandLine = ChildCommand("--copy-to \"" + database.string() +
                                                           "\" \"#FILE_NAME#\""),
                               .Files = {{"z.mql"}, {"a.mql"}, {"b.mql"}, {"c.mql"}}}));
  // The first entry reads the same files before the others write them, so
  // that the run has looked at each of them when it writes it.
  p.Write("z.mql",
          "m4_sinclude(`a.sql')m4_sinclude(`b.sql.bak')m4_sinclude(`../database/a.sql')Z\n");
  p.Write("a.mql", "A1\n");
  p.Write("b.mql", "m4_sinclude(`a.sql')B1\n");
  p.Write("c.mql", "m4_sinclude(`b.sql.bak')m4_sinclude(`../database/a.sql')C\n");
  auto read = [&](const fs::path& path) { return fs::exists(path) ? ReadFile(path) : ""; };
  auto expectCurrent = [&](const std::string& step) {
    const std::string a = p.Read("a.sql");
    EXPECT_EQ(a, p.Read("a.mql")) << step;
    EXPECT_EQ(p.Read("b.sql"), a + p.Read("b.mql").substr(20)) << step;
    EXPECT_EQ(p.Read("c.sql"), read(p.Path("b.sql.bak")) + read(database / "a.sql") + "C\n")
        << step;
    for (const char* name : {"a.sql", "b.sql", "c.sql"})
      EXPECT_EQ(read(database / name), p.Read(name)) << step << ": " << name;
  };
  auto run = [&](const std::string& step) {
    const RunResult r = p.Run({"p.xml"});
    ASSERT_EQ(r.ExitCode, 0) << step << "\n" << r.Err;
    expectCurrent(step);
  };
  for (const char* step : {"first run", "second run", "third run"})
    run(step);
  // Past the racy window: the records and the state now vouch for the
  // files by their facts, so only a look that is out of date goes wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  run("no change");
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"a.mql", "A2\n"}, {"b.mql", "m4_sinclude(`a.sql')B2\n"}, {"a.mql", "A3\n"}};
  for (const auto& [source, text] : edits) {
    p.Write(source, text);
    run("after writing " + source + ": " + text);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    run("no change after writing " + source + ": " + text);
  }
}

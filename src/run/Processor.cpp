#include "run/Processor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "compile/ClientSession.h"
#include "compile/EntryOutcome.h"
#include "compile/StateFile.h"
#include "files/EntryPaths.h"
#include "run/EntrySelection.h"
#include "run/EntrySteps.h"
#include "run/MadeTranslations.h"
#include "translate/ParallelTranslations.h"
#include "run/ProjectChecks.h"
#include "run/ProjectScript.h"
#include "run/RunLocks.h"
#include "run/RunOnce.h"
#include "files/RunFiles.h"
#include "translate/SequentialTranslations.h"
#include "util/Console.h"
#include "util/DirectoryLock.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/Format.h"
#include "util/Paths.h"

namespace {

// The translated files a run wrote: every entry that got as far as its
// translation (also one whose m4 or client then failed), but for a
// translation kept as it was, which a run before wrote and noted. Those of
// sources a target knows need no note: the state knows them by the source.
class TNoteMade {
public:
  TNoteMade(TSourceStates* sources, const TRunRecord& record,
            const std::vector<TEntryPaths>* earlier, TDisk& disk)
      : sources_(sources), record_(record), earlier_(earlier), disk_(disk) {}
  ~TNoteMade() {
    // On a failure's way out the failure is the run's message; a state
    // that cannot be written leaves the files unknown, which only ever
    // refuses a later run.
    try {
      Note();
    } catch (...) {
    }
  }
  void Note() {
    if (sources_ == nullptr)
      return;
    std::vector<std::string> written, of;
    for (const TEntryRecord& entry : record_.Entries)
      if (entry.Reuse != TReuse::Reused && (entry.Reuse || entry.Outcome != TEntryOutcome::Failed)) {
        written.push_back(entry.Translated);
        of.push_back(entry.Source);
      }
    if (earlier_)
      for (const TEntryPaths& paths : *earlier_)
        if (disk_.FileExists(paths.Translated)) {
          written.push_back(paths.Translated);
          of.push_back(paths.Source);
        }
    TSourceStates* sources = sources_;
    sources_ = nullptr;
    sources->NoteMade(written, of);
  }

private:
  TSourceStates* sources_;
  const TRunRecord& record_;
  const std::vector<TEntryPaths>* earlier_;
  TDisk& disk_;
};

} // namespace

TProcessor::TProcessor(const TKXRConfig& config, TChildRunner& runner, TRunRecord* record,
                       TDisk& disk)
    : Config(config), BaseDir(AddPathDelimiter(ExpandFileName(GetCurrentDir()))), Runner(runner),
      Disk(disk), Record(record ? *record : OwnRecord_) {}

TProcessor::~TProcessor() = default;

void TProcessor::EnterBaseDir() const {
  SetCurrentDir(BaseDir);
}

void TProcessor::Run() {
  // Every relative name of a run (entries, include directories, the files
  // m4 writes, the project script) is taken against the project directory,
  // and the children start in it. The configuration made it current when it
  // read the command line, and the driver took it from there as BaseDir; it
  // is made current again here, so that the run does not rest on nothing
  // having changed it since. Nothing in a run changes the current directory
  // afterwards.
  EnterBaseDir();
  // One run per project directory at a time: a second run would rewrite the
  // translations while the first one's client reads them.
  TDirectoryLock lock(BaseDir);
  if (!lock.Held())
    throw EKXRException(Format(ProjectDirectoryInUse, {BaseDir}));
  // Each entry's paths are worked out once, for the refusals and the turns.
  const std::vector<TEntryPaths> entryPaths = ProjectEntryPaths(Config, BaseDir);
  // The run's looks at files: each file is asked of the system once for as
  // long as the run changes nothing and no child runs (util/FileLooks.h).
  // Each entry's four files, and a few more.
  TFileLooks looks(4 * entryPaths.size() + 64, Disk);
  // A translated file outside the project directory may be another
  // project's too (a shared source): its directory is locked as well,
  // before anything is looked at for the refusals.
  const TRunLocks writtenLocks(entryPaths, BaseDir, looks);
  CheckProject(Config, BaseDir, TranslatesAhead() || HasRunOnceEntries(), entryPaths, looks);
  const std::vector<int> selected = SelectedEntries();
  // One client for the run, when the target declares a session; it starts
  // at the first compile. Every file it may be given must be nameable to
  // it: refused before anything is touched.
  std::unique_ptr<TClientSession> session;
  if (const TSessionInfo* declared = Config.ClientSession();
      declared && !Config.ScriptMode && !Config.DryMode) {
    session = std::make_unique<TClientSession>(*declared, Config, Runner, Disk);
    for (int i : selected) {
      const std::string& translated = entryPaths[static_cast<std::size_t>(i)].Translated;
      if (Config.SourceFiles->Items(i).Compile && !session->ReadCommand(translated))
        throw EKXRException(Format(SessionCannotName, {session->Dialect().Name, translated}));
    }
  }
  TCompileTarget target = TCompileTarget::Of(Config, BaseDir);
  // The state files of earlier versions, one per project file, stand for
  // the directory's own until it is written.
  const std::unique_ptr<TCompileState> read =
      ReadCompileState(StatePath(Config.ProjectFileName), BaseDir, Disk);
  TCompileState& state = *read;
  // A state written before targets were known by their words, or by
  // another path of the project directory, still tells what this target
  // received.
  target.KnownIn(state);
  TSourceStates sources(state, BaseDir);
  // Refused before anything of the project is touched: a run that could
  // send a run-once source to the target again.
  CheckRunOnceSources(Config, Runner, BaseDir, entryPaths, selected, target, sources,
                      HasRunOnceEntries(), Record, Disk);
  // Taken before this run leaves anything of its own in the project.
  const bool takesEarlier = TakesEarlierTranslations(Config, BaseDir, sources, Disk);
  // However the run ends, the state remembers the translated files it
  // wrote, so that the next run knows them for its own; the first run that
  // takes the existing ones for kxr2's notes them all.
  TNoteMade noteMade(Config.DryMode ? nullptr : &sources, Record,
                     takesEarlier ? &entryPaths : nullptr, Disk);
  // A dry run touches nothing of the project, not even the error log of an
  // earlier run.
  if (!Config.DryMode) {
    Disk.DeleteFileIfExists(RunErrorLogFileName);
    // What a run that was killed while a client ran, or while it looked
    // for the line of a failure, left behind.
    Disk.DeleteFileIfExists(ClientErrorsPath(Config.ProjectFileName));
    for (const std::string& file : LinesFiles(Config.ProjectFileName))
      Disk.DeleteFileIfExists(file);
  }
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  // Translations run ahead only when there is something to run: a project
  // without entries makes no private directory. A dry run keeps every
  // translation private, with one job too.
  std::unique_ptr<TTranslations> translations;
  if (TranslatesAhead() && !selected.empty())
    translations = std::make_unique<TParallelTranslations>(
        Config, Runner, BaseDir, Config.Jobs, selected,
        Config.DryMode ? TDelivery::Private : TDelivery::IntoProject, &looks, Disk);
  else
    translations = std::make_unique<TSequentialTranslations>(Config, Runner, BaseDir, &looks, Disk);
  TEntrySteps steps(Config, BaseDir, Runner, target, sources, looks, Disk, takesEarlier);
  steps.UseSession(session.get());
  steps.SetOthersCompile(
      [&](int index) { return OthersCompile(index, selected, entryPaths, steps); });
  // A dry run decides a source listed again with what the entries before
  // would have left of its files: it counts the entries still to come.
  std::map<std::string, int> toCome;
  if (Config.DryMode)
    for (int i : selected)
      ++toCome[entryPaths[static_cast<std::size_t>(i)].Translated];
  for (int i : selected) {
    const TSourceFile& entry = sourceFiles.Items(i);
    const TEntryPaths& paths = entryPaths[static_cast<std::size_t>(i)];
    // Added as "failed" before anything can refuse it, so that an entry
    // whose turn raises is recorded as the one that failed.
    TEntryRecord& added = Record.Entries.emplace_back();
    added.Source = paths.Source;
    added.Translated = paths.Translated;
    // The entry's console lines go out in one write when its turn ends, or
    // before a child starts, or before a failure is reported.
    TOutLineBatch lines;
    added.Outcome = Config.DryMode ? steps.TellEntry(entry, paths, i, *translations, added,
                                                     --toCome[paths.Translated] > 0)
                                   : steps.ProcessEntry(entry, paths, i, *translations, added);
    lines.Flush();
  }
  // Translations still running ahead are waited for, and their private
  // directory removed, before the script is assembled.
  translations.reset();
  // The client must end well once its input is closed.
  if (session)
    session->Finish();
  if (Config.DryMode)
    WriteDryRunSummary();
  else if (Config.ScriptMode)
    BuildScript(Config, Disk);
  // A damaged state is not written over while it may still tell which
  // run-once sources a target received.
  if (!Config.DryMode && state.HasTarget(target.Key))
    target.NotePath(state);
  if (!Config.DryMode && !(state.Damaged() && HasRunOnceEntries()))
    state.Compact();
}

bool TProcessor::HasRunOnceEntries() const {
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  for (int i = 0; i < sourceFiles.Count(); ++i)
    if (sourceFiles.Items(i).Once)
      return true;
  return false;
}

bool TProcessor::OthersCompile(int index, const std::vector<int>& selected,
                               const std::vector<TEntryPaths>& entryPaths, TEntrySteps& steps) {
  // The entries before this one have had their turn: their outcomes tell.
  // The last record is this entry's own.
  for (std::size_t k = 0; k + 1 < Record.Entries.size(); ++k)
    if (OutcomeCompiles(Record.Entries[k].Outcome))
      return true;
  const std::size_t position = static_cast<std::size_t>(
      std::find(selected.begin(), selected.end(), index) - selected.begin());
  // A look ahead found none after an earlier position: none after this one.
  if (position >= noneCompileFrom_)
    return false;
  // The entries after it are decided before their turn, as a dry run
  // decides them: each translated into private files, so that nothing of
  // theirs is touched before it comes.
  std::vector<int> later;
  for (std::size_t k = position + 1; k < selected.size(); ++k)
    if (Config.SourceFiles->Items(selected[k]).Compile)
      later.push_back(selected[k]);
  if (!later.empty()) {
    TParallelTranslations ahead(Config, Runner, BaseDir, Config.Jobs, later, TDelivery::Private,
                                nullptr, Disk);
    for (int i : later) {
      const TEntryPaths& paths = entryPaths[static_cast<std::size_t>(i)];
      std::string translation;
      try {
        translation = ahead.TranslateFile(i, paths);
      } catch (const EKXRException&) {
        // A source that cannot be translated now fails the run at its own
        // turn, where its failure is reported with its files; until then it
        // may be compiled.
        return true;
      }
      if (steps.WouldCompile(Config.SourceFiles->Items(i), paths, translation))
        return true;
    }
  }
  noneCompileFrom_ = position;
  return false;
}

bool TProcessor::TranslatesAhead() const {
  return Config.Jobs > 1 || Config.DryMode;
}

std::vector<int> TProcessor::SelectedEntries() const {
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  // Paths to match are worked out only when there are patterns to match.
  std::vector<std::string> patternPaths(static_cast<std::size_t>(sourceFiles.Count()));
  if (!Config.OnlyPatterns.empty())
    for (int i = 0; i < sourceFiles.Count(); ++i)
      patternPaths[static_cast<std::size_t>(i)] =
          PatternPathOf(ExpandFileName(sourceFiles.Items(i).FileName), BaseDir);
  return SelectEntries(Config.OnlyPatterns, patternPaths, ExpandFileName(Config.ProjectFileName));
}

void TProcessor::WriteDryRunSummary() const {
  const std::string projectFile = ExpandFileName(Config.ProjectFileName);
  std::array<std::int64_t, static_cast<std::size_t>(TDryRunCount::Count)> counts{};
  for (const TEntryRecord& record : Record.Entries)
    ++counts[static_cast<std::size_t>(OutcomeFacts(record.Outcome).DryRunCount)];
  auto count = [&](TDryRunCount which) { return counts[static_cast<std::size_t>(which)]; };
  if (Config.ScriptMode)
    WriteOutLine(Format(DryRunScriptSummary, {projectFile, count(TDryRunCount::Joined),
                                              static_cast<std::int64_t>(Record.Entries.size()),
                                              ProjectScriptPath(Config.ProjectFileName)}));
  else
    WriteOutLine(
        Format(DryRunSummary, {projectFile, count(TDryRunCount::WouldCompile),
                               count(TDryRunCount::NoChanges), count(TDryRunCount::NotToCompile)}));
}

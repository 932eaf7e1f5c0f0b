#include "run/Processor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "compile/ClientSession.h"
#include "compile/EntryOutcome.h"
#include "compile/RunOnceReview.h"
#include "compile/SessionRegistryChannel.h"
#include "run/EntrySelection.h"
#include "util/FileFacts.h"
#include "util/RunIdentity.h"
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

// Calls what it holds when it is destroyed while an exception leaves the
// scope.
class TOnFailure {
public:
  explicit TOnFailure(std::function<void()> call)
      : call_(std::move(call)), exceptions_(std::uncaught_exceptions()) {}
  ~TOnFailure() {
    if (std::uncaught_exceptions() > exceptions_)
      call_();
  }
  TOnFailure(const TOnFailure&) = delete;
  TOnFailure& operator=(const TOnFailure&) = delete;

private:
  std::function<void()> call_;
  int exceptions_;
};

// What tells this run apart from every other run of the same process.
std::string NewRunId() {
  std::random_device random;
  static const char* const digits = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 2; ++i) {
    const unsigned int value = random();
    for (int j = 0; j < 8; ++j)
      id += digits[(value >> (4 * j)) & 0xf];
  }
  return id;
}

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
  // A target's registry is read through the session, in a dry run too.
  const bool withRegistry = Config.Registry().has_value() && !Config.ScriptMode;
  const bool readOnly = Config.DryMode || Config.StatusMode;
  if (const TSessionInfo* declared = Config.ClientSession();
      declared && !Config.ScriptMode && (!readOnly || withRegistry)) {
    session = std::make_unique<TClientSession>(*declared, Config, Runner, Disk);
    for (int i : selected) {
      if (readOnly)
        break;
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
  // The database's own record: opened (its lock taken, its table made, its
  // rows read) after the local lock and before anything is touched; the
  // run-once sources are reviewed against it instead of the local state,
  // which cannot tell what other clones sent.
  std::unique_ptr<TSessionRegistryChannel> channel;
  std::unique_ptr<TTargetRegistry> registry;
  std::set<std::string> renamed;
  if (withRegistry) {
    channel = std::make_unique<TSessionRegistryChannel>(*session);
    registry = OpenRegistry(*channel, target);
  }
  // A run that fails gives the registry's lock back all the same: a lock
  // row left behind would hold every run of another host.
  const TOnFailure releaseRegistry([&] {
    if (registry)
      ReleaseRegistryAfterFailure(*registry, *channel, *session);
  });
  // "/status" lists what the registry holds and touches nothing else.
  if (registry && Config.StatusMode) {
    WriteRegistryStatus(*registry, selected, entryPaths);
    registry->Close();
    session->Finish();
    return;
  }
  if (registry) {
    renamed = ReviewRegistryRunOnce(*registry, selected, entryPaths);
  } else {
    // Refused before anything of the project is touched: a run that could
    // send a run-once source to the target again.
    CheckRunOnceSources(Config, Runner, BaseDir, entryPaths, selected, target, sources,
                        HasRunOnceEntries(), Record, Disk);
  }
  // Taken before this run leaves anything of its own in the project.
  const bool takesEarlier = TakesEarlierTranslations(Config, BaseDir, sources, Disk);
  // However the run ends, the state remembers the translated files it
  // wrote, so that the next run knows them for its own; the first run that
  // takes the existing ones for kxr2's notes them all.
  TNoteMade noteMade(Config.DryMode ? nullptr : &sources, Record,
                     takesEarlier ? &entryPaths : nullptr, Disk);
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
  if (registry)
    steps.UseRegistry(registry.get(), std::move(renamed));
  steps.SetOthersCompile(
      [&](int index) { return OthersCompile(index, selected, entryPaths, steps); });
  // A file at a translation's name that no run of kxr2 wrote is refused
  // before any entry is touched, naming the entry as the run's failed one.
  {
    std::set<std::string> checked;
    for (int i : selected) {
      const TEntryPaths& paths = entryPaths[static_cast<std::size_t>(i)];
      if (!checked.insert(paths.Translated).second)
        continue;
      try {
        steps.CheckTranslationMadeAhead(i, paths, *translations);
      } catch (const EKXRException&) {
        TEntryRecord& failed = Record.Entries.emplace_back();
        failed.Source = paths.Source;
        failed.Translated = paths.Translated;
        throw;
      }
    }
  }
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
  // The registry's lock is given back before the client's input closes.
  if (registry)
    registry->Close();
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

std::unique_ptr<TTargetRegistry> TProcessor::OpenRegistry(TRegistryChannel& channel,
                                                          const TCompileTarget& target) const {
  const TSessionInfo& session = *Config.ClientSession();
  const TRegistryWriter writer{.User = RunUserName(),
                               .Host = RunHostName(),
                               .ProcessId = RunProcessId(),
                               .RunId = NewRunId(),
                               .Version = ProductVersion};
  auto registry = std::make_unique<TTargetRegistry>(
      channel, *RegistryDialectOf(session.Dialect), *Config.Registry(), target.Label, writer,
      [] {
        // Another run holds the lock: looked at again shortly, and an
        // interruption ends the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ThrowIfInterrupted();
      },
      [](std::uint64_t id) { return ProcessRunning(id); });
  // A dry run makes no table: a registry it does not find holds nothing.
  registry->Open(!Config.DryMode && !Config.StatusMode);
  return registry;
}

TKnownContent TProcessor::PrivateTranslation(TParallelTranslations& translations, int index,
                                             const TEntryPaths& paths) {
  std::string translation;
  try {
    translation = translations.TranslateFile(index, paths);
  } catch (...) {
    // The source whose translation failed is the run's failed entry.
    TEntryRecord& failed = Record.Entries.emplace_back();
    failed.Source = paths.Source;
    failed.Translated = paths.Translated;
    failed.M4 = translations.TakeM4Record();
    throw;
  }
  return ContentOfFileNow(translation, Disk);
}

void TProcessor::WriteRegistryStatus(const TTargetRegistry& registry,
                                     const std::vector<int>& selected,
                                     const std::vector<TEntryPaths>& entryPaths) {
  // The selected sources set to compile, translated into private files as
  // a dry run translates them.
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  std::vector<int> compiled;
  for (int i : selected)
    if (sourceFiles.Items(i).Compile)
      compiled.push_back(i);
  std::vector<TListedSource> listed;
  if (!compiled.empty()) {
    TParallelTranslations translations(Config, Runner, BaseDir, Config.Jobs, compiled,
                                       TDelivery::Private, nullptr, Disk);
    for (int i : compiled) {
      const TEntryPaths& paths = entryPaths[static_cast<std::size_t>(i)];
      const TKnownContent now = PrivateTranslation(translations, i, paths);
      listed.push_back({PatternPathOf(paths.Source, BaseDir), ContentHashHex(now.Hash), now.Size,
                        sourceFiles.Items(i).Once});
      TEntryRecord& record = Record.Entries.emplace_back();
      record.Source = paths.Source;
      record.Translated = paths.Translated;
      record.Outcome = TEntryOutcome::Translated;
      record.M4 = translations.TakeM4Record();
      const TRegistryRow* row = registry.RowOf(listed.back().Source);
      record.RegistryStatus = RegistryStatusOf(listed.back(), row);
      if (row)
        record.RegistryRow = *row;
    }
  }
  // Rows of sources the project lists and "/only" left out are no one's
  // business here; rows of sources it no longer lists are.
  std::set<std::string> projectSources;
  for (int i = 0; i < sourceFiles.Count(); ++i)
    projectSources.insert(PatternPathOf(entryPaths[static_cast<std::size_t>(i)].Source, BaseDir));
  std::set<std::string> shown;
  for (const TListedSource& source : listed)
    shown.insert(source.Source);
  std::vector<TRegistryRow> rows;
  for (const TRegistryRow& row : registry.Rows())
    if (shown.count(row.Source) || !projectSources.count(row.Source))
      rows.push_back(row);
  for (const std::string& line : RegistryStatusLines(listed, rows))
    WriteOutLine(line);
}

void TProcessor::ReleaseRegistryAfterFailure(TTargetRegistry& registry,
                                             TSessionRegistryChannel& channel,
                                             TClientSession& session) const {
  // A client that ended with the failure takes no more statements: a
  // client of its own gives the lock back. An interrupted run gives it
  // back no more; the next run of this host sees its process gone.
  std::unique_ptr<TClientSession> own;
  // A PostgreSQL lock ended with the client that held it.
  if (session.Ended() &&
      RegistryDialectOf(Config.ClientSession()->Dialect) == TRegistryDialect::Psql) {
    channel.UseNone();
    registry.Close();
    return;
  }
  if (session.Ended()) {
    own = std::make_unique<TClientSession>(*Config.ClientSession(), Config, Runner, Disk);
    channel.Use(*own);
  }
  try {
    registry.Close();
    if (own)
      own->Finish();
  } catch (...) {
    // The run's own failure is the one reported.
  }
}

std::set<std::string> TProcessor::ReviewRegistryRunOnce(const TTargetRegistry& registry,
                                                        const std::vector<int>& selected,
                                                        const std::vector<TEntryPaths>& entryPaths) {
  // Every run-once source of the project counts for the order and for the
  // ones no longer listed, not only those "/only" selects.
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  std::vector<int> runOnce;
  for (int i = 0; i < sourceFiles.Count(); ++i)
    if (sourceFiles.Items(i).Once && sourceFiles.Items(i).Compile)
      runOnce.push_back(i);
  bool rowsOfRunOnce = false;
  for (const TRegistryRow& row : registry.Rows())
    rowsOfRunOnce = rowsOfRunOnce || row.RunOnce;
  if (runOnce.empty() && !rowsOfRunOnce)
    return {};
  // Their translations are made into private files, so that a refusal
  // comes before anything of the project is touched.
  std::vector<TListedRunOnce> listed;
  std::set<std::string> accepted;
  if (!runOnce.empty()) {
    TParallelTranslations check(Config, Runner, BaseDir, Config.Jobs, runOnce, TDelivery::Private,
                                nullptr, Disk);
    for (int i : runOnce) {
      const TEntryPaths& paths = entryPaths[static_cast<std::size_t>(i)];
      const TKnownContent now = PrivateTranslation(check, i, paths);
      const std::string name = PatternPathOf(paths.Source, BaseDir);
      listed.push_back({name, ContentHashHex(now.Hash), now.Size});
      // "/mark" records the new translation of the sources it marks: a
      // changed one is accepted that way.
      if (Config.MarkMode && std::find(selected.begin(), selected.end(), i) != selected.end())
        accepted.insert(name);
    }
  }
  const TRunOnceReview review = ReviewRunOnce(listed, registry.Rows(), accepted);
  const std::string refusal =
      RunOnceRefusal(review, Config.Registry()->AllowOutOfOrder, Config.TargetLabel(),
                     ExpandFileName(Config.ProjectFileName));
  if (!refusal.empty())
    throw EKXRException(refusal);
  for (const std::string& line : RunOnceNotices(review, Config.TargetLabel()))
    WriteOutLine(line);
  std::set<std::string> renamed;
  for (const auto& [now, before] : review.Renamed)
    renamed.insert(now);
  return renamed;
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

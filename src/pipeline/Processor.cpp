#include "pipeline/Processor.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/ChildRun.h"
#include "pipeline/CompileDecision.h"
#include "pipeline/EntrySelection.h"
#include "pipeline/M4Command.h"
#include "pipeline/ParallelTranslations.h"
#include "pipeline/SequentialTranslations.h"
#include "process/ExecProcess.h"
#include "util/Console.h"
#include "util/DirectoryLock.h"
#include "util/EnvExpand.h"
#include "util/FileCompare.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/Text.h"

namespace {

// A name that goes into a command text must reach the child as it is. A
// command text has no escape for a double quote: a name holding one would
// reach the child cut apart, naming another file. Command texts have their
// environment references expanded: a name holding a reference to a defined
// variable would reach the child as another file's name (m4 would read one
// file while the client is handed another).
void CheckNameForCommandLine(const std::string& name) {
  if (name.find('"') != std::string::npos)
    throw EKXRException(Format(NameHoldsDoubleQuote, {name}));
  if (ExpandEnvVars(name) != name)
    throw EKXRException(Format(NameHoldsEnvReference, {name}));
}

// A name longer than the system's file calls accept fails in some calls and
// not in others, or is taken for another name; the run is refused before any
// file is touched.
void CheckPathLength(const std::string& fullPath) {
  if (IsPathTooLong(fullPath))
    throw EKXRException(Format(PathTooLong, {fullPath}));
}

// A key that two names equal by SameFileName always share: ASCII letters in
// lower case and every byte above 127 folded into one.
std::string CoarseNameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80)
      c = '\x80';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// A key that two identities equal by SameIdentity always share: the numbers
// of an existing file, the coarse key of a missing one's path (which never
// begins with "*"). Only identities with the same key are compared, so the
// check of the entries stays about linear in their number.
std::string IdentityKey(const TFileIdentity& identity) {
  if (!identity.Exists)
    return CoarseNameKey(identity.Path);
  std::string key = "*";
  key += std::to_string(identity.Volume);
  key += ':';
  key += std::to_string(identity.Index);
  return key;
}

// The line that tells an entry's outcome; none for a translation made for
// the project script alone, nor for a failure (its message comes last).
const char* OutcomeLine(TEntryOutcome outcome) {
  switch (outcome) {
  case TEntryOutcome::NotToCompile:
    return FileNotToCompile;
  case TEntryOutcome::NoChanges:
    return NoChangesFound;
  case TEntryOutcome::Compiled:
    return ProcessedOk;
  case TEntryOutcome::WouldCompile:
    return WouldBeCompiled;
  case TEntryOutcome::WouldJoin:
    return WouldJoinScript;
  case TEntryOutcome::WouldNotJoin:
    return WouldNotJoinScript;
  case TEntryOutcome::Marked:
    return MarkedAsCompiled;
  case TEntryOutcome::Translated:
  case TEntryOutcome::Failed:
    break;
  }
  return nullptr;
}

void WriteOutcomeLine(TEntryOutcome outcome) {
  if (const char* line = OutcomeLine(outcome))
    WriteOutLine(line);
}

} // namespace

std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate,
                                       const std::string& path) {
  return ReplaceAllTextAscii(commandTemplate, "#FILE_NAME#", path);
}

void CheckEntriesApart(const std::vector<std::string>& sourcePaths,
                       const std::string& projectFile) {
  // Names are compared by the file they are, not by their text: a linked
  // directory, a hard link or a second spelling gives one file several
  // names, and an entry would otherwise destroy a file another entry names
  // differently before the clash showed.
  struct TEntry {
    TEntryPaths Paths;
    TFileIdentity Source, Target, Bak, Tmp;
  };
  std::vector<TEntry> entries;
  entries.reserve(sourcePaths.size());
  for (const std::string& source : sourcePaths) {
    TEntry entry{TEntryPaths::For(source), {}, {}, {}, {}};
    entry.Source = FileIdentityOf(entry.Paths.Source);
    entry.Target = FileIdentityOf(entry.Paths.Target);
    entry.Bak = FileIdentityOf(entry.Paths.Bak);
    entry.Tmp = FileIdentityOf(entry.Paths.Tmp);
    entries.push_back(std::move(entry));
  }

  // Every file an entry writes or deletes, by key: its translated file and
  // its two companions.
  struct TWritten {
    std::size_t Entry;
    const TFileIdentity* Identity;
  };
  std::unordered_map<std::string, std::vector<TWritten>> written;
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (const TFileIdentity* identity : {&entries[i].Target, &entries[i].Bak, &entries[i].Tmp})
      written[IdentityKey(*identity)].push_back({i, identity});
  auto writersOf = [&](const TFileIdentity& identity) -> const std::vector<TWritten>& {
    static const std::vector<TWritten> none;
    auto found = written.find(IdentityKey(identity));
    return found == written.end() ? none : found->second;
  };

  // The project file is the user's own: an entry whose translated file or
  // companion it is would replace it with a translation. The first such
  // entry in project order is named.
  if (!projectFile.empty()) {
    const TFileIdentity project = FileIdentityOf(projectFile);
    for (const TWritten& w : writersOf(project))
      if (SameIdentity(*w.Identity, project))
        throw EKXRException(
            Format(ProjectFileOverwrittenBySource, {projectFile, entries[w.Entry].Paths.Source}));
  }

  // The first entry in project order that meets a conflict is reported.
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const TEntry& entry = entries[j];
    for (const TWritten& w : writersOf(entry.Source)) {
      const TEntry& other = entries[w.Entry];
      if (!SameIdentity(other.Source, entry.Source) && SameIdentity(*w.Identity, entry.Source))
        throw EKXRException(
            Format(SourceOverwrittenByOther, {entry.Paths.Source, other.Paths.Source}));
    }
    for (const TWritten& w : writersOf(entry.Target)) {
      const TEntry& other = entries[w.Entry];
      if (w.Entry < j && w.Identity == &other.Target && !SameIdentity(other.Source, entry.Source) &&
          SameIdentity(other.Target, entry.Target))
        throw EKXRException(Format(SourcesShareTranslation,
                                   {other.Paths.Source, entry.Paths.Source, entry.Paths.Target}));
    }
  }
}

TProcessor::TProcessor(const TKXRConfig& config, TChildRunner& runner, TRunRecord* record)
    : Config(config), BaseDir(AddPathDelimiter(ExpandFileName(GetCurrentDir()))), Runner(runner),
      Record(record ? *record : OwnRecord_) {}

TProcessor::~TProcessor() = default;

void TProcessor::EnterBaseDir() const {
  SetCurrentDir(BaseDir);
}

void TProcessor::Run() {
  // Every relative name of a run (entries, include directories, the files
  // m4 writes, the project script) is taken against the project directory,
  // and the children start in it. It is entered once, here: nothing in a run
  // changes the current directory afterwards.
  EnterBaseDir();
  // One run per project directory at a time: a second run would rewrite the
  // translations while the first one's client reads them.
  TDirectoryLock lock(BaseDir);
  if (!lock.Held())
    throw EKXRException(Format(ProjectDirectoryInUse, {BaseDir}));
  CheckProject();
  const std::vector<int> selected = SelectedEntries();
  // A dry run touches nothing of the project, not even the error log of an
  // earlier run.
  if (!Config.DryMode)
    DeleteFileIfExists("Error.log");
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  // Translations run ahead only when there is something to run: a project
  // without entries makes no private directory. A dry run keeps every
  // translation private, with one job too.
  std::unique_ptr<TTranslations> translations;
  if (TranslatesAhead() && !selected.empty())
    translations = std::make_unique<TParallelTranslations>(
        Config, Runner, BaseDir, Config.Jobs, selected,
        Config.DryMode ? TDelivery::Private : TDelivery::IntoProject);
  else
    translations = std::make_unique<TSequentialTranslations>(Config, Runner, BaseDir);
  for (int i : selected) {
    const TSourceFile& entry = sourceFiles.Items(i);
    const TEntryPaths paths = TEntryPaths::For(ExpandFileName(entry.FileName));
    // Added as "failed" before anything can refuse it, so that an entry
    // whose turn raises is recorded as the one that failed.
    TEntryRecord& added = Record.Entries.emplace_back();
    added.Source = paths.Source;
    added.Translated = paths.Target;
    CurrentEntry = &added;
    const TEntryOutcome outcome = Config.DryMode ? TellEntry(entry, paths, i, *translations)
                                                 : ProcessEntry(entry, paths, i, *translations);
    RecordOutcome(outcome);
  }
  // Translations still running ahead are waited for, and their private
  // directory removed, before the script is assembled.
  translations.reset();
  if (Config.DryMode)
    WriteDryRunSummary();
  else if (Config.ScriptMode)
    BuildScript();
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

TOutcomeMode TProcessor::OutcomeModeOf(const TSourceFile& entry) const {
  return {.Dry = Config.DryMode,
          .Mark = Config.MarkMode,
          .ScriptMode = Config.ScriptMode,
          .InScript = entry.Script};
}

void TProcessor::WriteDryRunSummary() const {
  const std::string projectFile = ExpandFileName(Config.ProjectFileName);
  std::int64_t wouldCompile = 0, noChanges = 0, notToCompile = 0, joined = 0;
  for (const TEntryRecord& record : Record.Entries) {
    switch (record.Outcome) {
    case TEntryOutcome::WouldCompile:
      ++wouldCompile;
      break;
    case TEntryOutcome::NoChanges:
      ++noChanges;
      break;
    case TEntryOutcome::NotToCompile:
      ++notToCompile;
      break;
    case TEntryOutcome::WouldJoin:
      ++joined;
      break;
    default:
      break;
    }
  }
  if (Config.ScriptMode)
    WriteOutLine(Format(DryRunScriptSummary,
                        {projectFile, joined, static_cast<std::int64_t>(Record.Entries.size()),
                         ExpandFileName(Config.ProjectFileName + ".sql")}));
  else
    WriteOutLine(Format(DryRunSummary, {projectFile, wouldCompile, noChanges, notToCompile}));
}

void TProcessor::CheckProject() const {
  CheckPathLengths();
  CheckNameForCommandLine(BaseDir);
  for (const std::string& include : Config.Includes->List)
    CheckNameForCommandLine(ExpandFileName(include));
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  std::vector<std::string> sources;
  sources.reserve(static_cast<std::size_t>(sourceFiles.Count()));
  for (int i = 0; i < sourceFiles.Count(); ++i) {
    sources.push_back(ExpandFileName(sourceFiles.Items(i).FileName));
    CheckNameForCommandLine(sources.back());
    // The translated file's name goes into the client's command text.
    CheckNameForCommandLine(TEntryPaths::TargetName(sources.back()));
  }
  CheckEntriesApart(sources, ExpandFileName(Config.ProjectFileName));
  if (TranslatesAhead())
    CheckReservedNames(sources);
}

void TProcessor::CheckPathLengths() const {
  // Every full path the run uses: the project directory and its own files,
  // the project script, the include directories handed to m4, and each
  // entry's source, translated file and companions.
  CheckPathLength(BaseDir);
  CheckPathLength(BaseDir + M4ErrorFileName);
  CheckPathLength(BaseDir + M4TraceFileName);
  if (Config.ScriptMode)
    CheckPathLength(ExpandFileName(Config.ProjectFileName + ".sql"));
  for (const std::string& include : Config.Includes->List)
    CheckPathLength(ExpandFileName(include));
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  for (int i = 0; i < sourceFiles.Count(); ++i) {
    const TEntryPaths paths = TEntryPaths::For(ExpandFileName(sourceFiles.Items(i).FileName));
    for (const std::string* name : {&paths.Source, &paths.Target, &paths.Bak, &paths.Tmp})
      CheckPathLength(*name);
  }
  // Translations running ahead write into a directory of the run: its
  // longest file name is the last entry's trace file.
  if (TranslatesAhead() && sourceFiles.Count() > 0)
    CheckPathLength(BaseDir + TParallelTranslations::DirectoryPrefix + "XXXXXX" + PathDelimiter +
                    std::to_string(sourceFiles.Count()) + ".trace");
}

void TProcessor::CheckReservedNames(const std::vector<std::string>& sourcePaths) const {
  const std::string reserved = BaseDir + TParallelTranslations::DirectoryPrefix;
  for (const std::string& source : sourcePaths)
    if (FileNameStartsWith(source, reserved) ||
        FileNameStartsWith(TEntryPaths::TargetName(source), reserved))
      throw EKXRException(Format(SourceInReservedName, {source}));
}

void TProcessor::CheckEntry(const TEntryPaths& paths) const {
  const std::string& source = paths.Source;
  // A missing source touches nothing: not even the ".tmp" companion is made.
  // A name the system refuses as too long is told as such, not as missing.
  if (!FileExists(source))
    throw EKXRException(Format(IsNameTooLong(source) ? PathTooLong : SourceFileNotFound, {source}));
  // A FIFO or a device would hold m4 up, or feed it for ever.
  if (IsSpecialFile(source))
    throw EKXRException(Format(SourceFileNotRegular, {source}));
  // The translated file is deleted and rewritten: it must never be the
  // source itself.
  if (SameFileName(source, paths.Target) || SameExistingFile(source, paths.Target))
    throw EKXRException(Format(SourceIsOwnTranslation, {source}));
  // With fewer than three characters in the name, the replaced characters
  // would reach into the directory part and the translation would land
  // elsewhere (the name "ab" in directory "p" would rewrite "psql" beside p).
  if (ExtractFileName(source).size() < 3)
    throw EKXRException(Format(SourceNameTooShort, {source}));
  // The companions are copied and compared: a FIFO among them would block.
  // A directory among them would never compare equal, nor be replaced, so
  // every run would compile and report success without a translation.
  for (const std::string* name : {&paths.Target, &paths.Bak, &paths.Tmp})
    if (IsNonRegularFile(*name))
      throw EKXRException(Format(CompanionNotRegular, {*name}));
  // A translated file its owner made read-only is not replaced behind the
  // owner's back (deleting it needs only the directory's permission, and
  // root writes anything).
  if (IsReadOnlyFile(paths.Target))
    throw EKXRException(Format(TranslatedFileReadOnly, {paths.Target}));
  // The translated file and its companions are deleted and made anew. One
  // that another program holds open (Windows) cannot be deleted, nor can
  // its other names: the translation would fail half way and leave the
  // ".tmp" companion, a second name of the held file, behind.
  for (const std::string* name : {&paths.Target, &paths.Bak, &paths.Tmp})
    if (IsHeldOpenByOthers(*name))
      throw EKXRException(Format(CompanionHeldOpen, {*name}));
  CheckTraceFile();
}

void TProcessor::CheckTraceFile() const {
  // m4 opens its trace file for writing and waits there for a FIFO's reader
  // for ever; the translations running ahead append their trace to it at
  // the entry's turn, after the translated file is in place.
  const std::string trace = BaseDir + M4TraceFileName;
  if (IsNonRegularFile(trace))
    throw EKXRException(Format(TraceFileNotRegular, {trace}));
}

TEntryOutcome TProcessor::ProcessEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                       int index, TTranslations& translations) {
  WriteOutLine(Format(SourceFileLine, {paths.Source}));
  CheckEntry(paths);
  DropUnvouchedBak(entry, paths);
  const bool earlierSaved = SaveEarlierTranslation(paths);
  TEntryOutcome outcome;
  try {
    translations.TranslateFile(index, paths);
    RecordTranslation(translations, index);
    outcome = FinishEntry(entry, paths, earlierSaved);
  } catch (...) {
    // A failed or interrupted m4 has ended too: its exit code is recorded.
    RecordTranslation(translations, index);
    DiscardEarlierTranslation(paths);
    throw;
  }
  DiscardEarlierTranslation(paths);
  return outcome;
}

TEntryOutcome TProcessor::TellEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                                    TTranslations& translations) {
  WriteOutLine(Format(SourceFileLine, {paths.Source}));
  // The refusals a run would meet come first, as they would in the run.
  CheckEntry(paths);
  const TEntryStart start = StartFacts(entry, paths);
  const std::string translation = translations.TranslateFile(index, paths);
  RecordTranslation(translations, index);
  // A ".bak" the run would drop at the entry's start is not there for its
  // decision.
  const TEntryFinish finish = FinishFacts(entry, translation, paths.Bak, !DeleteBakAtStart(start));
  const TEntryOutcome outcome =
      PlannedOutcome(DecideWithoutTouching(start, finish).Outcome, OutcomeModeOf(entry));
  WriteOutcomeLine(outcome);
  return outcome;
}

bool TProcessor::SaveEarlierTranslation(const TEntryPaths& paths) const {
  if (!FileExists(paths.Target))
    return false;
  DeleteFileIfExists(paths.Tmp);
  // The translation deletes the translated file and makes it anew, never
  // writing into it, so the companion can be a second name of the file
  // instead of a copy: a new file costs the file system more than all the
  // rest of an entry's own work.
  return KeepFileAs(paths.Target, paths.Tmp);
}

TEntryStart TProcessor::StartFacts(const TSourceFile& entry, const TEntryPaths& paths) const {
  TEntryStart start{.Compile = entry.Compile,
                    .TranslatedExists = FileExists(paths.Target),
                    .BakExists = FileExists(paths.Bak),
                    .BakEqual = false};
  if (start.Compile && start.TranslatedExists && start.BakExists)
    start.BakEqual = FilesEqual(paths.Target, paths.Bak);
  return start;
}

void TProcessor::DropUnvouchedBak(const TSourceFile& entry, const TEntryPaths& paths) const {
  // A ".bak" that no longer matches its translated file may describe a
  // translation the database never got; without it the entry is compiled.
  if (DeleteBakAtStart(StartFacts(entry, paths)))
    DeleteFileIfExists(paths.Bak);
}

TEntryFinish TProcessor::FinishFacts(const TSourceFile& entry, const std::string& translation,
                                     const std::string& bak, bool bakKept) const {
  TEntryFinish finish{.Compile = entry.Compile,
                      .ScriptMode = Config.ScriptMode,
                      .BuildMode = Config.BuildMode,
                      .BakExists = false,
                      .BakEqual = false};
  if (finish.Compile && !finish.ScriptMode && !finish.BuildMode && bakKept) {
    finish.BakExists = FileExists(bak);
    finish.BakEqual = finish.BakExists && FilesEqual(translation, bak);
  }
  return finish;
}

TEntryOutcome TProcessor::FinishEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                      bool earlierSaved) {
  const TCompileDecision decision =
      DecideCompile(FinishFacts(entry, paths.Target, paths.Bak, true));
  const TEntryOutcome outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
  if (outcome == TEntryOutcome::Compiled) {
    // The client may fail, be killed or take kxr2 down with it after the
    // database got part of the translation: until it has ended with exit
    // code 0 no ".bak" may vouch for the database, so the next run compiles.
    if (decision.Bak == TBakAction::DeleteThenRenewAfterSuccess)
      DeleteFileIfExists(paths.Bak);
    CompileFile(paths.Target);
    if (decision.Bak == TBakAction::DeleteThenRenewAfterSuccess)
      RenewBak(paths, earlierSaved);
  } else if (outcome == TEntryOutcome::Marked) {
    MarkCompiled(paths);
  }
  WriteOutcomeLine(outcome);
  return outcome;
}

void TProcessor::MarkCompiled(const TEntryPaths& paths) const {
  // The user states that the database holds the new translation, so the
  // ".bak" is made to vouch for it, as a compile confirmed by the client
  // twice over would leave it. The old ".bak" goes first: should the run
  // stop right after, no ".bak" is left and the next run compiles, which
  // is safe. The new one is a second name of the translated file (made in
  // one step) or a complete copy; a copy cut short is shorter than the
  // translated file, so the start rule of the next run drops it as
  // unequal. At no moment does a ".bak" stand equal beside a translated
  // file it was not made from.
  DeleteFileIfExists(paths.Bak);
  if (!KeepFileAs(paths.Target, paths.Bak)) {
    // A half-written copy must not stay behind either.
    DeleteFileIfExists(paths.Bak);
    throw EKXRException(Format(BakNotWritten, {paths.Bak}));
  }
}

void TProcessor::RecordTranslation(TTranslations& translations, int index) {
  CurrentEntry->Reuse = translations.Reuse(index);
  std::optional<TChildRecord> m4 = translations.TakeM4Record();
  if (m4)
    CurrentEntry->M4 = m4;
}

void TProcessor::RecordOutcome(TEntryOutcome outcome) {
  CurrentEntry->Outcome = outcome;
}

void TProcessor::RenewBak(const TEntryPaths& paths, bool earlierSaved) const {
  // The ".bak" companion becomes the translation as it stood before this
  // run; without one saved in this run, none remains. The ".tmp" companion
  // is deleted right after, so the ".bak" takes over its file.
  DeleteFileIfExists(paths.Bak);
  if (earlierSaved)
    KeepFileAs(paths.Tmp, paths.Bak);
}

void TProcessor::DiscardEarlierTranslation(const TEntryPaths& paths) const {
  DeleteFileIfExists(paths.Tmp);
}

void TProcessor::CompileFile(const std::string& targetPath) {
  if (!FileExists(targetPath))
    throw EKXRException(Format(SqlFileNotFound, {targetPath}));
  std::string command =
      ExpandEnvVars(ReplaceFileNamePlaceholder(Config.ISQLInfo->CommandLine, targetPath));
  if (Config.TraceMode)
    WriteOutLine(command);

  TChildCommand client;
  client.CommandLine = command;
  client.Priority = TChildPriority::FollowTool;
  std::unique_ptr<TChild> child;
  try {
    RunChild(Runner, client, child);
  } catch (...) {
    // An interrupted client has still ended: its exit code is recorded.
    if (CurrentEntry && child)
      CurrentEntry->Client = child->Record();
    throw;
  }
  if (CurrentEntry)
    CurrentEntry->Client = child->Record();
  if (child->ExitCode() != 0)
    throw EKXRException(ErrorTranslatingSql);
}

void TProcessor::BuildScript() {
  TFileStream script = TFileStream::Create(ExpandFileName(Config.ProjectFileName + ".sql"));
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  int count = sourceFiles.Count();
  for (int i = 0; i < count; ++i) {
    const TSourceFile& entry = sourceFiles.Items(i);
    if (entry.Script)
      AppendFileTo(script, TEntryPaths::TargetName(ExpandFileName(entry.FileName)));
  }
}

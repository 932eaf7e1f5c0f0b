#include "pipeline/EntrySteps.h"
#include "pipeline/RunFiles.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/M4Command.h"
#include "pipeline/Translations.h"
#include "util/Console.h"
#include "util/FileCompare.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/Format.h"
#include "util/Paths.h"

namespace {

void WriteOutcomeLine(TEntryOutcome outcome) {
  if (const char* line = OutcomeFacts(outcome).ConsoleLine)
    WriteOutLine(line);
}

} // namespace

TEntrySteps::TEntrySteps(const TKXRConfig& config, const std::string& baseDir, TChildRunner& runner)
    : Config(config), BaseDir(baseDir), Client(config, runner) {}

TOutcomeMode TEntrySteps::OutcomeModeOf(const TSourceFile& entry) const {
  return {.Dry = Config.DryMode,
          .Mark = Config.MarkMode,
          .ScriptMode = Config.ScriptMode,
          .InScript = entry.Script};
}

void TEntrySteps::CheckEntry(const TEntryPaths& paths) const {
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
  for (const TEntryFile& file : paths.Written())
    if (IsNonRegularFile(file.Path))
      throw EKXRException(Format(CompanionNotRegular, {file.Path}));
  // A translated file its owner made read-only is not replaced behind the
  // owner's back (deleting it needs only the directory's permission, and
  // root writes anything).
  if (IsReadOnlyFile(paths.Target))
    throw EKXRException(Format(TranslatedFileReadOnly, {paths.Target}));
  // The translated file and its companions are deleted and made anew. One
  // that another program holds open (Windows) cannot be deleted, nor can
  // its other names: the translation would fail half way and leave the
  // ".tmp" companion, a second name of the held file, behind.
  for (const TEntryFile& file : paths.Written())
    if (IsHeldOpenByOthers(file.Path))
      throw EKXRException(Format(CompanionHeldOpen, {file.Path}));
  CheckTraceFile();
}

void TEntrySteps::CheckTraceFile() const {
  // m4 opens its trace file for writing and waits there for a FIFO's reader
  // for ever; the translations running ahead append their trace to it at
  // the entry's turn, after the translated file is in place.
  const std::string trace = BaseDir + M4TraceFileName;
  if (IsNonRegularFile(trace))
    throw EKXRException(Format(TraceFileNotRegular, {trace}));
}

TEntryOutcome TEntrySteps::ProcessEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                        int index, TTranslations& translations,
                                        TEntryRecord& record) {
  CurrentEntry = &record;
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

TEntryOutcome TEntrySteps::TellEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                                     TTranslations& translations, TEntryRecord& record) {
  CurrentEntry = &record;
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

bool TEntrySteps::SaveEarlierTranslation(const TEntryPaths& paths) const {
  if (!FileExists(paths.Target))
    return false;
  DeleteFileIfExists(paths.Tmp);
  // The translation deletes the translated file and makes it anew, never
  // writing into it, so the companion can be a second name of the file
  // instead of a copy: a new file costs the file system more than all the
  // rest of an entry's own work.
  return KeepFileAs(paths.Target, paths.Tmp);
}

TEntryStart TEntrySteps::StartFacts(const TSourceFile& entry, const TEntryPaths& paths) const {
  TEntryStart start{.Compile = entry.Compile,
                    .TranslatedExists = FileExists(paths.Target),
                    .BakExists = FileExists(paths.Bak),
                    .BakEqual = false};
  if (start.Compile && start.TranslatedExists && start.BakExists)
    start.BakEqual = FilesEqual(paths.Target, paths.Bak);
  return start;
}

void TEntrySteps::DropUnvouchedBak(const TSourceFile& entry, const TEntryPaths& paths) const {
  // A ".bak" that no longer matches its translated file may describe a
  // translation the database never got; without it the entry is compiled.
  if (DeleteBakAtStart(StartFacts(entry, paths)))
    DeleteFileIfExists(paths.Bak);
}

TEntryFinish TEntrySteps::FinishFacts(const TSourceFile& entry, const std::string& translation,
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

TEntryOutcome TEntrySteps::FinishEntry(const TSourceFile& entry, const TEntryPaths& paths,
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
    Client.CompileFile(paths.Target, CurrentEntry);
    if (decision.Bak == TBakAction::DeleteThenRenewAfterSuccess)
      RenewBak(paths, earlierSaved);
  } else if (outcome == TEntryOutcome::Marked) {
    MarkCompiled(paths);
  }
  WriteOutcomeLine(outcome);
  return outcome;
}

void TEntrySteps::MarkCompiled(const TEntryPaths& paths) const {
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

void TEntrySteps::RecordTranslation(TTranslations& translations, int index) {
  CurrentEntry->Reuse = translations.Reuse(index);
  std::optional<TChildRecord> m4 = translations.TakeM4Record();
  if (m4)
    CurrentEntry->M4 = m4;
}

void TEntrySteps::RenewBak(const TEntryPaths& paths, bool earlierSaved) const {
  // The ".bak" companion becomes the translation as it stood before this
  // run; without one saved in this run, none remains. The ".tmp" companion
  // is deleted right after, so the ".bak" takes over its file.
  DeleteFileIfExists(paths.Bak);
  if (earlierSaved)
    KeepFileAs(paths.Tmp, paths.Bak);
}

void TEntrySteps::DiscardEarlierTranslation(const TEntryPaths& paths) const {
  DeleteFileIfExists(paths.Tmp);
}

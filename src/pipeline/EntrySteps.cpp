#include "pipeline/EntrySteps.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/M4Command.h"
#include "pipeline/ReuseRule.h"
#include "pipeline/RunFiles.h"
#include "pipeline/Translations.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileCompare.h"
#include "util/FileFacts.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"

TEntrySteps::TEntrySteps(const TKXRConfig& config, const std::string& baseDir, TChildRunner& runner,
                         const TCompileTarget& target, TCompileState& state)
    : Config(config), BaseDir(baseDir), Client(config, runner), Target(target), State(state) {}

void TEntrySteps::WriteOutcome(TEntryOutcome outcome) const {
  if (outcome == TEntryOutcome::WouldCompile && CurrentEntry->CompileReason) {
    WriteOutLine(
        Format(WouldBeCompiledBecause, {CompileReasonFacts(*CurrentEntry->CompileReason).Text}));
    return;
  }
  if (const char* line = OutcomeFacts(outcome).ConsoleLine)
    WriteOutLine(line);
}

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
  TEntryStart start{};
  bool earlierSaved = false;
  // A named target keeps no companions: the default target's ".bak" is left
  // as it is for the tools that read it.
  if (!Target.Named) {
    start = StartFacts(entry, paths);
    DropUnvouchedBak(start, paths);
    earlierSaved = SaveEarlierTranslation(paths);
  }
  TEntryOutcome outcome;
  try {
    translations.TranslateFile(index, paths);
    RecordTranslation(translations, index);
    outcome = Target.Named ? FinishTargetEntry(entry, paths, paths.Target, ReceivedOf(paths))
                           : FinishEntry(entry, paths, start, earlierSaved);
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
                                     TTranslations& translations, TEntryRecord& record,
                                     bool listedAgain) {
  CurrentEntry = &record;
  WriteOutLine(Format(SourceFileLine, {paths.Source}));
  // The refusals a run would meet come first, as they would in the run.
  CheckEntry(paths);
  // A source met before: the run would find its files as the entries
  // before this one left them, not as they are on disk.
  const auto met = filesLeft_.find(paths.Target);
  const bool repeated = met != filesLeft_.end();
  std::optional<TFilesLeft> before;
  if (repeated)
    before = met->second;
  else if (listedAgain)
    before = FilesOnDisk(paths);
  TEntryStart start{};
  if (!Target.Named)
    start = repeated ? StartOfFiles(entry.Compile, *before) : StartFacts(entry, paths);
  const std::string translation = translations.TranslateFile(index, paths);
  RecordTranslation(translations, index);
  std::optional<TReceived> digest;
  auto translated = [&] {
    if (!digest)
      digest = TranslationOfFile(translation);
    return *digest;
  };
  const std::optional<TReceived> received = repeated ? before->Received : ReceivedOf(paths);
  TEntryOutcome outcome;
  if (Target.Named) {
    outcome = FinishTargetEntry(entry, paths, translation, received);
  } else {
    // A ".bak" the run would drop at the entry's start is not there for its
    // decision.
    const bool bakKept = !DeleteBakAtStart(start);
    TEntryFinish finish = repeated
                              ? FinishOfFiles(FinishFacts(entry, translation, paths.Bak, false),
                                              *before, bakKept, translated())
                              : FinishFacts(entry, translation, paths.Bak, bakKept);
    if (entry.Once && received)
      CheckRunOnce(entry, paths, received, translated());
    finish.RunOnceReceived = entry.Once && received.has_value();
    const TCompileDecision decision = DecideWithoutTouching(start, finish);
    outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
    if (decision.Outcome == TCompileOutcome::Compile)
      CurrentEntry->CompileReason = ReasonOfCompile(start, finish);
    WriteOutcome(outcome);
  }
  if (before)
    filesLeft_[paths.Target] = FilesAfterTurn(
        *before, start, outcome == TEntryOutcome::WouldCompile, translated(), Target.Named);
  return outcome;
}

TFilesLeft TEntrySteps::FilesOnDisk(const TEntryPaths& paths) {
  TFilesLeft files;
  if (FileExists(paths.Target))
    files.Translated = TranslationOfFile(paths.Target);
  if (!Target.Named && FileExists(paths.Bak)) {
    files.Bak = TranslationOfFile(paths.Bak);
    files.BakVouched = BakVouched(paths);
  }
  files.Received = ReceivedOf(paths);
  return files;
}

std::optional<TReceived> TEntrySteps::ReceivedOf(const TEntryPaths& paths) const {
  return State.Received(Target.Key, paths.Source);
}

void TEntrySteps::CheckRunOnce(const TSourceFile& entry, const TEntryPaths& paths,
                               const std::optional<TReceived>& received,
                               const TReceived& translation) const {
  // What a run-once source did to the database cannot be done again, nor
  // can a changed version of it be sent in its place: the user decides.
  if (entry.Once && entry.Compile && !Config.ScriptMode && received && !(*received == translation))
    throw EKXRException(Format(RunOnceChanged, {paths.Source, Target.Label}));
}

TEntryOutcome TEntrySteps::FinishTargetEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                             const std::string& translation,
                                             const std::optional<TReceived>& received) {
  const TReceived now = TranslationOfFile(translation);
  CheckRunOnce(entry, paths, received, now);
  // The translation the target received last stands in for the ".bak": a
  // source goes to the target when its translation differs from that one.
  TEntryFinish finish{.Compile = entry.Compile,
                      .ScriptMode = Config.ScriptMode,
                      .BuildMode = Config.BuildMode,
                      .BakExists = received.has_value(),
                      .BakEqual = received && *received == now,
                      .RunOnceReceived = entry.Once && received.has_value()};
  const TCompileDecision decision = DecideCompile(finish);
  const TEntryOutcome outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
  if (decision.Outcome == TCompileOutcome::Compile)
    CurrentEntry->CompileReason = ReasonOfTargetCompile(finish);
  if (outcome == TEntryOutcome::Compiled)
    Compile(paths, now);
  else if (outcome == TEntryOutcome::Marked)
    State.Receive(Target.Key, paths.Source, now);
  WriteOutcome(outcome);
  return outcome;
}

void TEntrySteps::Compile(const TEntryPaths& paths, const TReceived& translation) {
  // Until the client has ended with exit code 0 the target holds an unknown
  // state of the source: the record goes before the client starts, and is
  // written again, on disk at once, as soon as the client has ended well.
  State.Drop(Target.Key, paths.Source);
  Client.CompileFile(paths.Target, CurrentEntry);
  State.Receive(Target.Key, paths.Source, translation);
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

TEntryStart TEntrySteps::StartFacts(const TSourceFile& entry, const TEntryPaths& paths) {
  TEntryStart start{.Compile = entry.Compile,
                    .TranslatedExists = FileExists(paths.Target),
                    .BakExists = FileExists(paths.Bak),
                    .BakEqual = false,
                    // Asked only of a ".bak" equal to its translated file: one
                    // that differs goes for that reason alone.
                    .BakVouched = true};
  if (start.Compile && start.TranslatedExists && start.BakExists)
    start.BakEqual = FilesEqual(paths.Target, paths.Bak);
  // Only a ".bak" the state vouches for counts, and only while the translated
  // file is the one this target received last: a run into another target
  // rewrites the translated file without compiling it here.
  if (start.Compile && start.BakExists && start.BakEqual)
    start.BakVouched = BakVouched(paths);
  return start;
}

bool TEntrySteps::BakVouched(const TEntryPaths& paths) {
  std::optional<TDependency> made = State.Bak(Target.Key, paths.Source);
  // The ".bak" equals the translated file; so the translated file is the
  // one this target received last exactly when the ".bak" kxr2 made holds
  // it. Another target's run rewrites the translated file without compiling
  // it here.
  const std::optional<TReceived> received = ReceivedOf(paths);
  if (!made || !received || !(received->Translation == made->Hash) ||
      received->Size != made->Facts.Size)
    return false;
  // The very file kxr2 made: a copy of it, or a file put in its place, is
  // not, whatever it holds.
  const TFileFacts now = FileFactsOf(paths.Bak);
  if (now.Kind != TFileKind::Regular || now.Size != made->Facts.Size ||
      now.Volume != made->Facts.Volume || now.Index != made->Facts.Index)
    return false;
  if (!made->Racy && now.ModifiedNs == made->Facts.ModifiedNs &&
      now.ChangedNs == made->Facts.ChangedNs)
    return true;
  TContentHash hash;
  std::uint64_t bytes = 0;
  if (!HashFileContent(paths.Bak, hash, bytes) || !(hash == made->Hash) || bytes != now.Size)
    return false;
  // Its bytes are the ones kxr2 wrote. Facts that have not moved since and
  // are older than the racy window now vouch for them, so later runs need
  // not read the ".bak" again.
  if (clockNow_ == 0 && !Config.DryMode)
    clockNow_ = FileClockNow(StateStampPath(Config.ProjectFileName));
  const TFileFacts after = FileFactsOf(paths.Bak);
  // A dry run writes nothing, not even this.
  if (!Config.DryMode && clockNow_ != 0 && after == now &&
      !ChangedShortlyBefore(after, clockNow_)) {
    made->Facts = after;
    made->Racy = false;
    State.MadeBak(Target.Key, paths.Source, *made);
  }
  return true;
}

void TEntrySteps::DropUnvouchedBak(const TEntryStart& start, const TEntryPaths& paths) const {
  // A ".bak" that no longer matches its translated file may describe a
  // translation the database never got, and one the state does not vouch
  // for may describe another database or another copy; without it the
  // entry is compiled.
  if (DeleteBakAtStart(start))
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
                                       const TEntryStart& start, bool earlierSaved) {
  TEntryFinish finish = FinishFacts(entry, paths.Target, paths.Bak, true);
  std::optional<TReceived> received;
  if (entry.Once && entry.Compile && !Config.ScriptMode)
    received = ReceivedOf(paths);
  finish.RunOnceReceived = received.has_value();
  const TCompileDecision decision = DecideCompile(finish);
  const TEntryOutcome outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
  if (outcome == TEntryOutcome::Compiled || outcome == TEntryOutcome::Marked ||
      outcome == TEntryOutcome::ReceivedOnce) {
    const TReceived translation = TranslationOfFile(paths.Target);
    CheckRunOnce(entry, paths, received, translation);
    if (decision.Outcome == TCompileOutcome::Compile)
      CurrentEntry->CompileReason = ReasonOfCompile(start, finish);
    if (outcome == TEntryOutcome::Compiled) {
      // The client may fail, be killed or take kxr2 down with it after the
      // database got part of the translation: until it has ended with exit
      // code 0 no ".bak" may vouch for the database, so the next run
      // compiles.
      if (decision.Bak == TBakAction::DeleteThenRenewAfterSuccess)
        DeleteFileIfExists(paths.Bak);
      Compile(paths, translation);
      if (decision.Bak == TBakAction::DeleteThenRenewAfterSuccess)
        RenewBak(paths, earlierSaved);
    } else if (outcome == TEntryOutcome::Marked) {
      MarkCompiled(paths, translation);
    }
  }
  WriteOutcome(outcome);
  return outcome;
}

void TEntrySteps::MarkCompiled(const TEntryPaths& paths, const TReceived& translation) {
  // The user states that the database holds the new translation, so the
  // ".bak" is made to vouch for it, as a compile confirmed by the client
  // twice over would leave it. The old ".bak" goes first: should the run
  // stop right after, no ".bak" is left and the next run compiles, which
  // is safe. The new one is a complete copy, made under the ".tmp" name and
  // renamed into place in one step, so that a ".bak" is never another name
  // of the translated file (a write into that file would rewrite the ".bak"
  // with it) and never a copy cut short.
  DeleteFileIfExists(paths.Bak);
  DeleteFileIfExists(paths.Tmp);
  bool written = false;
  try {
    written =
        CopyFileInto(paths.Target, paths.Tmp) == 0 && MoveFileReplacing(paths.Tmp, paths.Bak) == 0;
  } catch (const Exception&) {
    written = false;
  }
  if (!written) {
    // A half-written copy must not stay behind either.
    DeleteFileIfExists(paths.Tmp);
    DeleteFileIfExists(paths.Bak);
    throw EKXRException(Format(BakNotWritten, {paths.Bak}));
  }
  State.Receive(Target.Key, paths.Source, translation);
  RecordBak(paths);
}

void TEntrySteps::RecordBak(const TEntryPaths& paths) {
  TDependency made;
  made.Path = paths.Bak;
  made.Facts = FileFactsOf(paths.Bak);
  std::uint64_t bytes = 0;
  if (made.Facts.Kind != TFileKind::Regular || !HashFileContent(paths.Bak, made.Hash, bytes) ||
      bytes != made.Facts.Size)
    return;
  // Just written: its times cannot yet tell a later write of the same size
  // apart, so only its content vouches for it until it has aged.
  made.Racy = true;
  State.MadeBak(Target.Key, paths.Source, made);
}

void TEntrySteps::RecordTranslation(TTranslations& translations, int index) {
  CurrentEntry->Reuse = translations.Reuse(index);
  std::optional<TChildRecord> m4 = translations.TakeM4Record();
  if (m4)
    CurrentEntry->M4 = m4;
}

void TEntrySteps::RenewBak(const TEntryPaths& paths, bool earlierSaved) {
  // The ".bak" companion becomes the translation as it stood before this
  // run; without one saved in this run, none remains.
  DeleteFileIfExists(paths.Bak);
  if (!earlierSaved)
    return;
  // The ".tmp" companion is a second name of the earlier translated file.
  // When m4 wrote a new translated file it is that file's only name and
  // becomes the ".bak" by a rename; when the translation on disk was kept,
  // it still names the translated file, so the ".bak" is made a copy of it
  // (under the ".tmp" name, then renamed): a ".bak" is never another name of
  // a file a user may write into.
  try {
    if (SameExistingFile(paths.Tmp, paths.Target)) {
      DeleteFileIfExists(paths.Tmp);
      if (CopyFileInto(paths.Target, paths.Tmp) != 0)
        return;
    }
    if (MoveFileReplacing(paths.Tmp, paths.Bak) != 0)
      return;
  } catch (const Exception&) {
    // Without a ".bak" the next run compiles, which is safe.
    DeleteFileIfExists(paths.Bak);
    return;
  }
  RecordBak(paths);
}

void TEntrySteps::DiscardEarlierTranslation(const TEntryPaths& paths) const {
  DeleteFileIfExists(paths.Tmp);
}

#include "run/EntrySteps.h"

#include "run/MadeTranslations.h"
#include "translate/ParallelTranslations.h"

#include <array>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "process/Interrupt.h"
#include "common/ChildRun.h"
#include "compile/ClientSession.h"
#include "process/CommandSplit.h"
#include "records/M4Command.h"
#include "records/M4Report.h"
#include "records/ReuseRule.h"
#include "run/EntrySelection.h"
#include "files/RunFiles.h"
#include "translate/Translations.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileCompare.h"
#include "util/FileFacts.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/SyncLines.h"

TEntrySteps::TEntrySteps(const TKXRConfig& config, const std::string& baseDir, TChildRunner& runner,
                         const TCompileTarget& target, TSourceStates& state, TFileLooks& looks,
                         TDisk& disk, bool takesEarlier)
    : Config(config), BaseDir(baseDir), Runner(runner), Client(config, runner, disk),
      Target(target), State(state), takesEarlier_(takesEarlier), Looks(looks), Disk(disk) {}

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

TKnownContent TEntrySteps::PrivateTranslationContent(int index, const TEntryPaths& paths) {
  TParallelTranslations own(Config, Runner, BaseDir, 1, {index}, TDelivery::Private, nullptr,
                            Disk);
  return ContentOfFileNow(own.TranslateFile(index, paths), Disk);
}

void TEntrySteps::RefuseUnlessSameContent(const TEntryPaths& paths, const TKnownContent& now) {
  TMadeEvidence evidence;
  // A file that cannot be read matches nothing.
  evidence.SameContent =
      !(now == TKnownContent{}) && now == ContentOfFileNow(paths.Translated, Disk);
  if (!MadeByKxr2(evidence))
    throw EKXRException(Format(TranslatedFileNotMade, {paths.Translated, paths.Source}));
}

void TEntrySteps::CheckTranslationMade(int index, const TEntryPaths& paths, const TEntryLook& look,
                                       const std::string* translation) {
  if (!NeedsContentEvidence(paths, look, State, written_.contains(paths.Translated),
                            takesEarlier_))
    return;
  // An earlier translation that holds exactly what the source translates
  // to now loses nothing when it is written again; the source is
  // translated into a private file of its own to tell.
  RefuseUnlessSameContent(paths, translation ? ContentOfFileNow(*translation, Disk)
                                             : PrivateTranslationContent(index, paths));
}

void TEntrySteps::CheckTranslationMadeAhead(int index, const TEntryPaths& paths,
                                            TTranslations& translations) {
  const TEntryLook look = TEntryLook::Of(paths, BaseDir + M4TraceFileName, Looks);
  // An entry its own refusals stop is refused at its turn, in its place.
  try {
    CheckEntry(paths, look);
  } catch (const EKXRException&) {
    return;
  }
  // A translation record that vouches for the file by its facts knows it
  // as the very file m4 wrote.
  if (translations.KnownTranslation(paths, look.Translated.Facts) ||
      !NeedsContentEvidence(paths, look, State, written_.contains(paths.Translated),
                            takesEarlier_))
    return;
  TKnownContent now;
  try {
    now = PrivateTranslationContent(index, paths);
  } catch (const EInterrupted&) {
    throw;
  } catch (const std::exception&) {
    // A source m4 cannot translate fails at its own turn, in its place;
    // the file is looked at again there.
    return;
  }
  RefuseUnlessSameContent(paths, now);
}

void TEntrySteps::CheckEntry(const TEntryPaths& paths, const TEntryLook& look) const {
  const std::string& source = paths.Source;
  // A missing source touches nothing: not even the ".tmp" companion is made.
  // A name the system refuses as too long is told as such, not as missing.
  if (!look.Source.Exists)
    throw EKXRException(Format(Disk.IsNameTooLong(source) ? PathTooLong : SourceFileNotFound, {source}));
  // A FIFO or a device would hold m4 up, or feed it for ever.
  if (look.Source.Special)
    throw EKXRException(Format(SourceFileNotRegular, {source}));
  // The translated file is deleted and rewritten: it must never be the
  // source itself.
  if (SameFileName(source, paths.Translated) || SameLookedAtFile(look.Source, look.Translated))
    throw EKXRException(Format(SourceIsOwnTranslation, {source}));
  // With fewer than three characters in the name, the replaced characters
  // would reach into the directory part and the translation would land
  // elsewhere (the name "ab" in directory "p" would rewrite "psql" beside p).
  if (ExtractFileName(source).size() < 3)
    throw EKXRException(Format(SourceNameTooShort, {source}));
  // The companions are copied and compared: a FIFO among them would block.
  // A directory among them would never compare equal, nor be replaced, so
  // every run would compile and report success without a translation.
  const std::array<const TFileLook*, 3> written = {&look.Translated, &look.Bak, &look.Tmp};
  std::size_t k = 0;
  for (const TEntryFile& file : paths.Written())
    if (written[k++]->NonRegular)
      throw EKXRException(Format(CompanionNotRegular, {file.Path}));
  // A translated file its owner made read-only is not replaced behind the
  // owner's back (deleting it needs only the directory's permission, and
  // root writes anything).
  if (look.Translated.ReadOnly)
    throw EKXRException(Format(TranslatedFileReadOnly, {paths.Translated}));
  // The translated file and its companions are deleted and made anew. One
  // that another program holds open (Windows) cannot be deleted, nor can
  // its other names: the translation would fail half way and leave the
  // ".tmp" companion, a second name of the held file, behind.
  for (const TEntryFile& file : paths.Written())
    if (Disk.IsHeldOpenByOthers(file.Path))
      throw EKXRException(Format(CompanionHeldOpen, {file.Path}));
  CheckTraceFile(look.Trace);
}

void TEntrySteps::CheckTraceFile(const TFileLook& trace) const {
  // m4 opens its trace file for writing and waits there for a FIFO's reader
  // for ever; the translations running ahead append their trace to it at
  // the entry's turn, after the translated file is in place.
  if (trace.NonRegular)
    throw EKXRException(Format(TraceFileNotRegular, {BaseDir + M4TraceFileName}));
}

TEntryOutcome TEntrySteps::ProcessEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                        int index, TTranslations& translations,
                                        TEntryRecord& record) {
  CurrentEntry = &record;
  currentIndex_ = index;
  WriteOutLine(Format(SourceFileLine, {paths.Source}));
  // Each file of the entry is looked at once: the refusals, the change
  // detection and the translation's verdict read the same look. A look the
  // run took before (the check of the project, an earlier entry) stands in
  // while the run has changed nothing since: the entry is then decided as
  // of that moment, and what it records is looked at anew.
  const TEntryLook look = TEntryLook::Of(paths, BaseDir + M4TraceFileName, Looks);
  CheckEntry(paths, look);
  tmpMayExist_ = look.Tmp.Facts.Kind != TFileKind::Missing;
  TEntryStart start{};
  const std::optional<TKnownContent> known =
      translations.KnownTranslation(paths, look.Translated.Facts);
  // A translation record that vouches for the translated file by its facts
  // knows it as the very file m4 wrote.
  if (!known)
    CheckTranslationMade(index, paths, look, nullptr);
  // A named target keeps no companions: the default target's ".bak" is left
  // as it is for the tools that read it.
  if (KeepsCompanions()) {
    start = StartFacts(entry, paths, look, known);
    DropUnvouchedBak(start, paths);
  }
  TEntryOutcome outcome;
  try {
    // A translation that is kept stays the translated file the entry
    // started with: it needs no second name to stand for the earlier
    // translation, which it is.
    const bool kept = translations.KeepTranslation(index, paths, &look);
    TEarlierTranslation earlier = TEarlierTranslation::None;
    if (KeepsCompanions())
      earlier = kept ? (look.Translated.Exists ? TEarlierTranslation::Kept : TEarlierTranslation::None)
                     : SaveEarlierTranslation(paths, look);
    written_.insert(paths.Translated);
    translations.TranslateFile(index, paths, &look);
    RecordTranslation(translations, index);
    const std::optional<TKnownContent> keptContent = kept ? known : std::nullopt;
    outcome = registry_ ? FinishRegistryEntry(entry, paths, paths.Translated, keptContent)
              : Target.Named
                  ? FinishTargetEntry(entry, paths, paths.Translated, ReceivedOf(paths), keptContent)
                  : FinishEntry(entry, paths, start, earlier, keptContent, kept);
  } catch (...) {
    // A failed or interrupted m4 has ended too: its exit code is recorded.
    RecordTranslation(translations, index);
    DiscardEarlierTranslation(paths);
    throw;
  }
  DiscardEarlierTranslation(paths);
  return outcome;
}

TCompileDecision TEntrySteps::WithAlways(const TSourceFile& entry, TCompileDecision own) {
  // The others are asked only when the answer can change the decision:
  // finding out may mean translating the sources after this one.
  const bool othersCompile = entry.Always && own.Outcome == TCompileOutcome::NoChanges &&
                             othersCompile_ && othersCompile_(currentIndex_);
  const TCompileDecision decision = DecideAlways(own, entry.Always, othersCompile);
  if (decision.Outcome == TCompileOutcome::Compile && own.Outcome != TCompileOutcome::Compile)
    CurrentEntry->CompileReason = TCompileReason::Always;
  return decision;
}

bool TEntrySteps::WouldCompile(const TSourceFile& entry, const TEntryPaths& paths,
                               const std::string& translation) {
  if (!entry.Compile || Config.ScriptMode)
    return false;
  if (registry_)
    return DecideCompile(FinishAgainstRegistry(RegistryEntryOf(
                             entry, paths, ContentOfFileNow(translation, Disk))))
               .Outcome == TCompileOutcome::Compile;
  const std::optional<TKnownContent> received = ReceivedOf(paths);
  if (Target.Named) {
    const TKnownContent now = ContentOfFileNow(translation, Disk);
    const TEntryFinish finish{.Compile = true,
                              .ScriptMode = false,
                              .BuildMode = Config.BuildMode,
                              .BakExists = received.has_value(),
                              .BakEqual = received && *received == now,
                              .RunOnceReceived = entry.Once && received.has_value()};
    return DecideCompile(finish).Outcome == TCompileOutcome::Compile;
  }
  const TEntryLook look = TEntryLook::Of(paths, BaseDir + M4TraceFileName, Looks);
  const TEntryStart start = StartFacts(entry, paths, look, std::nullopt);
  TEntryFinish finish = FinishFacts(entry, translation, paths.Bak, !DeleteBakAtStart(start));
  finish.RunOnceReceived = entry.Once && received.has_value();
  return DecideWithoutTouching(start, finish).Outcome == TCompileOutcome::Compile;
}

TEntryOutcome TEntrySteps::TellEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                                     TTranslations& translations, TEntryRecord& record,
                                     bool listedAgain) {
  CurrentEntry = &record;
  currentIndex_ = index;
  WriteOutLine(Format(SourceFileLine, {paths.Source}));
  // The refusals a run would meet come first, as they would in the run.
  const TEntryLook look = TEntryLook::Of(paths, BaseDir + M4TraceFileName, Looks);
  CheckEntry(paths, look);
  // A source met before: the run would find its files as the entries
  // before this one left them, not as they are on disk.
  const auto met = filesLeft_.find(paths.Translated);
  const bool repeated = met != filesLeft_.end();
  std::optional<TFilesLeft> before;
  if (repeated)
    before = met->second;
  else if (listedAgain)
    before = FilesOnDisk(paths, look);
  TEntryStart start{};
  if (KeepsCompanions())
    start = repeated ? StartOfFiles(entry.Compile, *before)
                     : StartFacts(entry, paths, look, std::nullopt);
  const std::string translation = translations.TranslateFile(index, paths);
  RecordTranslation(translations, index);
  // A file the dry run finds at the translation's name counts as the run
  // would find it, unless an entry before would have written it.
  if (!repeated)
    CheckTranslationMade(index, paths, look, &translation);
  std::optional<TKnownContent> digest;
  auto translated = [&] {
    if (!digest)
      digest = ContentOfFileNow(translation, Disk);
    return *digest;
  };
  const std::optional<TKnownContent> received = repeated ? before->Received : ReceivedOf(paths);
  TEntryOutcome outcome;
  if (registry_) {
    outcome = FinishRegistryEntry(entry, paths, translation, std::nullopt);
  } else if (Target.Named) {
    outcome = FinishTargetEntry(entry, paths, translation, received, std::nullopt);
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
    const TCompileDecision own = DecideWithoutTouching(start, finish);
    const TCompileDecision decision = WithAlways(entry, own);
    outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
    if (own.Outcome == TCompileOutcome::Compile)
      CurrentEntry->CompileReason = ReasonOfCompile(start, finish);
    WriteOutcome(outcome);
  }
  if (before)
    filesLeft_[paths.Translated] = FilesAfterTurn(
        *before, start, outcome == TEntryOutcome::WouldCompile, translated(), !KeepsCompanions());
  return outcome;
}

TFilesLeft TEntrySteps::FilesOnDisk(const TEntryPaths& paths, const TEntryLook& look) {
  TFilesLeft files;
  if (look.Translated.Exists)
    files.Translated = ContentOfFileNow(paths.Translated, Disk);
  if (KeepsCompanions() && look.Bak.Exists) {
    files.Bak = ContentOfFileNow(paths.Bak, Disk);
    files.BakVouched = BakVouched(paths, look.Bak.Facts, State.Bak(Target.Key, paths.Source));
  }
  files.Received = ReceivedOf(paths);
  return files;
}

std::optional<TKnownContent> TEntrySteps::ReceivedOf(const TEntryPaths& paths) const {
  return State.Received(Target.Key, paths.Source);
}

void TEntrySteps::CheckRunOnce(const TSourceFile& entry, const TEntryPaths& paths,
                               const std::optional<TKnownContent>& received,
                               const TKnownContent& translation) const {
  // What a run-once source did to the database cannot be done again, nor
  // can a changed version of it be sent in its place: the user decides.
  if (entry.Once && entry.Compile && !Config.ScriptMode && received && !(*received == translation))
    throw EKXRException(Format(RunOnceChanged, {paths.Source, Target.Label}));
}

TEntryOutcome TEntrySteps::FinishTargetEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                             const std::string& translation,
                                             const std::optional<TKnownContent>& received,
                                             const std::optional<TKnownContent>& known) {
  const TKnownContent now = known ? *known : ContentOfFileNow(translation, Disk);
  CheckRunOnce(entry, paths, received, now);
  // The translation the target received last stands in for the ".bak": a
  // source goes to the target when its translation differs from that one.
  TEntryFinish finish{.Compile = entry.Compile,
                      .ScriptMode = Config.ScriptMode,
                      .BuildMode = Config.BuildMode,
                      .BakExists = received.has_value(),
                      .BakEqual = received && *received == now,
                      .RunOnceReceived = entry.Once && received.has_value()};
  const TCompileDecision own = DecideCompile(finish);
  const TCompileDecision decision = WithAlways(entry, own);
  const TEntryOutcome outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
  if (own.Outcome == TCompileOutcome::Compile)
    CurrentEntry->CompileReason = ReasonOfTargetCompile(finish);
  if (outcome == TEntryOutcome::Compiled)
    CompileTranslation(entry, paths, now);
  else if (outcome == TEntryOutcome::Marked)
    State.Receive(Target.Key, paths.Source, now);
  WriteOutcome(outcome);
  return outcome;
}

TRegistryEntry TEntrySteps::RegistryEntryOf(const TSourceFile& entry, const TEntryPaths& paths,
                                            const TKnownContent& now) const {
  const std::string name = RegistryNameOf(paths);
  TRegistryHolds holds = registry_->Holds(name, ContentHashHex(now.Hash), now.Size);
  // A dry run decides a source listed again as the run would: after the
  // entry before it sent its translation.
  if (const auto sent = drySent_.find(name); sent != drySent_.end())
    holds = sent->second == now ? TRegistryHolds::Same : TRegistryHolds::Other;
  // "/mark" of a run-once source the database holds in another form: the
  // review before the run accepted the new translation, whose receipt this
  // run writes without running it.
  if (Config.MarkMode && entry.Once && holds == TRegistryHolds::Other)
    holds = TRegistryHolds::Missing;
  return {.Compile = entry.Compile,
          .ScriptMode = Config.ScriptMode,
          .BuildMode = Config.BuildMode,
          .RunOnce = entry.Once,
          .Holds = holds,
          .ReceivedRenamed = renamed_.count(name) > 0};
}

std::string TEntrySteps::RegistryNameOf(const TEntryPaths& paths) const {
  return PatternPathOf(paths.Source, BaseDir);
}

TEntryOutcome TEntrySteps::FinishRegistryEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                               const std::string& translation,
                                               const std::optional<TKnownContent>& known) {
  // The translation's digest, from its facts when they vouch for it: the
  // local knowledge saves reading the file, and the registry's row decides.
  const TKnownContent now = known ? *known : ContentOfFileNow(translation, Disk);
  // What the database held as the run read it, for the run's report.
  const std::string name = RegistryNameOf(paths);
  const TRegistryRow* row = registry_->RowOf(name);
  CurrentEntry->RegistryStatus =
      RegistryStatusOf({name, ContentHashHex(now.Hash), now.Size, entry.Once}, row);
  if (row)
    CurrentEntry->RegistryRow = *row;
  // The database's row stands in for the ".bak", whatever the local state
  // and companions say: every clone reads the same answer.
  const TEntryFinish finish = FinishAgainstRegistry(RegistryEntryOf(entry, paths, now));
  const TCompileDecision own = DecideCompile(finish);
  const TCompileDecision decision = WithAlways(entry, own);
  const TEntryOutcome outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
  // The registry's rows stand in for the state's record: a source without
  // a row is one no copy sent.
  if (own.Outcome == TCompileOutcome::Compile)
    CurrentEntry->CompileReason = ReasonOfTargetCompile(finish) == TCompileReason::NeverReceived
                                      ? TCompileReason::NotInRegistry
                                      : ReasonOfTargetCompile(finish);
  if (outcome == TEntryOutcome::Compiled)
    CompileWithReceipt(entry, paths, now);
  else if (outcome == TEntryOutcome::WouldCompile)
    drySent_[name] = now;
  else if (outcome == TEntryOutcome::Marked)
    registry_->Receipt(RegistryNameOf(paths), ContentHashHex(now.Hash), now.Size, entry.Once);
  WriteOutcome(outcome);
  return outcome;
}

void TEntrySteps::CompileWithReceipt(const TSourceFile& entry, const TEntryPaths& paths,
                                     const TKnownContent& translation) {
  // The file and its receipt go in one exchange, in one transaction where
  // the database allows: the database never holds the file without the
  // receipt that tells every later run. The local state is not written:
  // the registry alone tells what this database received.
  try {
    registry_->CompileWithReceipt(paths.Translated, RegistryNameOf(paths),
                                  ContentHashHex(translation.Hash), translation.Size, entry.Once,
                                  entry.Transaction,
                                  CurrentEntry ? &CurrentEntry->Client : nullptr);
  } catch (const EKXRException& failure) {
    ThrowWithOrigin(failure, session_ ? session_->FailedLine() : std::nullopt, paths);
  }
}

void TEntrySteps::ThrowWithOrigin(const EKXRException& failure, std::optional<int> line,
                                  const TEntryPaths& paths) {
  // The client names a line of the translated file; the user edits the
  // source and the files it includes.
  if (line) {
    if (CurrentEntry)
      CurrentEntry->ClientErrorLine = line;
    if (const std::optional<std::string> origin = OriginOfFailedLine(paths, *line))
      throw EKXRException(failure.Message() + LineBreak() + *origin);
  }
  throw failure;
}

void TEntrySteps::CompileTranslation(const TSourceFile& entry, const TEntryPaths& paths,
                                     const TKnownContent& translation) {
  // Until the client has ended with exit code 0 the target holds an unknown
  // state of the source: the record goes before the client starts, and is
  // written again, on disk at once, as soon as the client has ended well. A
  // run-once source stays unresolved meanwhile: should the run end without
  // recording the client's end (a crash, a state that cannot be written),
  // later runs refuse it rather than run it a second time unseen.
  if (entry.Once)
    State.Sending(Target.Key, paths.Source);
  else
    State.Drop(Target.Key, paths.Source);
  try {
    try {
      Client.CompileFile(paths.Translated, CurrentEntry ? &CurrentEntry->Client : nullptr);
    } catch (const EKXRException& failure) {
      ThrowWithOrigin(failure, Client.FailedLine(), paths);
    }
  } catch (...) {
    // The client failed, did not start or was interrupted before it ended
    // well: the target did not receive the source, which runs again next
    // time. Should even that not be written, the source stays unresolved,
    // which refuses rather than repeats.
    if (entry.Once) {
      try {
        State.Drop(Target.Key, paths.Source);
      } catch (const Exception&) {
      }
    }
    throw;
  }
  try {
    State.Receive(Target.Key, paths.Source, translation);
  } catch (const EKXRException& e) {
    throw EKXRException(
        Format(NativeLineBreaks(entry.Once ? RunOnceReceiptNotRecorded : ReceiptNotRecorded),
               {paths.Source, Target.Label, e.Message()}));
  }
  // A client that ended with exit code 0 delivered the file, even when the
  // run was interrupted meanwhile: the interruption ends the run only now
  // that the receipt is on disk.
  ThrowIfInterrupted();
}

namespace {

// Every builtin that could run a command, make a file, reach a builtin by
// its table name or write m4's debug output elsewhere, defined as m4's exit
// for the private run that finds a line's origin: that run is made after
// the translation, and must not do what the source does a second time.
std::vector<std::string> StoppedBuiltins(bool prefixed) {
  const std::string p = prefixed ? "m4_" : "";
  std::vector<std::string> arguments;
  for (const char* name : {"syscmd", "esyscmd", "maketemp", "mkstemp", "builtin", "debugfile",
                           "debugmode", "traceon", "traceoff", "dumpdef"})
    arguments.push_back("-D" + p + name + "=" + p + "m4exit(97)");
  return arguments;
}

} // namespace

std::optional<TLineOrigin> TEntrySteps::LiteralOriginOf(const TEntryPaths& paths,
                                                        const TLineOrigin& origin, int line,
                                                        const std::string& trace) const {
  // The line's text, the source's, and the files m4 read, as its trace
  // names them.
  const std::string translation = Disk.LoadTextFromFile(paths.Translated);
  std::size_t at = 0;
  for (int n = 1; n < line && at != std::string::npos; ++n) {
    at = translation.find('\n', at);
    if (at != std::string::npos)
      ++at;
  }
  if (at == std::string::npos || at >= translation.size())
    return std::nullopt;
  const std::string text = translation.substr(at, translation.find('\n', at) - at);
  const TReadFile source{paths.Source, Disk.LoadTextFromFile(paths.Source)};
  std::vector<TReadFile> included;
  const std::string debug = Disk.LoadTextFromFile(trace);
  constexpr std::string_view read = "m4debug: input read from ";
  for (std::size_t from = 0; from < debug.size();) {
    std::size_t end = debug.find('\n', from);
    if (end == std::string::npos)
      end = debug.size();
    const std::string_view entry = std::string_view(debug).substr(from, end - from);
    from = end + 1;
    if (!entry.starts_with(read))
      continue;
    const std::string name = ExpandFileName(std::string(entry.substr(read.size())));
    if (name != paths.Source && Disk.FileExists(name))
      included.push_back({name, Disk.LoadTextFromFile(name)});
  }
  TLineOrigin inSource = origin;
  inSource.File = paths.Source;
  return LiteralOrigin(text, inSource, source, included);
}

std::optional<std::string> TEntrySteps::OriginOfFailedLine(const TEntryPaths& paths, int line) {
  const std::array<std::string, 3> files = LinesFiles(Config.ProjectFileName);
  // The usual command with its trace into a file of this run alone, and
  // the synchronization lines asked for right after the program: the
  // translated file, M4Error.log and M4Trace.log stay as they are.
  const std::string run = M4CommandText(Config, paths.Source, files[2]);
  const std::vector<std::string> argv = SplitChildCommand(run);
  if (argv.empty())
    return std::nullopt;
  std::vector<std::string> arguments = StoppedBuiltins(ReadM4Arguments(argv, files[2]).Prefixed);
  // Synchronization lines in the output, and the files read in the trace.
  arguments.push_back("-s");
  arguments.push_back("-di");
  TChildCommand m4;
  m4.CommandLine = M4ReportCommandText(run, arguments);
  if (m4.CommandLine.empty())
    return std::nullopt;
  m4.ShownCommandLine = run;
  m4.StdOutFile = files[0];
  m4.StdErrFile = files[1];
  if (Config.TraceMode)
    WriteOutLine(m4.CommandLine);
  std::optional<TLineOrigin> origin;
  try {
    std::unique_ptr<TChild> child;
    RunChild(Runner, m4, child);
    if (child->ExitCode() == 0)
      origin = OriginOfLine(Disk.LoadTextFromFile(files[0]), line, argv.back());
    // A line a macro wrote: where its text stands literally, in an
    // argument of the call or in the macro's body.
    if (origin && ExpandFileName(origin->File) == paths.Source)
      if (std::optional<TLineOrigin> literal = LiteralOriginOf(paths, *origin, line, files[2]))
        origin = literal;
  } catch (const EKXRException&) {
    // Not told, then: the client's failure is reported all the same.
  } catch (const Exception&) {
  } catch (...) {
    for (const std::string& file : files)
      Disk.DeleteFileIfExists(file);
    throw;
  }
  for (const std::string& file : files)
    Disk.DeleteFileIfExists(file);
  if (!origin)
    return std::nullopt;
  // m4 names the files as it was given them: the source by its full path,
  // an included file as found along the include directories (full paths)
  // or against the project directory.
  origin->File = ExpandFileName(origin->File);
  if (CurrentEntry)
    CurrentEntry->ErrorOrigin = origin;
  const std::string& file = origin->File;
  if (file != paths.Source && origin->InExpansion)
    return Format(ErrorLineByMacroOf,
                  {std::int64_t{line}, paths.Translated, std::int64_t{origin->SourceLine},
                   paths.Source, file, std::int64_t{origin->Line}});
  if (file != paths.Source)
    return Format(ErrorLineThroughInclude,
                  {std::int64_t{line}, paths.Translated, std::int64_t{origin->SourceLine},
                   paths.Source, file, std::int64_t{origin->Line}});
  return Format(origin->InExpansion ? ErrorLineInExpansion : ErrorLineOrigin,
                {std::int64_t{line}, paths.Translated, std::int64_t{origin->Line}, paths.Source});
}

TEarlierTranslation TEntrySteps::SaveEarlierTranslation(const TEntryPaths& paths,
                                                        const TEntryLook& look) {
  if (!look.Translated.Exists)
    return TEarlierTranslation::None;
  if (tmpMayExist_)
    Disk.DeleteFileIfExists(paths.Tmp);
  tmpMayExist_ = true;
  // The translation deletes the translated file and makes it anew, never
  // writing into it, so the companion can be a second name of the file
  // instead of a copy: a new file costs the file system more than all the
  // rest of an entry's own work.
  return Disk.KeepFileAs(paths.Translated, paths.Tmp) ? TEarlierTranslation::Saved
                                             : TEarlierTranslation::None;
}

TEntryStart TEntrySteps::StartFacts(const TSourceFile& entry, const TEntryPaths& paths,
                                    const TEntryLook& look,
                                    const std::optional<TKnownContent>& known) {
  TEntryStart start{.Compile = entry.Compile,
                    .TranslatedExists = look.Translated.Exists,
                    .BakExists = look.Bak.Exists,
                    .BakEqual = false,
                    // Asked only of a ".bak" equal to its translated file: one
                    // that differs goes for that reason alone.
                    .BakVouched = true};
  if (!start.Compile || !start.BakExists)
    return start;
  const std::optional<TDependency> made = State.Bak(Target.Key, paths.Source);
  if (start.TranslatedExists) {
    // Neither file is read when both are known by their facts: the
    // translated file as the records know the very file m4 wrote, the
    // ".bak" as the state knows the very file kxr2 made, each with its
    // times unchanged since they aged. Either one not known so (just
    // written, touched, replaced, on a clock too coarse to tell) and the
    // two are compared byte for byte.
    const std::optional<TKnownContent> bak =
        made ? ContentVouchedByFacts(*made, look.Bak.Facts) : std::nullopt;
    switch (SameKnownContent(known, bak)) {
    case TSameContent::Same:
      start.BakEqual = true;
      break;
    case TSameContent::Different:
      start.BakEqual = false;
      break;
    case TSameContent::Unknown:
      start.BakEqual = Disk.FilesEqual(paths.Translated, paths.Bak);
      break;
    }
  }
  // Only a ".bak" the state vouches for counts, and only while the translated
  // file is the one this target received last: a run into another target
  // rewrites the translated file without compiling it here.
  if (start.BakEqual) {
    start.BakVouched = BakVouched(paths, look.Bak.Facts, made);
    if (start.BakVouched)
      RefreshBak(paths, look.Bak.Facts, made);
  }
  return start;
}

bool TEntrySteps::BakVouched(const TEntryPaths& paths, const TFileFacts& now,
                             const std::optional<TDependency>& made) const {
  // The ".bak" equals the translated file; so the translated file is the
  // one this target received last exactly when the ".bak" kxr2 made holds
  // it. Another target's run rewrites the translated file without compiling
  // it here.
  const std::optional<TKnownContent> received = ReceivedOf(paths);
  if (!made || !received || !(*received == TKnownContent{made->Hash, made->Facts.Size}))
    return false;
  // The very file kxr2 made: a copy of it, or a file put in its place, is
  // not, whatever it holds.
  switch (VouchOfTheVeryFile(*made, now)) {
  case TFactsVouch::Vouched:
    return true;
  case TFactsVouch::NotTheFile:
    return false;
  case TFactsVouch::ReadContent:
    break;
  }
  const std::optional<TContentHash> digest = DigestOfFileOfSize(paths.Bak, now.Size, Disk);
  return digest && *digest == made->Hash;
}

void TEntrySteps::RefreshBak(const TEntryPaths& paths, const TFileFacts& before,
                             const std::optional<TDependency>& made) {
  // The ".bak"'s bytes were just found to be the ones kxr2 wrote. Facts
  // that have not moved since and are older than the racy window now vouch
  // for them, so later runs need not read the ".bak" again. A dry run
  // writes nothing, not even this.
  if (Config.DryMode || !made || VouchOfTheVeryFile(*made, before) != TFactsVouch::ReadContent)
    return;
  if (clockNow_ == 0)
    clockNow_ = Disk.FileClockNow(StateStampPath(Config.ProjectFileName));
  TDependency refreshed = *made;
  if (RefreshAgedFacts(refreshed, paths.Bak, before, clockNow_, Disk))
    State.MadeBak(Target.Key, paths.Source, refreshed);
}

void TEntrySteps::DropUnvouchedBak(const TEntryStart& start, const TEntryPaths& paths) const {
  // A ".bak" that no longer matches its translated file may describe a
  // translation the database never got, and one the state does not vouch
  // for may describe another database or another copy; without it the
  // entry is compiled.
  if (DeleteBakAtStart(start))
    Disk.DeleteFileIfExists(paths.Bak);
}

TEntryFinish TEntrySteps::FinishFacts(const TSourceFile& entry, const std::string& translation,
                                      const std::string& bak, bool bakKept) const {
  TEntryFinish finish{.Compile = entry.Compile,
                      .ScriptMode = Config.ScriptMode,
                      .BuildMode = Config.BuildMode,
                      .BakExists = false,
                      .BakEqual = false};
  if (finish.Compile && !finish.ScriptMode && !finish.BuildMode && bakKept) {
    finish.BakExists = Disk.FileExists(bak);
    finish.BakEqual = finish.BakExists && Disk.FilesEqual(translation, bak);
  }
  return finish;
}

TEntryOutcome TEntrySteps::FinishEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                       const TEntryStart& start, TEarlierTranslation earlier,
                                       const std::optional<TKnownContent>& known, bool kept) {
  // A kept translation is the translated file the entry started with, so
  // the ".bak" stands to it as the start found it: nothing is read again.
  TEntryFinish finish = kept ? FinishOfKeptTranslation(start, Config.ScriptMode, Config.BuildMode)
                             : FinishFacts(entry, paths.Translated, paths.Bak, true);
  std::optional<TKnownContent> received;
  if (entry.Once && entry.Compile && !Config.ScriptMode)
    received = ReceivedOf(paths);
  finish.RunOnceReceived = received.has_value();
  const TCompileDecision own = DecideCompile(finish);
  const TCompileDecision decision = WithAlways(entry, own);
  const TEntryOutcome outcome = PlannedOutcome(decision.Outcome, OutcomeModeOf(entry));
  if (outcome == TEntryOutcome::Compiled || outcome == TEntryOutcome::Marked ||
      outcome == TEntryOutcome::ReceivedOnce) {
    // A kept translation the records know by its facts is not read for its
    // digest either.
    const TKnownContent translation = known ? *known : ContentOfFileNow(paths.Translated, Disk);
    CheckRunOnce(entry, paths, received, translation);
    if (own.Outcome == TCompileOutcome::Compile)
      CurrentEntry->CompileReason = ReasonOfCompile(start, finish);
    if (outcome == TEntryOutcome::Compiled) {
      // The client may fail, be killed or take kxr2 down with it after the
      // database got part of the translation: until it has ended with exit
      // code 0 no ".bak" may vouch for the database, so the next run
      // compiles.
      if (decision.Bak == TBakAction::DeleteThenRenewAfterSuccess)
        Disk.DeleteFileIfExists(paths.Bak);
      CompileTranslation(entry, paths, translation);
      if (decision.Bak == TBakAction::DeleteThenRenewAfterSuccess)
        RenewBak(paths, earlier);
    } else if (outcome == TEntryOutcome::Marked) {
      MarkCompiled(paths, translation);
    }
  }
  WriteOutcome(outcome);
  return outcome;
}

void TEntrySteps::MarkCompiled(const TEntryPaths& paths, const TKnownContent& translation) {
  // The user states that the database holds the new translation, so the
  // ".bak" is made to vouch for it, as a compile confirmed by the client
  // twice over would leave it. The old ".bak" goes first: should the run
  // stop right after, no ".bak" is left and the next run compiles, which
  // is safe. The new one is a complete copy, made under the ".tmp" name and
  // renamed into place in one step, so that a ".bak" is never another name
  // of the translated file (a write into that file would rewrite the ".bak"
  // with it) and never a copy cut short.
  Disk.DeleteFileIfExists(paths.Bak);
  Disk.DeleteFileIfExists(paths.Tmp);
  tmpMayExist_ = true;
  bool written = false;
  try {
    written =
        Disk.CopyFileInto(paths.Translated, paths.Tmp) == 0 && Disk.MoveFileReplacing(paths.Tmp, paths.Bak) == 0;
  } catch (const Exception&) {
    written = false;
  }
  if (!written) {
    // A half-written copy must not stay behind either.
    Disk.DeleteFileIfExists(paths.Tmp);
    Disk.DeleteFileIfExists(paths.Bak);
    throw EKXRException(Format(BakNotWritten, {paths.Bak}));
  }
  State.Receive(Target.Key, paths.Source, translation);
  RecordBak(paths);
}

void TEntrySteps::RecordBak(const TEntryPaths& paths) {
  TDependency made;
  made.Path = paths.Bak;
  made.Facts = Disk.FileFactsOf(paths.Bak);
  const std::optional<TContentHash> digest =
      made.Facts.Kind == TFileKind::Regular ? DigestOfFileOfSize(paths.Bak, made.Facts.Size, Disk)
                                            : std::nullopt;
  if (!digest)
    return;
  made.Hash = *digest;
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

void TEntrySteps::RenewBak(const TEntryPaths& paths, TEarlierTranslation earlier) {
  // The ".bak" companion becomes the translation as it stood before this
  // run; without one saved in this run, none remains.
  Disk.DeleteFileIfExists(paths.Bak);
  if (earlier == TEarlierTranslation::None)
    return;
  tmpMayExist_ = true;
  // The ".tmp" companion is a second name of the earlier translated file.
  // When m4 wrote a new translated file it is that file's only name and
  // becomes the ".bak" by a rename. A kept translation is the earlier
  // translated file itself (and a ".tmp" that still names the translated
  // file is too), so the ".bak" is made a copy of it (under the ".tmp"
  // name, then renamed): a ".bak" is never another name of a file a user
  // may write into.
  try {
    if (earlier == TEarlierTranslation::Kept || Disk.SameExistingFile(paths.Tmp, paths.Translated)) {
      Disk.DeleteFileIfExists(paths.Tmp);
      if (Disk.CopyFileInto(paths.Translated, paths.Tmp) != 0)
        return;
    }
    if (Disk.MoveFileReplacing(paths.Tmp, paths.Bak) != 0)
      return;
  } catch (const Exception&) {
    // Without a ".bak" the next run compiles, which is safe.
    Disk.DeleteFileIfExists(paths.Bak);
    return;
  }
  RecordBak(paths);
}

void TEntrySteps::DiscardEarlierTranslation(const TEntryPaths& paths) {
  // Only a ".tmp" that may be there is deleted: one the entry found, or one
  // a step of it made.
  if (tmpMayExist_)
    Disk.DeleteFileIfExists(paths.Tmp);
  tmpMayExist_ = false;
}

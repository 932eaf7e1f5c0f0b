#include "records/TranslationRecords.h"

#include <cstdlib>
#include <set>

#include "records/M4Command.h"
#include "files/RunFiles.h"
#include "process/CommandSplit.h"
#include "process/Interrupt.h"
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileLooks.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Paths.h"
#include "util/ProgramSearch.h"

namespace {

// The environment variables that m4 and its C library read: the search
// path of the program itself, m4's own (M4PATH, TMPDIR and the Windows
// temporary directories, POSIXLY_CORRECT) and the locale's, which change
// number formats, character classes and messages.
const char* const kEnvironment[] = {
    "PATH",       "M4PATH",       "TMPDIR",         "TMP",
    "TEMP",       "LANG",         "LANGUAGE",       "LC_ALL",
    "LC_CTYPE",   "LC_NUMERIC",   "LC_MESSAGES",    "LC_COLLATE",
    "LC_TIME",    "LC_MONETARY",  "LC_PAPER",       "LC_NAME",
    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
    "LOCPATH",    "NLSPATH",      "POSIXLY_CORRECT"};

std::string EnvironmentText() {
  std::string text;
  for (const char* name : kEnvironment) {
    const char* value = std::getenv(name);
    // A variable that is set empty differs from one that is not set.
    text += name;
    if (value == nullptr) {
      text += '!';
    } else {
      text += '=';
      text += value;
    }
    text += '\n';
  }
  return text;
}

std::string FactsText(const TFileFacts& f) {
  return std::to_string(static_cast<int>(f.Kind)) + " " + std::to_string(f.Size) + " " +
         std::to_string(f.ModifiedNs) + " " + std::to_string(f.ChangedNs) + " " +
         std::to_string(f.Volume) + " " + std::to_string(f.Index);
}

// A file m4 wrote for the run; empty when it cannot be read.
std::string ReadSmallFile(TDisk& disk, const std::string& name) {
  try {
    return disk.LoadTextFromFile(name);
  } catch (const Exception&) {
    return {};
  }
}

} // namespace

bool ReportStopped(TRecordPlan& plan, TDisk& disk) {
  plan.Report = ReadM4Report(ReadSmallFile(disk, plan.DebugFile), plan.Arguments.Prefixed);
  disk.DeleteFileIfExists(plan.DebugFile);
  return plan.Report.Tainted;
}

std::unique_ptr<TTranslationRecords> TTranslationRecords::For(const TKXRConfig& config,
                                                              const std::string& baseDir,
                                                              TChildRunner& runner,
                                                              TFileLooks* looks,
                                                              TDisk& disk) {
  if (!RunKeepsRecords(config))
    return nullptr;
  return std::make_unique<TTranslationRecords>(config, baseDir, runner, looks, disk);
}

std::unique_ptr<TTranslationRecords>
TTranslationRecords::ReportsOnly(const TKXRConfig& config, const std::string& baseDir,
                                 TChildRunner& runner, const std::string& ownDir,
                                 TFileLooks* looks, TDisk& disk) {
  return std::unique_ptr<TTranslationRecords>(
      new TTranslationRecords(config, baseDir, runner, looks, disk, ownDir));
}

TTranslationRecords::TTranslationRecords(const TKXRConfig& config, const std::string& baseDir,
                                         TChildRunner& runner, TFileLooks* looks, TDisk& disk)
    : TTranslationRecords(config, baseDir, runner, looks, disk, "") {}

TTranslationRecords::TTranslationRecords(const TKXRConfig& config, const std::string& baseDir,
                                         TChildRunner& runner, TFileLooks* looks, TDisk& disk,
                                         const std::string& ownDir)
    : baseDir_(baseDir), storeFile_(RecordsPath(config.ProjectFileName)),
      ownBase_(ownDir.empty() ? storeFile_ : ownDir + "m4"), keeps_(ownDir.empty()),
      runner_(runner), looks_(looks), disk_(disk), environment_(EnvironmentText()) {
  // A run without records neither reads nor writes them.
  if (keeps_)
    store_.Load(storeFile_, disk_);
}

TTranslationRecords::~TTranslationRecords() {
  // Records are a help, never a condition: a store that cannot be written
  // only makes the next run start m4 again.
  if (changed_ && keeps_)
    store_.Save(storeFile_, OwnFile(RecordsNewSuffix), disk_);
  // The reporting runs have ended: the translations that started them
  // waited for them before the records go.
  if (!stoppingStates_.empty())
    disk_.DeleteFileIfExists(OwnFile(RecordsStateSuffix));
}

std::string TTranslationRecords::OwnFile(const char* suffix) const {
  return ownBase_ + suffix;
}

const TTranslationRecords::TProgram& TTranslationRecords::ProgramOf(const std::string& program) {
  auto found = programs_.find(program);
  if (found != programs_.end())
    return found->second;
  TProgram result;
  const std::string path = LocateChildProgram(program, baseDir_);
  if (!path.empty()) {
    const TFileFacts facts = disk_.FileFactsOf(path);
    if (facts.Kind == TFileKind::Regular) {
      // The program as named (m4 shows it in messages and __program__),
      // the file it is, and the directory and environment it runs in.
      result.Identity = program + "\n" + path + "\n" + FactsText(facts);
      // Shared with the records of the same context, which are then told
      // equal to it without reading the text.
      result.Context =
          store_.SharedContext("dir=" + baseDir_ + "\n" + environment_ + result.Identity);
      result.Native = disk_.IsNativeProgram(path);
    }
  }
  return programs_[program] = result;
}

bool TTranslationRecords::VersionAccepted(const std::string& program, const TProgram& identity) {
  auto known = store_.Versions.find(identity.Identity);
  if (known != store_.Versions.end())
    return AcceptedM4Version(known->second);
  auto checked = versionsChecked_.find(identity.Identity);
  if (checked != versionsChecked_.end())
    return checked->second;
  // Once per run for a program the records do not know.
  const std::string output = OwnFile(RecordsVersionSuffix);
  TChildCommand version;
  version.CommandLine = M4VersionCommandText(program);
  version.StdOutFile = output;
  ThrowIfInterrupted();
  std::unique_ptr<TChild> child = runner_.Start(version);
  child->Wait();
  ThrowIfInterrupted();
  std::string text = child->Started() && child->ExitCode() == 0 ? ReadSmallFile(disk_, output) : "";
  disk_.DeleteFileIfExists(output);
  text = text.substr(0, text.find_first_of("\r\n"));
  const bool accepted = AcceptedM4Version(text);
  versionsChecked_[identity.Identity] = accepted;
  // Kept with the records, written only when they change: a run refused
  // before its first translation leaves no file behind.
  if (accepted)
    store_.Versions[identity.Identity] = text;
  return accepted;
}

std::string TTranslationRecords::StoppingStateFile(const std::string& program,
                                                   const TProgram& identity, bool prefixed) {
  const std::string key = (prefixed ? "-P\n" : "\n") + identity.Identity;
  auto made = stoppingStates_.find(key);
  if (made != stoppingStates_.end())
    return made->second;
  // One file per run: a second program (or prefix) in the same run runs
  // today's command instead, without a record.
  if (!stoppingStates_.empty())
    return stoppingStates_[key] = "";
  stoppingStates_[key] = "";
  const std::string file = OwnFile(RecordsStateSuffix);
  disk_.DeleteFileIfExists(file);
  auto known = store_.States.find(key);
  std::string frozen;
  if (known != store_.States.end()) {
    frozen = known->second;
  } else {
    // Once per program the records do not know: m4 writes the state it
    // starts with (the names -P gives its builtins), reading nothing but
    // the null device; its standard output is kept apart, its standard
    // error goes to the null device.
    const std::string output = OwnFile(RecordsVersionSuffix);
    TChildCommand freeze;
    freeze.CommandLine = M4ProgramCommandText(program, FreezeArguments(prefixed, file));
    freeze.StdOutFile = output;
    ThrowIfInterrupted();
    std::unique_ptr<TChild> child = runner_.Start(freeze);
    child->Wait();
    ThrowIfInterrupted();
    disk_.DeleteFileIfExists(output);
    if (child->Started() && child->ExitCode() == 0)
      frozen = ReadSmallFile(disk_, file);
    // Kept with the records, written only when they change: a run refused
    // before its first translation leaves no file behind.
    if (!StoppingState(frozen, prefixed).empty())
      store_.States[key] = frozen;
  }
  // A state not understood gives no reporting run: today's command runs.
  const std::string state = StoppingState(frozen, prefixed);
  try {
    if (!state.empty()) {
      disk_.SaveTextToFile(state, file);
      return stoppingStates_[key] = file;
    }
  } catch (const Exception&) {
  }
  disk_.DeleteFileIfExists(file);
  return "";
}

std::int64_t TTranslationRecords::RunStart() {
  if (runStart_ == 0)
    runStart_ = disk_.FileClockNow(OwnFile(RecordsStampSuffix));
  return runStart_;
}

bool TTranslationRecords::ContentIs(const std::string& path, const TContentHash& hash) {
  const std::optional<TKnownContent> now = ReadKnownContent(path, disk_);
  return now && now->Hash == hash;
}

void TTranslationRecords::RefreshDependency(TDependency& dep, const TFileFacts& before) {
  // The content was just found equal to the record's. Facts that have not
  // moved since that check and are older than the racy window now vouch
  // for the same bytes, so later runs compare facts instead of content (a
  // file touched without a change, a racy entry that has aged).
  if (RefreshAgedFacts(dep, dep.Path, before, RunStart(), disk_))
    changed_ = true;
}

std::optional<TKnownContent> TTranslationRecords::KnownTranslation(const std::string& key,
                                                                   const TFileFacts& translated) const {
  auto found = store_.Records.find(key);
  if (found == store_.Records.end() || found->second.RunsCommands)
    return std::nullopt;
  return ContentVouchedByFacts(found->second.Translated(), translated);
}

TReuse TTranslationRecords::Verdict(const std::string& key, const TEntryPaths& paths,
                                    const TEntryLook* look) {
  if (!keeps_)
    return TReuse::Off;
  const std::optional<std::string> m4 = ChildCommandProgram(key);
  if (!m4)
    return TReuse::NotUnderstood;
  const TProgram& program = ProgramOf(*m4);
  if (program.Context.Empty())
    return TReuse::NotUnderstood;
  // A record knows the program's file. A script that starts m4 may read a
  // file or a variable of its own and pass m4 something new each time: only
  // GNU m4 itself is vouched for, and its "--version" tells that.
  if (!program.Native)
    return TReuse::NotGnuM4;
  auto found = store_.Records.find(key);
  if (found == store_.Records.end())
    return TReuse::NoRecord;
  const TTranslationRecord& record = found->second;
  if (record.Context != program.Context)
    return TReuse::ContextChanged;
  // The files m4 read are looked at through the run's looks: the files many
  // sources include are asked of the system once while the run changes
  // nothing. A look from earlier in the run decides as of that moment; the
  // facts a record keeps (RefreshDependency) are looked at anew.
  for (TDependency& dep : found->second.Dependencies) {
    const TFileFacts now =
        look && dep.Path == paths.Source ? look->Source.Facts : FactsThrough(looks_, dep.Path, disk_);
    switch (CheckDependency(dep, now)) {
    case TDependencyCheck::Unchanged:
      continue;
    case TDependencyCheck::CompareContent:
      if (!ContentIs(dep.Path, dep.Hash))
        return TReuse::InputChanged;
      RefreshDependency(dep, now);
      continue;
    case TDependencyCheck::Changed:
      return TReuse::InputChanged;
    }
  }
  if (record.RunsCommands)
    return TReuse::RunsCommands;
  // The translated file must be the very file m4 wrote (a file put in its
  // place, a link to another, is not), with the bytes it wrote. Its facts
  // vouch for those bytes once they have aged past the racy window and while
  // they stay as recorded: nothing of a kept translation touches the file.
  // Otherwise (just written, touched, rewritten in place) its content is
  // read, and facts that have aged since are recorded for the next run.
  const TFileFacts now = look ? look->Translated.Facts : FactsThrough(looks_, paths.Translated, disk_);
  switch (CheckTranslatedFile(record.Translated(), now)) {
  case TDependencyCheck::Unchanged:
    return TReuse::Reused;
  case TDependencyCheck::CompareContent:
    if (!ContentIs(paths.Translated, record.TranslatedHash))
      return TReuse::TranslationChanged;
    RefreshTranslated(found->second, paths.Translated, now);
    return TReuse::Reused;
  case TDependencyCheck::Changed:
    break;
  }
  return TReuse::TranslationChanged;
}

void TTranslationRecords::RefreshTranslated(TTranslationRecord& record, const std::string& path,
                                            const TFileFacts& before) {
  // As RefreshDependency: the content was just found as recorded, so facts
  // that have not moved since and are older than the racy window vouch for
  // it from now on.
  TDependency translated = record.Translated();
  if (!RefreshAgedFacts(translated, path, before, RunStart(), disk_))
    return;
  record.TranslatedFacts = translated.Facts;
  record.TranslatedRacy = translated.Racy;
  changed_ = true;
}

TRecordPlan TTranslationRecords::Plan(const std::string& key, TReuse reuse,
                                      const std::string& runCommand, const std::string& runTrace,
                                      const std::string& debugFile) {
  TRecordPlan plan;
  plan.Key = key;
  plan.Reuse = reuse;
  // A source that runs commands, its inputs unchanged, would be stopped
  // again: m4 runs at once and the mark stays. A program that is not GNU m4
  // itself gets no record.
  if (reuse == TReuse::RunsCommands || reuse == TReuse::NotGnuM4)
    return plan;
  const std::vector<std::string> argv = SplitChildCommand(runCommand);
  plan.Arguments = ReadM4Arguments(argv, runTrace);
  if (!plan.Arguments.Understood)
    return plan;
  const TProgram& program = ProgramOf(argv[0]);
  if (program.Context.Empty() || !program.Native || !VersionAccepted(argv[0], program) ||
      RunStart() == 0)
    return plan;
  const std::string state = StoppingStateFile(argv[0], program, plan.Arguments.Prefixed);
  if (state.empty())
    return plan;
  const std::string text =
      M4ReportCommandText(runCommand, ReportArguments(plan.Arguments.Prefixed, debugFile, state));
  if (text.empty())
    return plan;
  // m4 appends to its debug file: one left behind would add to the report.
  disk_.DeleteFileIfExists(debugFile);
  plan.ReportCommand = text;
  plan.DebugFile = debugFile;
  return plan;
}

void TTranslationRecords::Settle(const TRecordPlan& plan, const TM4End& end) {
  if (!keeps_)
    return;
  // Whatever the run came to, the old record no longer describes the
  // translation on disk; only the mark of a source that runs commands
  // outlives a run that started today's command at once.
  if (plan.Reuse != TReuse::RunsCommands && store_.Records.erase(plan.Key) > 0)
    changed_ = true;
  if (end.ReportStopped)
    Mark(plan);
  else if (end.Succeeded)
    RecordRun(plan, end);
}

void TTranslationRecords::Mark(const TRecordPlan& plan) {
  // The mark: while the names read before the stop are unchanged, m4 would
  // be stopped at the same point, so the next run starts today's command at
  // once. A wrong mark costs only that extra start, never an outcome.
  std::vector<TDependency> deps;
  const std::vector<std::string> argv = SplitChildCommand(plan.Key);
  if (!argv.empty() && Dependencies(plan, deps, true)) {
    TTranslationRecord record;
    record.Context = ProgramOf(argv[0]).Context;
    record.RunsCommands = true;
    record.Dependencies = std::move(deps);
    store_.Records[plan.Key] = std::move(record);
    changed_ = true;
  }
}

std::vector<std::string> TTranslationRecords::SearchDirs(const TM4Arguments& arguments) const {
  std::vector<std::string> dirs = arguments.IncludeDirs;
  // M4PATH's directories come after every -I directory.
  if (const char* path = std::getenv("M4PATH"))
    for (const std::string& dir : SplitM4Path(path))
      dirs.push_back(dir);
  return dirs;
}

bool TTranslationRecords::Dependencies(const TRecordPlan& plan, std::vector<TDependency>& deps,
                                       bool forMark) {
  const std::int64_t t0 = RunStart();
  if (t0 == 0)
    return false;
  const std::vector<std::string> dirs = SearchDirs(plan.Arguments);
  std::map<std::string, std::size_t> byPath; // index into deps
  std::map<std::string, std::string> foundFor;
  for (const std::string& name : plan.Report.Names) {
    for (const std::string& candidate : SearchCandidates(name, dirs)) {
      auto known = byPath.find(candidate);
      if (known != byPath.end()) {
        if (deps[known->second].Facts.Kind == TFileKind::Regular) {
          foundFor[name] = candidate;
          break;
        }
        continue;
      }
      TDependency dep;
      dep.Path = candidate;
      dep.Facts = disk_.FileFactsOf(candidate);
      if (dep.Facts.Kind == TFileKind::Missing || dep.Facts.Kind == TFileKind::Directory) {
        byPath[candidate] = deps.size();
        deps.push_back(std::move(dep));
        continue;
      }
      // A FIFO, a device or a file that cannot be looked at is nothing a
      // record can vouch for.
      if (dep.Facts.Kind != TFileKind::Regular)
        return false;
      // A file whose size does not tell its bytes (/proc), or that changed
      // while the run went on, cannot be vouched for by its facts later.
      const std::optional<TContentHash> digest =
          DigestOfFileOfSize(candidate, dep.Facts.Size, disk_);
      if (!digest || ChangedDuringRun(dep.Facts, t0) ||
          !(disk_.FileFactsOf(candidate) == dep.Facts))
        return false;
      dep.Hash = *digest;
      dep.Racy = ChangedShortlyBefore(dep.Facts, t0);
      byPath[candidate] = deps.size();
      deps.push_back(std::move(dep));
      foundFor[name] = candidate;
      break;
    }
  }
  if (forMark)
    return true;
  // Every file m4 found in a search directory must be the one the search
  // finds now: otherwise the search is not understood. A name m4 opened a
  // file for and that finds none now lost its file after m4 read it: the
  // record would stand for a translation made of a file that is gone.
  return SearchAsReported(plan.Report, foundFor);
}

bool TTranslationRecords::SearchAsReported(const TM4Report& report,
                                           const std::map<std::string, std::string>& foundFor) {
  for (const auto& [name, file] : report.Found) {
    auto found = foundFor.find(name);
    if (found == foundFor.end() || found->second != file)
      return false;
  }
  for (const std::string& name : report.Opened)
    if (foundFor.count(name) == 0)
      return false;
  return true;
}

bool TTranslationRecords::ReadsChangedSince(const TRecordPlan& plan, std::int64_t since) {
  // Each name is looked for again as m4 looks for it. A file it finds that
  // changed at or after since may have changed after m4 read it (its times
  // taken at the step of their clock); one older than that is what m4 read,
  // as m4 looked after since. m4 passes over a missing name and a directory
  // alike, so either may stand where the other stood.
  const std::vector<std::string> dirs = SearchDirs(plan.Arguments);
  std::map<std::string, std::string> foundFor;
  for (const std::string& name : plan.Report.Names) {
    for (const std::string& candidate : SearchCandidates(name, dirs)) {
      const TFileFacts facts = FactsThrough(looks_, candidate, disk_);
      if (facts.Kind == TFileKind::Missing || facts.Kind == TFileKind::Directory)
        continue;
      if (facts.Kind != TFileKind::Regular || ChangedDuringRun(facts, since))
        return true;
      foundFor[name] = candidate;
      break;
    }
  }
  // A file gone, or one found first where m4 found another or none.
  return !SearchAsReported(plan.Report, foundFor);
}

void TTranslationRecords::RecordRun(const TRecordPlan& plan, const TM4End& end) {
  // Only a reporting run that ended with exit code 0 and wrote nothing to
  // standard error is recorded: a reuse then stands for exactly that,
  // whatever language m4's messages would have come in.
  if (plan.ReportCommand.empty())
    return;
  const TFileFacts error = disk_.FileFactsOf(end.ErrorFile);
  if (error.Kind != TFileKind::Regular || error.Size != 0)
    return;
  TTranslationRecord record;
  if (!Dependencies(plan, record.Dependencies, false))
    return;
  const TFileFacts translated = disk_.FileFactsOf(end.TranslatedFile);
  const std::optional<TContentHash> digest =
      translated.Kind == TFileKind::Regular
          ? DigestOfFileOfSize(end.TranslatedFile, translated.Size, disk_)
          : std::nullopt;
  if (!digest)
    return;
  record.TranslatedHash = *digest;
  record.TranslatedFacts = translated;
  // Just written: a later write of the same size could keep its times.
  record.TranslatedRacy = true;
  const std::vector<std::string> argv = SplitChildCommand(plan.Key);
  record.Context = ProgramOf(argv[0]).Context;
  store_.Records[plan.Key] = std::move(record);
  changed_ = true;
}

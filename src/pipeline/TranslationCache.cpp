#include "pipeline/TranslationCache.h"

#include <cstdlib>
#include <set>

#include "pipeline/M4Command.h"
#include "process/CommandSplit.h"
#include "process/ExecProcess.h"
#include "process/Interrupt.h"
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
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
std::string ReadSmallFile(const std::string& name) {
  try {
    return LoadTextFromFile(name);
  } catch (const Exception&) {
    return {};
  }
}

} // namespace

std::unique_ptr<TTranslationCache> TTranslationCache::For(const TKXRConfig& config) {
  // A rebuild means rebuild, a trace shows what ran, and a dry run touches
  // nothing of the project: none of them reads or writes records.
  if (config.NoCache || config.BuildMode || config.TraceMode || config.DryMode)
    return nullptr;
  return std::make_unique<TTranslationCache>(config,
                                             AddPathDelimiter(ExpandFileName(GetCurrentDir())));
}

TTranslationCache::TTranslationCache(const TKXRConfig& config, const std::string& baseDir)
    : baseDir_(baseDir), storeFile_(ExpandFileName(config.ProjectFileName + TDepsStore::Suffix)),
      environment_(EnvironmentText()) {
  store_.Load(storeFile_);
}

TTranslationCache::~TTranslationCache() {
  // Records are a help, never a condition: a store that cannot be written
  // only makes the next run start m4 again.
  if (changed_)
    store_.Save(storeFile_, OwnFile("-new"));
}

std::string TTranslationCache::OwnFile(const char* suffix) const {
  return storeFile_ + suffix;
}

const TTranslationCache::TProgram& TTranslationCache::ProgramOf(const std::string& program) {
  auto found = programs_.find(program);
  if (found != programs_.end())
    return found->second;
  TProgram result;
  const std::string path = LocateChildProgram(program, baseDir_);
  if (!path.empty()) {
    const TFileFacts facts = FileFactsOf(path);
    if (facts.Kind == TFileKind::Regular) {
      // The program as named (m4 shows it in messages and __program__),
      // the file it is, and the directory and environment it runs in.
      result.Identity = program + "\n" + path + "\n" + FactsText(facts);
      result.Context = "dir=" + baseDir_ + "\n" + environment_ + result.Identity;
    }
  }
  return programs_[program] = result;
}

bool TTranslationCache::VersionAccepted(const std::string& program, const TProgram& identity) {
  auto known = store_.Versions.find(identity.Identity);
  if (known != store_.Versions.end())
    return AcceptedM4Version(known->second);
  auto checked = versionsChecked_.find(identity.Identity);
  if (checked != versionsChecked_.end())
    return checked->second;
  // Once per run for a program the records do not know.
  const std::string output = OwnFile("-version");
  TExecProcess runner;
  runner.CommandLine = QuoteCommandItem(program) + " --version";
  runner.StdOutFile = output;
  ThrowIfInterrupted();
  runner.Start();
  runner.Wait();
  ThrowIfInterrupted();
  std::string text = runner.Started && runner.ExitCode == 0 ? ReadSmallFile(output) : "";
  DeleteFileIfExists(output);
  text = text.substr(0, text.find_first_of("\r\n"));
  const bool accepted = AcceptedM4Version(text);
  versionsChecked_[identity.Identity] = accepted;
  // Kept with the records, written only when they change: a run refused
  // before its first translation leaves no file behind.
  if (accepted)
    store_.Versions[identity.Identity] = text;
  return accepted;
}

std::int64_t TTranslationCache::RunStart() {
  if (runStart_ == 0)
    runStart_ = FileClockNow(OwnFile("-stamp"));
  return runStart_;
}

bool TTranslationCache::ContentIs(const std::string& path, const TContentHash& hash) {
  TContentHash now;
  std::uint64_t bytes = 0;
  return HashFileContent(path, now, bytes) && now == hash;
}

void TTranslationCache::RefreshDependency(TDependency& dep, const TFileFacts& before) {
  // The content was just found equal to the record's. Facts that have not
  // moved since that check and are older than the racy window now vouch
  // for the same bytes, so later runs compare facts instead of content (a
  // file touched without a change, a racy entry that has aged).
  const TFileFacts after = FileFactsOf(dep.Path);
  const std::int64_t t0 = RunStart();
  if (t0 == 0 || !(after == before) || ChangedShortlyBefore(after, t0))
    return;
  dep.Facts = after;
  dep.Racy = false;
  changed_ = true;
}

TReuse TTranslationCache::Check(const std::string& command, const TEntryPaths& paths) {
  auto found = store_.Records.find(command);
  if (found == store_.Records.end())
    return TReuse::NoRecord;
  const TTranslationRecord& record = found->second;
  const std::vector<std::string> argv = SplitChildCommand(command);
  if (argv.empty())
    return TReuse::NotUnderstood;
  const TProgram& program = ProgramOf(argv[0]);
  if (program.Context.empty())
    return TReuse::NotUnderstood;
  if (record.Context != program.Context)
    return TReuse::ContextChanged;
  for (TDependency& dep : found->second.Dependencies) {
    const TFileFacts now = FileFactsOf(dep.Path);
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
  // place, a link to another, is not), with the bytes it wrote; its times
  // change when the run keeps a second name of it.
  const TFileFacts target = FileFactsOf(paths.Target);
  if (target.Kind != TFileKind::Regular || target.Size != record.Target.Size ||
      target.Volume != record.Target.Volume || target.Index != record.Target.Index ||
      !ContentIs(paths.Target, record.TargetHash))
    return TReuse::TranslationChanged;
  return TReuse::Reused;
}

bool TTranslationCache::LeaveFilesAsM4() const {
  // Standard error first, as the runner opens it before m4 opens its trace
  // file.
  int error = 0;
  if (!TFileStream::TryCreate(baseDir_ + M4ErrorFileName, error))
    return false;
  try {
    TFileStream::OpenAppend(baseDir_ + M4TraceFileName);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

TTranslationCache::TMiss TTranslationCache::PlanMiss(const std::string& command,
                                                     const std::string& runCommand,
                                                     const std::string& runTrace,
                                                     const std::string& debugFile, TReuse reuse) {
  TMiss miss;
  miss.Command = command;
  // A source that runs commands, its inputs unchanged, would be stopped
  // again: m4 runs at once and the mark stays.
  if (reuse == TReuse::RunsCommands)
    return miss;
  const std::vector<std::string> argv = SplitChildCommand(runCommand);
  miss.Arguments = ReadM4Arguments(argv, runTrace);
  if (!miss.Arguments.Understood)
    return miss;
  const TProgram& program = ProgramOf(argv[0]);
  if (program.Context.empty() || !VersionAccepted(argv[0], program) || RunStart() == 0)
    return miss;
  const std::vector<std::string> report = ReportArguments(miss.Arguments.Prefixed, debugFile);
  std::string text = runCommand;
  // The program part of the command text is the program in double quotes
  // (M4CommandText); the reporting arguments go right after it.
  const std::size_t close = text.size() > 1 && text[0] == '"' ? text.find('"', 1) : 0;
  if (close == 0 || close == std::string::npos)
    return miss;
  std::string inserted;
  for (const std::string& item : report) {
    inserted += ' ';
    inserted += QuoteCommandItem(item);
  }
  text.insert(close + 1, inserted);
  // The child must get exactly today's arguments with ours in front, and
  // the longer text must still fit a command line.
  std::vector<std::string> expected = {argv[0]};
  expected.insert(expected.end(), report.begin(), report.end());
  expected.insert(expected.end(), argv.begin() + 1, argv.end());
  if (SplitChildCommand(text) != expected || text.size() > TExecProcess::MaxCommandLine)
    return miss;
  // m4 appends to its debug file: one left behind would add to the report.
  DeleteFileIfExists(debugFile);
  miss.ReportCommand = text;
  miss.DebugFile = debugFile;
  return miss;
}

void TTranslationCache::Forget(const std::string& command, TReuse reuse) {
  if (reuse != TReuse::RunsCommands && store_.Records.erase(command) > 0)
    changed_ = true;
}

bool TTranslationCache::ReportClean(TMiss& miss) {
  miss.Report = ReadM4Report(ReadSmallFile(miss.DebugFile), miss.Arguments.Prefixed);
  DeleteFileIfExists(miss.DebugFile);
  if (!miss.Report.Tainted)
    return true;
  // The mark: while the names read before the stop are unchanged, m4 would
  // be stopped at the same point, so the next run starts today's command at
  // once. A wrong mark costs only that extra start, never an outcome.
  std::vector<TDependency> deps;
  const std::vector<std::string> argv = SplitChildCommand(miss.Command);
  if (!argv.empty() && Dependencies(miss, deps, true)) {
    TTranslationRecord record;
    record.Context = ProgramOf(argv[0]).Context;
    record.RunsCommands = true;
    record.Dependencies = std::move(deps);
    store_.Records[miss.Command] = std::move(record);
    changed_ = true;
  }
  return false;
}

std::vector<std::string> TTranslationCache::SearchDirs(const TM4Arguments& arguments) const {
  std::vector<std::string> dirs = arguments.IncludeDirs;
  // M4PATH's directories come after every -I directory.
  if (const char* path = std::getenv("M4PATH"))
    for (const std::string& dir : SplitM4Path(path))
      dirs.push_back(dir);
  return dirs;
}

bool TTranslationCache::Dependencies(const TMiss& miss, std::vector<TDependency>& deps,
                                     bool forMark) {
  const std::int64_t t0 = RunStart();
  if (t0 == 0)
    return false;
  const std::vector<std::string> dirs = SearchDirs(miss.Arguments);
  std::map<std::string, std::size_t> byPath; // index into deps
  std::map<std::string, std::string> foundFor;
  for (const std::string& name : miss.Report.Names) {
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
      dep.Facts = FileFactsOf(candidate);
      if (dep.Facts.Kind == TFileKind::Missing || dep.Facts.Kind == TFileKind::Directory) {
        byPath[candidate] = deps.size();
        deps.push_back(std::move(dep));
        continue;
      }
      // A FIFO, a device or a file that cannot be looked at is nothing a
      // record can vouch for.
      if (dep.Facts.Kind != TFileKind::Regular)
        return false;
      std::uint64_t bytes = 0;
      // A file whose size does not tell its bytes (/proc), or that changed
      // while the run went on, cannot be vouched for by its facts later.
      if (!HashFileContent(candidate, dep.Hash, bytes) || bytes != dep.Facts.Size ||
          ChangedDuringRun(dep.Facts, t0) || !(FileFactsOf(candidate) == dep.Facts))
        return false;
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
  // finds now: otherwise the search is not understood.
  for (const auto& [name, file] : miss.Report.Found) {
    auto found = foundFor.find(name);
    if (found == foundFor.end() || found->second != file)
      return false;
  }
  return true;
}

void TTranslationCache::Record(const TMiss& miss, std::uint32_t exitCode,
                               const std::string& errorFile, const std::string& targetPath) {
  // Only a run that ended with exit code 0 and wrote nothing to standard
  // error is recorded: a reuse then stands for exactly that, whatever
  // language m4's messages would have come in.
  if (miss.ReportCommand.empty() || exitCode != 0)
    return;
  const TFileFacts error = FileFactsOf(errorFile);
  if (error.Kind != TFileKind::Regular || error.Size != 0)
    return;
  TTranslationRecord record;
  if (!Dependencies(miss, record.Dependencies, false))
    return;
  const TFileFacts target = FileFactsOf(targetPath);
  std::uint64_t bytes = 0;
  if (target.Kind != TFileKind::Regular || !HashFileContent(targetPath, record.TargetHash, bytes) ||
      bytes != target.Size)
    return;
  record.Target = target;
  const std::vector<std::string> argv = SplitChildCommand(miss.Command);
  record.Context = ProgramOf(argv[0]).Context;
  store_.Records[miss.Command] = std::move(record);
  changed_ = true;
}

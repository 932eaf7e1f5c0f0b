#include "pipeline/Processor.h"

#include <memory>
#include <unordered_map>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/ParallelTranslations.h"
#include "process/ExecProcess.h"
#include "process/Interrupt.h"
#include "util/Console.h"
#include "util/DirectoryLock.h"
#include "util/EnvExpand.h"
#include "util/FileUtils.h"
#include "util/Format.h"
#include "util/Text.h"

namespace {

// Starts one child. A child that could not be started ends the build with
// the runner's description of why.
void StartChild(TExecProcess& runner) {
  ThrowIfInterrupted();
  runner.Start();
  if (!runner.Started)
    throw EKXRException(runner.ErrorText);
}

// Runs one child to its end.
void RunChild(TExecProcess& runner) {
  StartChild(runner);
  runner.Wait();
  // A client ended by the interruption failed for that reason alone.
  ThrowIfInterrupted();
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A command text has no escape for a double quote: a name holding one would
// reach the child cut apart, naming another file.
void CheckNoDoubleQuote(const std::string& name) {
  if (name.find('"') != std::string::npos)
    throw EKXRException(Format(NameHoldsDoubleQuote, {name}));
}

// A key that two names equal by SameFileName always share: ASCII letters in
// lower case and every byte above 127 folded into one. Only names with the
// same key are compared, so the check of the entries stays about linear in
// their number.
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

} // namespace

std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate,
                                       const std::string& path) {
  return ReplaceAllTextAscii(commandTemplate, "#FILE_NAME#", path);
}

TEntryPaths TEntryPaths::For(const std::string& sourcePath) {
  TEntryPaths paths;
  paths.Source = sourcePath;
  paths.Target = TProcessor::TargetName(sourcePath);
  paths.Bak = paths.Target + ".bak";
  paths.Tmp = paths.Target + ".tmp";
  return paths;
}

void CheckEntriesApart(const std::vector<std::string>& sourcePaths) {
  std::vector<TEntryPaths> entries;
  entries.reserve(sourcePaths.size());
  for (const std::string& source : sourcePaths)
    entries.push_back(TEntryPaths::For(source));

  // Every file an entry writes or deletes, by key: its translated file and
  // its two companions.
  struct TWritten {
    std::size_t Entry;
    const std::string* Name;
  };
  std::unordered_map<std::string, std::vector<TWritten>> written;
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (const std::string* name : {&entries[i].Target, &entries[i].Bak, &entries[i].Tmp})
      written[CoarseNameKey(*name)].push_back({i, name});
  auto writersOf = [&](const std::string& name) -> const std::vector<TWritten>& {
    static const std::vector<TWritten> none;
    auto found = written.find(CoarseNameKey(name));
    return found == written.end() ? none : found->second;
  };

  // The first entry in project order that meets a conflict is reported.
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const TEntryPaths& entry = entries[j];
    for (const TWritten& w : writersOf(entry.Source)) {
      const std::string& other = entries[w.Entry].Source;
      if (!SameFileName(other, entry.Source) && SameFileName(*w.Name, entry.Source))
        throw EKXRException(Format(SourceOverwrittenByOther, {entry.Source, other}));
    }
    for (const TWritten& w : writersOf(entry.Target)) {
      const TEntryPaths& other = entries[w.Entry];
      if (w.Entry < j && w.Name == &other.Target && !SameFileName(other.Source, entry.Source) &&
          SameFileName(other.Target, entry.Target))
        throw EKXRException(
            Format(SourcesShareTranslation, {other.Source, entry.Source, entry.Target}));
    }
  }
}

TProcessor::TProcessor(const TKXRConfig& config)
    : Config(config), BaseDir(AddPathDelimiter(ExpandFileName(GetCurrentDir()))) {}

void TProcessor::EnterBaseDir() const {
  SetCurrentDir(BaseDir);
}

std::string TProcessor::TargetName(const std::string& sourcePath) {
  std::size_t keep = sourcePath.size() < 3 ? 0 : sourcePath.size() - 3;
  return sourcePath.substr(0, keep) + "sql";
}

void TProcessor::Run() {
  EnterBaseDir();
  // One run per project directory at a time: a second run would rewrite the
  // translations while the first one's client reads them.
  TDirectoryLock lock(BaseDir);
  if (!lock.Held())
    throw EKXRException(Format(ProjectDirectoryInUse, {BaseDir}));
  CheckProject();
  DeleteFileIfExists("Error.log");
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  int count = sourceFiles.Count();
  std::unique_ptr<TParallelTranslations> ahead;
  if (Config.Jobs > 1 && count > 0)
    ahead = std::make_unique<TParallelTranslations>(*this, Config.Jobs);
  for (int i = 0; i < count; ++i)
    ProcessEntry(sourceFiles.Items(i), i, ahead.get());
  ahead.reset();
  if (Config.ScriptMode)
    BuildScript();
}

void TProcessor::CheckProject() const {
  CheckNoDoubleQuote(BaseDir);
  for (const std::string& include : Config.Includes->List)
    CheckNoDoubleQuote(ExpandFileName(include));
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  std::vector<std::string> sources;
  sources.reserve(static_cast<std::size_t>(sourceFiles.Count()));
  for (int i = 0; i < sourceFiles.Count(); ++i) {
    sources.push_back(ExpandFileName(sourceFiles.Items(i).FileName));
    CheckNoDoubleQuote(sources.back());
  }
  CheckEntriesApart(sources);
  if (Config.Jobs > 1)
    CheckReservedNames(sources);
}

void TProcessor::CheckReservedNames(const std::vector<std::string>& sourcePaths) const {
  const std::string reserved = BaseDir + TParallelTranslations::DirectoryPrefix;
  for (const std::string& source : sourcePaths)
    if (FileNameStartsWith(source, reserved) || FileNameStartsWith(TargetName(source), reserved))
      throw EKXRException(Format(SourceInReservedName, {source}));
}

void TProcessor::CheckEntry(const TEntryPaths& paths) const {
  const std::string& source = paths.Source;
  // A missing source touches nothing: not even the ".tmp" companion is made.
  if (!FileExists(source))
    throw EKXRException(Format(SourceFileNotFound, {source}));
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
  for (const std::string* name : {&paths.Target, &paths.Bak, &paths.Tmp})
    if (IsSpecialFile(*name))
      throw EKXRException(Format(CompanionNotRegular, {*name}));
}

void TProcessor::ProcessEntry(const TSourceFile& entry, int index, TParallelTranslations* ahead) {
  const TEntryPaths paths = TEntryPaths::For(ExpandFileName(entry.FileName));
  WriteOutLine(Format(SourceFileLine, {paths.Source}));
  CheckEntry(paths);
  const bool earlierSaved = SaveEarlierTranslation(paths);
  try {
    if (ahead)
      CheckTranslation(paths.Source, ahead->Take(index, paths.Source, paths.Target));
    else
      TranslateFile(paths.Source, paths.Target);
    FinishEntry(entry, paths, earlierSaved);
  } catch (...) {
    DiscardEarlierTranslation(paths);
    throw;
  }
  DiscardEarlierTranslation(paths);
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

void TProcessor::FinishEntry(const TSourceFile& entry, const TEntryPaths& paths,
                             bool earlierSaved) {
  if (!entry.Compile) {
    WriteOutLine(FileNotToCompile);
  } else if (Config.ScriptMode) {
    // Script mode compiles nothing.
  } else if (!Config.BuildMode && !TranslationChanged(paths, earlierSaved)) {
    WriteOutLine(NoChangesFound);
  } else {
    CompileFile(paths.Target);
    RenewBak(paths, earlierSaved);
    WriteOutLine(ProcessedOk);
  }
}

bool TProcessor::TranslationChanged(const TEntryPaths& paths, bool earlierSaved) const {
  if (!FilesEqual(paths.Target, paths.Bak))
    return true;
  // Equal to the ".bak" companion, but not to the translation it replaces:
  // the source went back to what the ".bak" holds after the database got
  // something else, so the database must get it again.
  return earlierSaved && !FilesEqual(paths.Target, paths.Tmp);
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

void TProcessor::TranslateFile(const std::string& sourcePath, const std::string& targetPath) {
  TExecProcess runner;
  StartTranslation(sourcePath, targetPath, runner);
  runner.Wait();
  CheckTranslation(sourcePath, runner);
}

void TProcessor::StartTranslation(const std::string& sourcePath, const std::string& targetPath,
                                  TExecProcess& runner) {
  EnterBaseDir();
  if (!FileExists(sourcePath))
    throw EKXRException(Format(SourceFileNotFound, {sourcePath}));
  DeleteFileIfExists(targetPath);

  const std::string command = M4CommandLine(sourcePath, "M4Trace.log");
  if (Config.TraceMode)
    WriteOutLine(command);

  runner.CommandLine = command;
  runner.StdOutFile = ExpandFileName(targetPath);
  runner.StdErrFile = ExpandFileName("M4Error.log");
  StartChild(runner);
}

std::string TProcessor::M4CommandLine(const std::string& sourcePath,
                                      const std::string& traceFile) const {
  const TM4Info& m4 = *Config.M4Info;
  std::string command = Quoted(m4.Application) + " " + m4.Options;
  if (Config.DebugMode)
    command += " --define=KXR_DEBUG";
  for (const std::string& include : Config.Includes->List)
    command.append(" -I").append(Quoted(ExpandFileName(include)));
  command.append(" -o").append(Quoted(traceFile));
  command.append(" ").append(Quoted(ExpandFileName(sourcePath)));
  return ExpandEnvVars(command);
}

void TProcessor::CheckTranslation(const std::string& sourcePath, const TExecProcess& runner) const {
  ThrowIfInterrupted();
  // m4 that stopped half way (a full disk, a missing include) or was killed
  // leaves a partial translation, which must never reach the database.
  if (runner.ExitCode != 0)
    throw EKXRException(Format(MacroProcessorFailed, {std::int64_t{runner.ExitCode}, sourcePath}));
}

void TProcessor::CompileFile(const std::string& targetPath) {
  if (!FileExists(targetPath))
    throw EKXRException(Format(SqlFileNotFound, {targetPath}));
  std::string command =
      ExpandEnvVars(ReplaceFileNamePlaceholder(Config.ISQLInfo->CommandLine, targetPath));
  if (Config.TraceMode)
    WriteOutLine(command);

  TExecProcess runner;
  runner.CommandLine = command;
  runner.CreationFlags = CREATE_DEFAULT_ERROR_MODE_FLAG;
  RunChild(runner);
  if (runner.ExitCode != 0)
    throw EKXRException(ErrorTranslatingSql);
}

void TProcessor::BuildScript() {
  EnterBaseDir();
  TFileStream script = TFileStream::Create(ExpandFileName(Config.ProjectFileName + ".sql"));
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  int count = sourceFiles.Count();
  for (int i = 0; i < count; ++i) {
    const TSourceFile& entry = sourceFiles.Items(i);
    if (entry.Script)
      AppendFileTo(script, TargetName(ExpandFileName(entry.FileName)));
  }
}

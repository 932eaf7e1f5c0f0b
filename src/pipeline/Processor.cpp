#include "pipeline/Processor.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "process/ExecProcess.h"
#include "util/Console.h"
#include "util/EnvExpand.h"
#include "util/FileUtils.h"
#include "util/Format.h"
#include "util/Text.h"

namespace {

// Runs one child to its end. A child that could not be started ends the
// build with the runner's description of why.
void RunChild(TExecProcess& runner) {
  runner.Start();
  runner.Wait();
  if (!runner.Started)
    throw EKXRException(runner.ErrorText);
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

} // namespace

std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate,
                                       const std::string& path) {
  return ReplaceAllTextAscii(commandTemplate, "#FILE_NAME#", path);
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
  DeleteFileIfExists("Error.log");
  const TSourceFiles& sourceFiles = *Config.SourceFiles;
  int count = sourceFiles.Count();
  for (int i = 0; i < count; ++i)
    ProcessEntry(sourceFiles.Items(i));
  if (Config.ScriptMode)
    BuildScript();
}

void TProcessor::CheckSourceIsSafe(const std::string& sourcePath,
                                   const std::string& targetPath) const {
  // A missing source ends the entry in the translation step before any file
  // is touched, with its own message.
  if (!FileExists(sourcePath))
    return;
  // The translated file is deleted and rewritten: it must never be the
  // source itself.
  if (sourcePath == targetPath || SameExistingFile(sourcePath, targetPath))
    throw EKXRException(Format(SourceIsOwnTranslation, {sourcePath}));
  // With fewer than three characters in the name, the replaced characters
  // would reach into the directory part and the translation would land
  // elsewhere (the name "ab" in directory "p" would rewrite "psql" beside p).
  if (ExtractFileName(sourcePath).size() < 3)
    throw EKXRException(Format(SourceNameTooShort, {sourcePath}));
}

void TProcessor::ProcessEntry(const TSourceFile& entry) {
  const std::string sourcePath = ExpandFileName(entry.FileName);
  const std::string targetPath = TargetName(sourcePath);
  const std::string bakPath = targetPath + ".bak";
  const std::string tmpPath = targetPath + ".tmp";

  WriteOutLine(Format(SourceFileLine, {sourcePath}));
  CheckSourceIsSafe(sourcePath, targetPath);

  // The translation as it stood before this run: it becomes the ".bak"
  // companion after a successful compile.
  if (FileExists(targetPath)) {
    DeleteFileIfExists(tmpPath);
    CopyFileReplacing(targetPath, tmpPath);
  }

  try {
    TranslateFile(sourcePath, targetPath);
    if (!entry.Compile) {
      WriteOutLine(FileNotToCompile);
    } else if (Config.ScriptMode) {
      // Script mode compiles nothing.
    } else if (!Config.BuildMode && FilesEqual(targetPath, bakPath)) {
      WriteOutLine(NoChangesFound);
    } else {
      CompileFile(targetPath);
      DeleteFileIfExists(bakPath);
      CopyFileReplacing(tmpPath, bakPath);
      WriteOutLine(ProcessedOk);
    }
  } catch (...) {
    DeleteFileIfExists(tmpPath);
    throw;
  }
  DeleteFileIfExists(tmpPath);
}

void TProcessor::TranslateFile(const std::string& sourcePath, const std::string& targetPath) {
  EnterBaseDir();
  if (!FileExists(sourcePath))
    throw EKXRException(Format(SourceFileNotFound, {sourcePath}));
  DeleteFileIfExists(targetPath);

  const TM4Info& m4 = *Config.M4Info;
  std::string command = Quoted(m4.Application) + " " + m4.Options;
  if (Config.DebugMode)
    command += " --define=KXR_DEBUG";
  for (const std::string& include : Config.Includes->List)
    command.append(" -I").append(Quoted(ExpandFileName(include)));
  command.append(" -o").append(Quoted("M4Trace.log"));
  command.append(" ").append(Quoted(ExpandFileName(sourcePath)));
  command = ExpandEnvVars(command);
  if (Config.TraceMode)
    WriteOutLine(command);

  TExecProcess runner;
  runner.CommandLine = command;
  runner.StdOutFile = ExpandFileName(targetPath);
  runner.StdErrFile = ExpandFileName("M4Error.log");
  RunChild(runner);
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

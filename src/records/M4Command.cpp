#include "records/M4Command.h"

#include "process/CommandSplit.h"
#include "process/ExecProcess.h"
#include "util/EnvExpand.h"
#include "util/Paths.h"

namespace {

// The program of a command text: read up to its closing quote, with no
// escape, on every platform.
std::string QuotedProgram(const std::string& text) {
  return "\"" + text + "\"";
}

// The command text up to the trace file: the program, the options, the
// debug definition, the include directories and the trace file, with names
// made full against currentDir. Environment references are expanded in the
// program and the options alone, each on its own, before any name joins
// them: a percent sign in a directory's or a file's name must reach m4 as
// it is, not pair with one of the options and turn into another name.
std::string ExpandedHead(const TKXRConfig& config, const std::string& traceFile,
                         const std::string& currentDir) {
  const TM4Info& m4 = *config.M4Info;
  std::string command =
      QuotedProgram(ExpandEnvVars(m4.Application)) + " " + ExpandEnvVars(m4.Options);
  // The target's own options (its schema, its owner) follow the project's,
  // so that they are part of the command every record and check sees.
  command += ExpandEnvVars(config.TargetM4Options());
  if (config.DebugMode)
    command += " --define=KXR_DEBUG";
  for (const std::string& include : config.Includes->List)
    command.append(" -I").append(QuoteCommandItem(ExpandFileNameIn(include, currentDir)));
  command.append(" -o").append(QuoteCommandItem(traceFile));
  return command;
}

// The source's item, appended to a command text.
void AppendSource(std::string& command, const std::string& sourcePath,
                  const std::string& currentDir) {
  command.append(" ").append(QuoteCommandItem(ExpandFileNameIn(sourcePath, currentDir)));
}

} // namespace

std::string M4CommandText(const TKXRConfig& config, const std::string& sourcePath,
                          const std::string& traceFile) {
  return M4CommandText(config, sourcePath, traceFile, GetCurrentDir());
}

std::string M4CommandText(const TKXRConfig& config, const std::string& sourcePath,
                          const std::string& traceFile, const std::string& currentDir) {
  std::string command = ExpandedHead(config, traceFile, currentDir);
  AppendSource(command, sourcePath, currentDir);
  return command;
}

TM4SourceCommand::TM4SourceCommand(const TKXRConfig& config, const std::string& traceFile,
                                   const std::string& currentDir)
    : currentDir_(currentDir), head_(ExpandedHead(config, traceFile, currentDir)) {}

std::string TM4SourceCommand::TextFor(const std::string& sourcePath) const {
  std::string command;
  command.reserve(head_.size() + sourcePath.size() + 8);
  command = head_;
  AppendSource(command, sourcePath, currentDir_);
  return command;
}

std::string M4ReportCommandText(const std::string& runCommand,
                                const std::vector<std::string>& reportArguments) {
  // The program part of the command text is the program in double quotes;
  // the reporting arguments go right after it.
  const std::size_t close =
      runCommand.size() > 1 && runCommand[0] == '"' ? runCommand.find('"', 1) : 0;
  if (close == 0 || close == std::string::npos)
    return {};
  std::string inserted;
  for (const std::string& item : reportArguments) {
    inserted += ' ';
    inserted += QuoteCommandItem(item);
  }
  std::string text = runCommand;
  text.insert(close + 1, inserted);
  // The child must get exactly today's arguments with ours in front, and
  // the longer text must still fit a command line.
  const std::vector<std::string> argv = SplitChildCommand(runCommand);
  if (argv.empty())
    return {};
  std::vector<std::string> expected = {argv[0]};
  expected.insert(expected.end(), reportArguments.begin(), reportArguments.end());
  expected.insert(expected.end(), argv.begin() + 1, argv.end());
  if (SplitChildCommand(text) != expected || text.size() > TExecProcess::MaxCommandLine)
    return {};
  return text;
}

std::string M4VersionCommandText(const std::string& program) {
  return QuoteCommandItem(program) + " --version";
}

std::string M4ProgramCommandText(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  std::string text = QuoteCommandItem(program);
  for (const std::string& item : arguments)
    text.append(" ").append(QuoteCommandItem(item));
  return text;
}

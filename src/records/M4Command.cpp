#include "records/M4Command.h"

#include <string_view>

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

// The command text up to the trace file, before expansion: the program,
// the options, the debug definition, the include directories and the trace
// file, with names made full against currentDir.
std::string UnexpandedHead(const TKXRConfig& config, const std::string& traceFile,
                           const std::string& currentDir) {
  const TM4Info& m4 = *config.M4Info;
  std::string command = QuotedProgram(m4.Application) + " " + m4.Options;
  // The target's own options (its schema, its owner) follow the project's,
  // so that they are part of the command every record and check sees.
  command += config.TargetM4Options();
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
  std::string command = UnexpandedHead(config, traceFile, currentDir);
  AppendSource(command, sourcePath, currentDir);
  return ExpandEnvVars(command);
}

TM4SourceCommand::TM4SourceCommand(const TKXRConfig& config, const std::string& traceFile,
                                   const std::string& currentDir)
    : currentDir_(currentDir), head_(UnexpandedHead(config, traceFile, currentDir)),
      plainHead_(LeftAsIsByExpansion(head_)) {}

std::string TM4SourceCommand::TextFor(const std::string& sourcePath) const {
  std::string command;
  command.reserve(head_.size() + sourcePath.size() + 8);
  command = head_;
  AppendSource(command, sourcePath, currentDir_);
  // References are expanded over the whole text, and one may begin before
  // the source's item and end in it: the text is taken as it stands only
  // when no part of it can start a reference or be changed by the code page.
  if (plainHead_ && LeftAsIsByExpansion(std::string_view(command).substr(head_.size())))
    return command;
  return ExpandEnvVars(command);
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

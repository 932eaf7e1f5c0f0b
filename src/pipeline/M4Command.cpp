#include "pipeline/M4Command.h"

#include "process/CommandSplit.h"
#include "util/EnvExpand.h"
#include "util/Paths.h"

namespace {

// The program of a command text: read up to its closing quote, with no
// escape, on every platform.
std::string QuotedProgram(const std::string& text) {
  return "\"" + text + "\"";
}

} // namespace

std::string M4CommandText(const TKXRConfig& config, const std::string& sourcePath,
                          const std::string& traceFile) {
  const TM4Info& m4 = *config.M4Info;
  std::string command = QuotedProgram(m4.Application) + " " + m4.Options;
  if (config.DebugMode)
    command += " --define=KXR_DEBUG";
  for (const std::string& include : config.Includes->List)
    command.append(" -I").append(QuoteCommandItem(ExpandFileName(include)));
  command.append(" -o").append(QuoteCommandItem(traceFile));
  command.append(" ").append(QuoteCommandItem(ExpandFileName(sourcePath)));
  return ExpandEnvVars(command);
}

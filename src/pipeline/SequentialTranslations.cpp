#include "pipeline/SequentialTranslations.h"

#include "pipeline/ChildRun.h"
#include "pipeline/M4Command.h"
#include "util/FileHousekeeping.h"
#include "util/Paths.h"

std::string TSequentialTranslations::TranslateFile(int, const TEntryPaths& paths) {
  RequireSource(paths.Source);
  DeleteFileIfExists(paths.Target);
  const std::string command = M4CommandText(Config, paths.Source, M4TraceFileName);
  EchoCommand(command);

  TExecProcess runner;
  runner.CommandLine = command;
  runner.StdOutFile = ExpandFileName(paths.Target);
  runner.StdErrFile = ExpandFileName(M4ErrorFileName);
  StartChild(runner);
  runner.Wait();
  CheckEnd(paths.Source, runner);
  return paths.Target;
}

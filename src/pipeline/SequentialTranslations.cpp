#include "pipeline/SequentialTranslations.h"

#include "pipeline/ChildRun.h"
#include "pipeline/M4Command.h"
#include "process/Interrupt.h"
#include "util/FileHousekeeping.h"
#include "util/Paths.h"

std::string TSequentialTranslations::TranslateFile(int index, const TEntryPaths& paths) {
  RequireSource(paths.Source);
  const std::string command = M4CommandText(Config, paths.Source, M4TraceFileName);
  TTranslationCache::TMiss miss;
  if (Cache) {
    TReuse reuse = Cache->Check(command, paths);
    if (reuse == TReuse::Reused) {
      if (Cache->LeaveFilesAsM4()) {
        SetReuse(index, reuse);
        return paths.Target;
      }
      reuse = TReuse::FilesUnusable;
    }
    SetReuse(index, reuse);
    Cache->Forget(command, reuse);
    miss = Cache->PlanMiss(command, command, M4TraceFileName, Cache->DebugFile(), reuse);
  }
  DeleteFileIfExists(paths.Target);
  EchoCommand(command);

  if (!miss.ReportCommand.empty()) {
    // The reporting run: today's command, told to report what it reads and
    // stopped before anything it cannot follow. Its results are the
    // translation unless it was stopped.
    TExecProcess runner;
    runner.CommandLine = miss.ReportCommand;
    runner.ShownCommandLine = command;
    runner.StdOutFile = ExpandFileName(paths.Target);
    runner.StdErrFile = ExpandFileName(M4ErrorFileName);
    StartChild(runner);
    runner.Wait();
    ThrowIfInterrupted();
    if (Cache->ReportClean(miss)) {
      CheckEnd(paths.Source, runner);
      Cache->Record(miss, runner.ExitCode, runner.StdErrFile, runner.StdOutFile);
      return paths.Target;
    }
    // Stopped: nothing it did counts, and today's command runs once.
    SetReuse(index, TReuse::RunsCommands);
    DeleteFileIfExists(paths.Target);
  }

  TExecProcess runner;
  runner.CommandLine = command;
  runner.StdOutFile = ExpandFileName(paths.Target);
  runner.StdErrFile = ExpandFileName(M4ErrorFileName);
  StartChild(runner);
  runner.Wait();
  CheckEnd(paths.Source, runner);
  return paths.Target;
}

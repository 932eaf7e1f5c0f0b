/*
 * Handles one entry per call: a translation that can be kept ends it early, otherwise m4 is
 * started and the entry's turn taken.
 */
#include "pipeline/SequentialTranslations.h"
#include "pipeline/RunFiles.h"

#include "pipeline/M4Command.h"
#include "process/Interrupt.h"
#include "util/FileHousekeeping.h"
#include "util/Paths.h"

std::string TSequentialTranslations::TranslateFile(int index, const TEntryPaths& paths) {
  RequireSource(paths.Source);
  // Full paths already: no name is resolved against the current directory
  // again for each entry.
  const std::string errorLog = BaseDir + M4ErrorFileName;
  TM4Run output;
  output.StdOut = paths.Target;
  output.StdErr = errorLog;
  if (Records)
    output.Report = Records->ReportFile();
  const std::unique_ptr<TTranslationJob> job =
      MakeJob(paths.Source, M4TraceFileName, std::move(output));
  if (job->Keep(paths))
    return Kept(index, *job, paths);
  // Must follow Keep, which needs the old translation still on disk to judge it.
  DeleteFileIfExists(paths.Target);
  EchoCommand(job->Run().Command);
  // A pending interrupt ends the entry here, before m4 starts but with the old target already
  // deleted.
  ThrowIfInterrupted();
  job->StartM4();
  TakeTurn(index, *job, paths, errorLog, [] {});
  return paths.Target;
}

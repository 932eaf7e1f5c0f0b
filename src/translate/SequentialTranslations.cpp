#include "translate/SequentialTranslations.h"
#include "files/RunFiles.h"

#include "records/M4Command.h"
#include "process/Interrupt.h"
#include "util/FileHousekeeping.h"
#include "util/Paths.h"

bool TSequentialTranslations::KeepAtTurn(int index, const TEntryPaths& paths,
                                         const TEntryLook* look) {
  job_.reset();
  jobIndex_ = -1;
  RequireSource(paths.Source, look);
  // Full paths already: no name is resolved against the current directory
  // again for each entry.
  TM4Run output;
  output.StdOut = paths.Translated;
  output.StdErr = BaseDir + M4ErrorFileName;
  if (Records)
    output.Report = Records->ReportFile();
  job_ = MakeJob(paths.Source, M4TraceFileName, std::move(output));
  jobIndex_ = index;
  return Keep(index, *job_, paths, look);
}

std::string TSequentialTranslations::TranslateFile(int index, const TEntryPaths& paths,
                                                   const TEntryLook* look) {
  const bool kept = KeptAtTurn(index, paths, look);
  // The job ends with this call, also when a step raises.
  const std::unique_ptr<TTranslationJob> job = std::move(job_);
  jobIndex_ = -1;
  if (kept)
    return paths.Translated;
  Disk.DeleteFileIfExists(paths.Translated);
  EchoCommand(job->Run().Command);
  ThrowIfInterrupted();
  job->StartM4();
  TakeTurn(index, *job, paths, BaseDir + M4ErrorFileName, [] {});
  return paths.Translated;
}

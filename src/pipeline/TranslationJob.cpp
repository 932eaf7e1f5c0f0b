#include "pipeline/TranslationJob.h"
#include "pipeline/RunFiles.h"

#include <cstdint>
#include <utility>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/ChildRun.h"
#include "pipeline/M4Command.h"
#include "process/Interrupt.h"
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"

namespace {

// The files a run of m4 leaves in the project directory besides the
// translation: "M4Error.log" made anew (standard error first, as the runner
// opens it before m4 opens its trace file) and "M4Trace.log" made when it
// is missing (m4 opens it for appending). False when either cannot be
// opened so.
bool LeaveFilesAsM4(const std::string& projectDir) {
  int error = 0;
  if (!TFileStream::TryCreate(projectDir + M4ErrorFileName, error))
    return false;
  try {
    TFileStream::OpenAppend(projectDir + M4TraceFileName);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

} // namespace

TTranslationJob::TTranslationJob(TChildRunner& runner, TTranslationRecords* records, TM4Run run)
    : runner_(runner), records_(records), run_(std::move(run)) {}

TTranslationJob::~TTranslationJob() {
  // A turn that raised: the records learn that the run came to nothing, so
  // that no record describes a translation that is no longer on disk. The
  // child itself is waited for by its own destructor.
  if (turnTaken_ && !settled_) {
    try {
      Settle(false, {}, {});
    } catch (...) {
      // The records are a help, never a condition.
    }
  }
}

TReuse TTranslationJob::Verdict(const TEntryPaths& paths) {
  if (records_)
    reuse_ = records_->Verdict(run_.Key, paths);
  return reuse_;
}

bool TTranslationJob::Keep(const TEntryPaths& paths) {
  if (Verdict(paths) != TReuse::Reused)
    return false;
  if (LeaveFilesAsM4(run_.ProjectDir))
    return true;
  reuse_ = TReuse::FilesUnusable;
  return false;
}

void TTranslationJob::StartCommand(const std::string& command) {
  TChildCommand m4;
  m4.CommandLine = command;
  m4.ShownCommandLine = run_.Key;
  m4.StdOutFile = run_.StdOut;
  m4.StdErrFile = run_.StdErr;
  child_ = runner_.Start(m4);
}

void TTranslationJob::StartM4() {
  if (records_ && !plan_)
    plan_ = records_->Plan(run_.Key, reuse_, run_.Command, run_.Trace, run_.Report);
  StartCommand(plan_ && !plan_->ReportCommand.empty() ? plan_->ReportCommand : run_.Command);
}

void TTranslationJob::AwaitM4() {
  turnTaken_ = true;
  child_->Wait();
  ThrowIfInterrupted();
  if (!plan_ || plan_->ReportCommand.empty() || !child_->Started() || !ReportStopped(*plan_))
    return;
  // The reporting run was stopped: nothing it did counts, and today's
  // command runs once, from clean output files.
  reportStopped_ = true;
  reuse_ = TReuse::RunsCommands;
  DeleteFileIfExists(run_.StdOut);
  if (run_.OwnsOutputs) {
    DeleteFileIfExists(run_.StdErr);
    DeleteFileIfExists(run_.Trace);
  }
  ThrowIfInterrupted();
  StartCommand(run_.Command);
  child_->Wait();
  ThrowIfInterrupted();
}

void TTranslationJob::Finish(const std::string& sourcePath, const std::string& errorFile,
                             const std::string& targetFile) {
  RaiseIfNotStarted(*child_);
  m4Record_ = child_->Record();
  ThrowIfInterrupted();
  // m4 that stopped half way (a full disk, a missing include) or was killed
  // leaves a partial translation, which must never reach the database.
  const std::uint32_t exitCode = child_->ExitCode();
  if (exitCode != 0)
    throw EKXRException(Format(MacroProcessorFailed, {std::int64_t{exitCode}, sourcePath}));
  Settle(true, errorFile, targetFile);
}

void TTranslationJob::Settle(bool succeeded, const std::string& errorFile,
                             const std::string& targetFile) {
  settled_ = true;
  if (!records_ || !plan_)
    return;
  TM4End end;
  end.ReportStopped = reportStopped_;
  end.Succeeded = succeeded;
  end.ErrorFile = errorFile;
  end.TargetFile = targetFile;
  records_->Settle(*plan_, end);
}

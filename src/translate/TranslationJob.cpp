#include "translate/TranslationJob.h"
#include "files/RunFiles.h"

#include <cstdint>
#include <utility>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "common/ChildRun.h"
#include "records/M4Command.h"
#include "process/Interrupt.h"
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"

namespace {

// Times of whole seconds: a file system whose clock is too coarse to tell
// two changes within the same second apart.
bool CoarseTimes(const TFileFacts& facts) {
  constexpr std::int64_t second = 1'000'000'000;
  return facts.ModifiedNs % second == 0 && facts.ChangedNs % second == 0;
}

} // namespace

TM4Logs::TM4Logs(std::string projectDir, TFileLooks* looks, TDisk& disk)
    : errorFile_(projectDir + M4ErrorFileName),
      traceFile_(std::move(projectDir) + M4TraceFileName), looks_(looks), disk_(disk) {}

bool TM4Logs::LeaveAsM4(const std::optional<TFileFacts>& trace) {
  // "M4Error.log" must be empty, as m4 without a word on standard error
  // leaves it, and writable, as the runner needs it. The facts this run
  // left it with when it last made it so vouch for both while they stand:
  // writing into it, emptying it or changing its permissions moves its size
  // or times, and another file in its place has another number.
  const TFileFacts error = FactsThrough(looks_, errorFile_, disk_);
  if (!errorMade_ || !(error == *errorMade_) || error.Kind != TFileKind::Regular ||
      error.Size != 0 || CoarseTimes(error)) {
    int code = 0;
    if (!disk_.TryCreate(errorFile_, code))
      return false;
    errorMade_ = disk_.FileFactsOf(errorFile_);
  }
  // "M4Trace.log" must exist and take appended lines; opening it so changes
  // none of its facts, so unchanged facts since it was last opened vouch for
  // it.
  const TFileFacts traceNow = trace ? *trace : FactsThrough(looks_, traceFile_, disk_);
  if (!traceOpened_ || !(traceNow == *traceOpened_) || traceNow.Kind != TFileKind::Regular ||
      CoarseTimes(traceNow)) {
    try {
      disk_.OpenAppend(traceFile_);
    } catch (const Exception&) {
      return false;
    }
    traceOpened_ = disk_.FileFactsOf(traceFile_);
  }
  return true;
}

TTranslationJob::TTranslationJob(TChildRunner& runner, TTranslationRecords* records, TM4Run run,
                                 TDisk& disk)
    : runner_(runner), records_(records), run_(std::move(run)), disk_(disk) {}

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

TReuse TTranslationJob::Verdict(const TEntryPaths& paths, const TEntryLook* look) {
  if (records_)
    reuse_ = records_->Verdict(run_.Key, paths, look);
  return reuse_;
}

std::optional<TKnownContent> TTranslationJob::KnownTranslation(const TFileFacts& translated) const {
  if (!records_)
    return std::nullopt;
  return records_->KnownTranslation(run_.Key, translated);
}

bool TTranslationJob::Keep(const TEntryPaths& paths, TM4Logs& logs, const TEntryLook* look) {
  if (Verdict(paths, look) != TReuse::Reused)
    return false;
  if (logs.LeaveAsM4(look ? std::optional<TFileFacts>(look->Trace.Facts) : std::nullopt))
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

bool TTranslationJob::StartAhead(std::int64_t since) {
  if (!records_ || since == 0)
    return false;
  if (!plan_)
    plan_ = records_->Plan(run_.Key, reuse_, run_.Command, run_.Trace, run_.Report);
  // Only a reporting run may go ahead: it runs no command and tells what it
  // read, so that its turn can tell whether the entries before changed any
  // of it. Any other run waits for its turn, planned anew then.
  if (plan_->ReportCommand.empty()) {
    plan_.reset();
    return false;
  }
  aheadSince_ = since;
  StartCommand(plan_->ReportCommand);
  return true;
}

void TTranslationJob::ClearOutputs() const {
  disk_.DeleteFileIfExists(run_.StdOut);
  if (run_.OwnsOutputs) {
    disk_.DeleteFileIfExists(run_.StdErr);
    disk_.DeleteFileIfExists(run_.Trace);
  }
}

void TTranslationJob::AwaitM4() {
  turnTaken_ = true;
  child_->Wait();
  ThrowIfInterrupted();
  if (!plan_ || plan_->ReportCommand.empty() || !child_->Started())
    return;
  bool stopped = ReportStopped(*plan_, disk_);
  // A run that went ahead read its files before the entries before it had
  // their turns, whose compiles, translated files and ".bak"s may have
  // changed them: when anything it read or looked for may have changed
  // since it started, or when it failed (a file it missed may be there
  // now), it runs again now, as it would have without running ahead.
  const std::optional<std::int64_t> since = std::exchange(aheadSince_, std::nullopt);
  if (!stopped && since &&
      (child_->ExitCode() != 0 || records_->ReadsChangedSince(*plan_, *since))) {
    ClearOutputs();
    ThrowIfInterrupted();
    StartCommand(plan_->ReportCommand);
    child_->Wait();
    ThrowIfInterrupted();
    if (!child_->Started())
      return;
    stopped = ReportStopped(*plan_, disk_);
  }
  if (!stopped)
    return;
  // The reporting run was stopped: nothing it did counts, and today's
  // command runs once, from clean output files.
  reportStopped_ = true;
  reuse_ = TReuse::RunsCommands;
  ClearOutputs();
  ThrowIfInterrupted();
  StartCommand(run_.Command);
  child_->Wait();
  ThrowIfInterrupted();
}

void TTranslationJob::Finish(const std::string& sourcePath, const std::string& errorFile,
                             const std::string& translatedFile) {
  RaiseIfNotStarted(*child_);
  m4Record_ = child_->Record();
  ThrowIfInterrupted();
  // m4 that stopped half way (a full disk, a missing include) or was killed
  // leaves a partial translation, which must never reach the database.
  const std::uint32_t exitCode = child_->ExitCode();
  if (exitCode != 0)
    throw EKXRException(Format(MacroProcessorFailed, {std::int64_t{exitCode}, sourcePath}));
  Settle(true, errorFile, translatedFile);
}

void TTranslationJob::Settle(bool succeeded, const std::string& errorFile,
                             const std::string& translatedFile) {
  settled_ = true;
  if (!records_ || !plan_)
    return;
  TM4End end;
  end.ReportStopped = reportStopped_;
  end.Succeeded = succeeded;
  end.ErrorFile = errorFile;
  end.TranslatedFile = translatedFile;
  records_->Settle(*plan_, end);
}

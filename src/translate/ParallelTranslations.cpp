#include "translate/ParallelTranslations.h"
#include "files/RunFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "common/ChildRun.h"
#include "records/M4Command.h"
#include "process/Interrupt.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileFacts.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/UniqueDirectory.h"

namespace {

// The name of a private directory: the prefix and the six letters or digits
// CreateUniqueDirectory adds.
bool IsPrivateDirectoryName(const std::string& name) {
  const std::string prefix = TParallelTranslations::DirectoryPrefix;
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

// A name that cannot be written fails as the runner fails when it cannot
// create a redirection file, naming the file.
void CheckWritten(int code, const std::string& fileName) {
  if (code != 0)
    throw EKXRException(SystemErrorReport(code, fileName));
}

} // namespace

TParallelTranslations::TParallelTranslations(const TKXRConfig& config, TChildRunner& runner,
                                             const std::string& baseDir, int jobs,
                                             std::vector<int> order, TDelivery delivery,
                                             TFileLooks* looks, TDisk& disk)
    : TTranslations(config, runner, baseDir, delivery == TDelivery::IntoProject, looks, disk),
      jobs_(static_cast<std::size_t>(std::max(jobs, 1))), order_(std::move(order)),
      delivery_(delivery), jobsOf_(static_cast<std::size_t>(config.SourceFiles->Count())) {
  // Only a run that delivers into the project may change the project
  // directory; a private delivery (a dry run, the check of run-once
  // sources) leaves what it finds there alone.
  if (delivery_ == TDelivery::IntoProject)
    RemoveLeftovers();
  dir_ = AddPathDelimiter(Disk.CreateUniqueDirectory(BaseDir + DirectoryPrefix));
  try {
    // A translation runs ahead only when its turn can tell whether the
    // entries before it changed what it read: without records too, m4
    // reports what it reads, into files of the private directory.
    if (!Records)
      KnowReadsWithoutRecords(
          TTranslationRecords::ReportsOnly(Config, BaseDir, Runner, dir_, Looks, Disk));
    StartUpTo(jobs_);
  } catch (...) {
    jobsOf_.clear();
    Disk.RemoveDirectoryTree(dir_);
    throw;
  }
}

TParallelTranslations::~TParallelTranslations() {
  // Each job's child is waited for when the job is destroyed.
  jobsOf_.clear();
  Disk.RemoveDirectoryTree(dir_);
}

void TParallelTranslations::RemoveLeftovers() const {
  // Only a run that was killed leaves its private directory behind; the
  // project directory's lock keeps any other run from using one now.
  std::error_code error;
  for (std::filesystem::directory_iterator it(BaseDir, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (IsPrivateDirectoryName(it->path().filename().string()) && !it->is_symlink(ignored) &&
        it->is_directory(ignored))
      RemoveDirectoryTree(it->path().string());
  }
}

std::string TParallelTranslations::PrivateFile(int index, const char* suffix) const {
  return dir_ + std::to_string(index + 1) + suffix;
}

void TParallelTranslations::StartUpTo(std::size_t end) {
  // One reading of the file clock for the translations started now, taken
  // before the first of them starts.
  aheadClock_ = 0;
  for (; next_ < std::min(end, order_.size()); ++next_)
    if (Start(order_[next_], true))
      ++end;
}

std::int64_t TParallelTranslations::AheadClock() {
  if (aheadClock_ == 0)
    aheadClock_ = Disk.FileClockNow(dir_ + "clock");
  return aheadClock_;
}

TTranslationJob& TParallelTranslations::JobOf(int index, const std::string& sourcePath) {
  std::unique_ptr<TTranslationJob>& job = jobsOf_[static_cast<std::size_t>(index)];
  if (!job) {
    TM4Run output;
    output.StdOut = PrivateFile(index, ".out");
    output.StdErr = PrivateFile(index, ".err");
    output.Report = PrivateFile(index, ".report");
    output.OwnsOutputs = true;
    job = MakeJob(sourcePath, PrivateFile(index, ".trace"), std::move(output));
  }
  return *job;
}

bool TParallelTranslations::Start(int index, bool ahead) {
  const std::string source = ExpandFileNameIn(Config.SourceFiles->Items(index).FileName, BaseDir);
  // A FIFO would hold m4 up for ever, and with it the end of the run.
  const TFileLook look = LookThrough(Looks, source, Disk);
  if (!look.Exists || look.Special)
    return false;
  TTranslationJob& job = JobOf(index, source);
  if (!ahead) {
    job.StartM4();
    return false;
  }
  if (job.Verdict(TEntryPaths::For(source)) == TReuse::Reused)
    return true;
  // A translation that cannot go ahead waits for its turn and takes no
  // place meanwhile.
  return !job.StartAhead(AheadClock());
}

bool TParallelTranslations::KeepAtTurn(int index, const TEntryPaths& paths,
                                       const TEntryLook* look) {
  RequireSource(paths.Source, look);
  TTranslationJob& job = JobOf(index, paths.Source);
  // Decided at the entry's turn, after the earlier entries' compiles, which
  // may have changed what m4 would read.
  return !job.M4Started() && Keep(index, job, paths, look);
}

std::string TParallelTranslations::TranslateFile(int index, const TEntryPaths& paths,
                                                 const TEntryLook* look) {
  if (KeptAtTurn(index, paths, look))
    return paths.Translated;
  TTranslationJob& job = JobOf(index, paths.Source);
  // A source that was missing when the translations ahead were started may
  // have been written since by an earlier entry's compile.
  if (!job.M4Started())
    Start(index, false);
  if (!job.M4Started())
    throw EKXRException(Format(SourceFileNotRegular, {paths.Source}));
  EchoCommand(job.Run().Command);
  if (delivery_ == TDelivery::IntoProject) {
    TakeTurn(index, job, paths, BaseDir + M4ErrorFileName, [&] {
      StartAfter(index);
      Deliver(index, paths);
    });
    return paths.Translated;
  }
  try {
    TakeTurn(index, job, paths, PrivateFile(index, ".err"), [&] {
      StartAfter(index);
      DropPrivateFiles(index, job.Child());
    });
  } catch (const EKXRException&) {
    // m4 failed on a private file: "M4Error.log" is not this m4's, so the
    // message carries what m4 said instead of naming it.
    if (!failedErrors_)
      throw;
    throw EKXRException(PrivateFailureMessage(job.Child().ExitCode(), paths.Source, *failedErrors_));
  }
  handedOver_ = PrivateFile(index, ".out");
  return handedOver_;
}

void TParallelTranslations::StartAfter(int index) {
  const auto position = std::lower_bound(order_.begin(), order_.end(), index) - order_.begin();
  StartUpTo(static_cast<std::size_t>(position) + 1 + jobs_);
}

void TParallelTranslations::DropPrivateFiles(int index, const TChild& child) {
  // Kept private: the trace goes nowhere, and the translation handed over
  // before is no longer needed, so that the private directory holds about
  // as many translations as run at once.
  Disk.DeleteFileIfExists(PrivateFile(index, ".trace"));
  if (!handedOver_.empty())
    Disk.DeleteFileIfExists(handedOver_);
  handedOver_.clear();
  // "M4Error.log" stays as it is: what a failed m4 said goes into the
  // failure's message.
  if (child.Started() && child.ExitCode() != 0)
    KeepFailedErrors(PrivateFile(index, ".err"));
  Disk.DeleteFileIfExists(PrivateFile(index, ".err"));
}

void TParallelTranslations::KeepFailedErrors(const std::string& err) {
  // One byte past what the message shows tells that it was cut.
  std::string errors;
  if (Disk.FileExists(err))
    Disk.ReadInBlocks(err, [&](const char* buffer, std::size_t n) {
      if (errors.size() <= MaxShownErrors)
        errors.append(buffer, std::min(n, MaxShownErrors + 1 - errors.size()));
    });
  failedErrors_ = std::move(errors);
}

std::string PrivateFailureMessage(std::uint32_t exitCode, const std::string& sourcePath,
                                  const std::string& errors) {
  // m4's lines as the tool's own: LF or CR LF ended alike, the platform's
  // line break between them, none at the end; cut after the last whole
  // line within the limit.
  std::string text;
  for (char c : errors.substr(0, TParallelTranslations::MaxShownErrors))
    if (c != '\r')
      text += c;
  const bool cut = errors.size() > TParallelTranslations::MaxShownErrors;
  if (cut && text.find('\n') != std::string::npos)
    text.erase(text.rfind('\n'));
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (cut)
    text += "\n...";
  if (text.empty())
    return Format(MacroProcessorFailedSilently, {std::int64_t{exitCode}, sourcePath});
  return Format(NativeLineBreaks(MacroProcessorFailedSaying),
                {std::int64_t{exitCode}, sourcePath, NativeLineBreaks(text)});
}

void TParallelTranslations::Deliver(int index, const TEntryPaths& paths) const {
  const std::string& translatedPath = paths.Translated;

  // The same files the sequential step leaves: the translated file deleted
  // and made anew, "M4Error.log" emptied and given this source's standard
  // error, and the trace added to what m4 has written into "M4Trace.log"
  // before. A file that m4 never got (it could not be started) is left out.
  Disk.DeleteFileIfExists(translatedPath);
  const std::string out = PrivateFile(index, ".out");
  if (Disk.FileExists(out)) {
    const std::string translated = ExpandFileName(translatedPath);
    CheckWritten(Disk.MoveFileReplacing(out, translated), translated);
  }
  const std::string err = PrivateFile(index, ".err");
  if (Disk.FileExists(err)) {
    const std::string errorLog = ExpandFileName(M4ErrorFileName);
    CheckWritten(Disk.CopyFileInto(err, errorLog), errorLog);
    Disk.DeleteFileIfExists(err);
  }
  const std::string trace = PrivateFile(index, ".trace");
  if (Disk.FileExists(trace)) {
    const std::unique_ptr<TDiskWriter> log = Disk.OpenAppend(ExpandFileName(M4TraceFileName));
    log->AppendFileTo(trace);
    Disk.DeleteFileIfExists(trace);
  }
}

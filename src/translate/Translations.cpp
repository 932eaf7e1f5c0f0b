/*
 * Carries the steps of an entry's turn that do not depend on when m4 is started. A keep decision
 * is taken through KeepAtTurn and may be remembered for one later question; otherwise a job is
 * made under the entry's key, and TakeTurn waits for it, has its output delivered and lets it
 * judge the end. The reuse of each entry and the end of the last m4 are stored along the way for
 * the caller to fetch.
 */
#include "translate/Translations.h"
#include "files/RunFiles.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "records/M4Command.h"
#include "util/Console.h"
#include "util/FileQueries.h"
#include "util/Format.h"

TTranslations::TTranslations(const TKXRConfig& config, TChildRunner& runner,
                             const std::string& baseDir, bool intoProject, TFileLooks* looks,
                             TDisk& disk)
    : Config(config), Runner(runner), BaseDir(baseDir), Looks(looks), Disk(disk),
      Records(intoProject ? TTranslationRecords::For(config, baseDir, runner, looks, disk) : nullptr),
      reuse_(static_cast<std::size_t>(config.SourceFiles->Count()), TReuse::Off),
      logs_(baseDir, looks, disk) {}

void TTranslations::RequireSource(const std::string& sourcePath, const TEntryLook* look) const {
  if (!(look ? look->Source.Exists : Disk.FileExists(sourcePath)))
    throw EKXRException(Format(SourceFileNotFound, {sourcePath}));
}

bool TTranslations::KeepTranslation(int index, const TEntryPaths& paths, const TEntryLook* look) {
  // Cleared before the decision and set only after it, so that a raise from KeepAtTurn leaves no
  // answer behind for KeptAtTurn to find.
  askedIndex_ = -1;
  askedKept_ = KeepAtTurn(index, paths, look);
  askedIndex_ = index;
  return askedKept_;
}

bool TTranslations::KeptAtTurn(int index, const TEntryPaths& paths, const TEntryLook* look) {
  // The answer serves once: after KeepTranslation for entry 3, the first call for 3 returns it and
  // resets the index to -1, and a second call decides anew.
  if (askedIndex_ == index) {
    askedIndex_ = -1;
    return askedKept_;
  }
  return KeepAtTurn(index, paths, look);
}

const std::string& TTranslations::KeyOf(const std::string& sourcePath) {
  if (key_.empty() || keySource_ != sourcePath) {
    // The part of the command before the source is the same for every
    // entry: it is made once.
    if (!keyCommand_)
      keyCommand_.emplace(Config, M4TraceFileName, BaseDir);
    key_ = keyCommand_->TextFor(sourcePath);
    keySource_ = sourcePath;
  }
  return key_;
}

std::optional<TKnownContent> TTranslations::KnownTranslation(const TEntryPaths& paths,
                                                             const TFileFacts& translated) {
  if (!Records)
    return std::nullopt;
  return Records->KnownTranslation(KeyOf(paths.Source), translated);
}

std::unique_ptr<TTranslationJob>
TTranslations::MakeJob(const std::string& sourcePath, const std::string& runTrace, TM4Run output) {
  // The key and the command a failed start shows are the command of a run
  // without translations ahead, which names the trace file the user knows;
  // it is what runs when the output goes to that file.
  output.Key = KeyOf(sourcePath);
  output.Command = runTrace == M4TraceFileName
                       ? output.Key
                       : M4CommandText(Config, sourcePath, runTrace, BaseDir);
  output.Trace = runTrace;
  output.ProjectDir = BaseDir;
  // The job only borrows the records, so they must outlive it; with neither kind present it gets
  // null and runs the plain command.
  return std::make_unique<TTranslationJob>(Runner, Records ? Records.get() : reportsOnly_.get(),
                                           std::move(output), Disk);
}

void TTranslations::EchoCommand(const std::string& command) const {
  if (Config.TraceMode)
    WriteOutLine(command);
}

bool TTranslations::Keep(int index, TTranslationJob& job, const TEntryPaths& paths,
                         const TEntryLook* look) {
  if (!job.Keep(paths, logs_, look))
    return false;
  SetReuse(index, job.Reuse());
  return true;
}

void TTranslations::TakeTurn(int index, TTranslationJob& job, const TEntryPaths& paths,
                             const std::string& errorFile, const std::function<void()>& deliver) {
  try {
    // Delivery comes before Finish, so the output of an m4 that failed is already in place when
    // Finish raises. The reuse is read after the wait, which changes it when a reporting run was
    // stopped.
    job.AwaitM4();
    deliver();
    SetReuse(index, job.Reuse());
    job.Finish(paths.Source, errorFile, paths.Translated);
  } catch (...) {
    // A failed or interrupted m4 has ended too: how is recorded.
    SetReuse(index, job.Reuse());
    // Finish is what takes this record, so it is none when the wait or the delivery raised;
    // assigning it still replaces the previous entry's.
    m4Record_ = job.M4Record();
    throw;
  }
  m4Record_ = job.M4Record();
}

// How the build driver has its entries' sources translated by m4: one
// interface, with one translation at a time (SequentialTranslations) or up
// to N running ahead ("/jobs:N", ParallelTranslations). Either leaves the
// same files at each entry's turn, and the driver cannot tell them apart.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/KXRConfig.h"
#include "pipeline/EntryPaths.h"
#include "pipeline/ReuseRule.h"
#include "pipeline/RunRecord.h"
#include "pipeline/TranslationJob.h"
#include "pipeline/TranslationRecords.h"
#include "process/ChildRunner.h"

class TTranslations {
public:
  virtual ~TTranslations() = default;
  TTranslations(const TTranslations&) = delete;
  TTranslations& operator=(const TTranslations&) = delete;

  // Translates the entry at index (its paths, all full) at its turn and
  // returns the full path of the new translation. Delivered into the
  // project, the translated file has been made anew and holds m4's standard
  // output, "M4Error.log" holds its standard error for this source alone,
  // and its trace is in "M4Trace.log"; kept private ("/dry"), the returned
  // file is a private one, valid until the next call, and nothing of the
  // project is touched. Raises EKXRException for a missing source, an m4
  // that could not be started and one that failed or was killed (its
  // partial translation must never reach the database), and EInterrupted
  // when the run was interrupted.
  // With records (TTranslationRecords), a translation on disk that nothing
  // m4 would read has changed since is kept instead: m4 is not started,
  // "M4Error.log" is made anew and empty and "M4Trace.log" made when it is
  // missing, as a run of m4 would leave them.
  virtual std::string TranslateFile(int index, const TEntryPaths& paths) = 0;

  // How the m4 of the last translation taken ended, once; none when it
  // never ran (it could not be started, or nothing was taken since).
  std::optional<TChildRecord> TakeM4Record() { return std::exchange(m4Record_, std::nullopt); }

  // Whether the translation of the entry at index was kept, or why not
  // (TReuse::Off before its turn and in runs without records).
  TReuse Reuse(int index) const { return reuse_.at(static_cast<std::size_t>(index)); }

protected:
  // baseDir: the project directory, with a trailing delimiter. Records are
  // kept only for translations delivered into the project (intoProject),
  // and only in runs that keep them.
  TTranslations(const TKXRConfig& config, TChildRunner& runner, const std::string& baseDir,
                bool intoProject = true);

  // The steps both ways share, in the order they come at an entry's turn.
  // The source must exist then (a directory does not count).
  static void RequireSource(const std::string& sourcePath);
  // The job of the entry's translation: the command that runs names
  // runTrace as its trace file, its output goes to the files of output.
  std::unique_ptr<TTranslationJob> MakeJob(const std::string& sourcePath,
                                           const std::string& runTrace, TM4Run output);
  // In trace mode the command text is echoed before m4's end is awaited.
  void EchoCommand(const std::string& command) const;
  // A translation kept at the entry's turn.
  std::string Kept(int index, const TTranslationJob& job, const TEntryPaths& paths);
  // The entry's turn of a job that was started: m4 waited for, its output
  // moved into place by deliver (standard error into errorFile, the
  // translation into the entry's translated file), then judged by the job;
  // its reuse and m4's end are recorded for the report also when a step
  // raises.
  void TakeTurn(int index, TTranslationJob& job, const TEntryPaths& paths,
                const std::string& errorFile, const std::function<void()>& deliver);

  const TKXRConfig& Config;
  TChildRunner& Runner;
  // The project directory, with a trailing delimiter.
  const std::string BaseDir;
  // The run's records; none when it keeps none.
  const std::unique_ptr<TTranslationRecords> Records;

private:
  void SetReuse(int index, TReuse reuse) { reuse_.at(static_cast<std::size_t>(index)) = reuse; }

  std::optional<TChildRecord> m4Record_;
  std::vector<TReuse> reuse_;
};

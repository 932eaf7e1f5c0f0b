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
#include "files/EntryPaths.h"
#include "records/M4Command.h"
#include "records/ReuseRule.h"
#include "translate/TranslationJob.h"
#include "records/TranslationRecords.h"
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
  // look: the entry's files as its turn looked at them, read instead of
  // asking the system again; none: they are looked at here.
  virtual std::string TranslateFile(int index, const TEntryPaths& paths,
                                    const TEntryLook* look = nullptr) = 0;

  // At the entry's turn, before anything of the entry is saved for a new
  // translation: true when the translation on disk is kept, as
  // TranslateFile keeps it (which then returns it at once); false when
  // TranslateFile must translate. Raises as TranslateFile does for a
  // missing source.
  bool KeepTranslation(int index, const TEntryPaths& paths, const TEntryLook* look);

  // The content of the entry's translated file, whose facts are translated, as
  // the records vouch for it by those facts alone (the very file m4 wrote,
  // its times unchanged since they aged); none when only reading it can
  // tell, and in runs without records. Reads nothing.
  std::optional<TKnownContent> KnownTranslation(const TEntryPaths& paths, const TFileFacts& translated);

  // How the m4 of the last translation taken ended, once; none when it
  // never ran (it could not be started, or nothing was taken since).
  std::optional<TChildRecord> TakeM4Record() { return std::exchange(m4Record_, std::nullopt); }

  // Whether the translation of the entry at index was kept, or why not
  // (TReuse::Off before its turn and in runs without records).
  TReuse Reuse(int index) const { return reuse_.at(static_cast<std::size_t>(index)); }

protected:
  // baseDir: the project directory, with a trailing delimiter. Records are
  // kept only for translations delivered into the project (intoProject),
  // and only in runs that keep them. Files are looked at through looks
  // (none: the system is asked every time); every file is read and written
  // on disk.
  TTranslations(const TKXRConfig& config, TChildRunner& runner, const std::string& baseDir,
                bool intoProject = true, TFileLooks* looks = nullptr, TDisk& disk = RealDisk());

  // The keep decision of the entry at its turn (see KeepTranslation).
  virtual bool KeepAtTurn(int index, const TEntryPaths& paths, const TEntryLook* look) = 0;
  // Whether the translation on disk is kept, as KeepTranslation answered it
  // at this entry's turn, or else as KeepAtTurn answers it now.
  bool KeptAtTurn(int index, const TEntryPaths& paths, const TEntryLook* look);

  // The steps both ways share, in the order they come at an entry's turn.
  // The source must exist then (a directory does not count); look: as the
  // turn looked at it.
  void RequireSource(const std::string& sourcePath, const TEntryLook* look) const;
  // The job of the entry's translation: the command that runs names
  // runTrace as its trace file, its output goes to the files of output.
  std::unique_ptr<TTranslationJob> MakeJob(const std::string& sourcePath,
                                           const std::string& runTrace, TM4Run output);
  // In trace mode the command text is echoed before m4's end is awaited.
  void EchoCommand(const std::string& command) const;
  // Whether the job's translation on disk is kept at the entry's turn (see
  // TTranslationJob::Keep); records its reuse then.
  bool Keep(int index, TTranslationJob& job, const TEntryPaths& paths, const TEntryLook* look);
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
  TFileLooks* const Looks;
  TDisk& Disk;
  // The run's records; none when it keeps none.
  const std::unique_ptr<TTranslationRecords> Records;

  // In a run without records, the records that only tell what each
  // translation read (TTranslationRecords::ReportsOnly), for the jobs made
  // from now on.
  void KnowReadsWithoutRecords(std::unique_ptr<TTranslationRecords> reports) {
    reportsOnly_ = std::move(reports);
  }

private:
  void SetReuse(int index, TReuse reuse) { reuse_.at(static_cast<std::size_t>(index)) = reuse; }
  // The records' key of a source: the m4 command of a run without
  // translations ahead. The last one is kept, as the entry's turn asks for
  // it more than once.
  const std::string& KeyOf(const std::string& sourcePath);

  std::unique_ptr<TTranslationRecords> reportsOnly_;
  std::optional<TChildRecord> m4Record_;
  std::vector<TReuse> reuse_;
  // "M4Error.log" and "M4Trace.log" as the run's kept translations leave them.
  TM4Logs logs_;
  std::optional<TM4SourceCommand> keyCommand_;
  std::string keySource_;
  std::string key_;
  // The entry whose keep decision KeepTranslation took, and the answer.
  int askedIndex_ = -1;
  bool askedKept_ = false;
};

// One entry's m4 work, from the records' verdict to the record: whether the
// translation on disk is kept, the run that is started otherwise (the
// reporting run the records plan, or today's command), today's command once
// more after a stopped reporting run, the judgement of m4's end, and what
// the records keep of it. Every translation goes through one; the
// translations differ only in where a job's output goes and when it starts
// (SequentialTranslations, ParallelTranslations).
//
// The order of the steps: Verdict or Keep, StartM4, at the entry's turn AwaitM4,
// then the caller moves the output where it belongs, then Finish. A job
// whose turn came and was not finished (a failure, an interruption) settles
// its records as failed when it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/EntryPaths.h"
#include "records/ReuseRule.h"
#include "records/TranslationRecords.h"
#include "process/ChildRunner.h"

// One translation's m4 run: its commands and where its output goes.
struct TM4Run {
  // The command as a run without "/jobs" starts it: the key of the entry's
  // record, and the command a failed start shows.
  std::string Key;
  // The command that runs, naming Trace as its trace file.
  std::string Command;
  std::string StdOut;
  std::string StdErr;
  std::string Trace;
  // Where a reporting run sends its report.
  std::string Report;
  // The project directory, with a trailing delimiter: where a kept
  // translation leaves the files a run of m4 leaves.
  std::string ProjectDir;
  // The output files belong to the job alone (a private directory), so all
  // of them are deleted before m4 runs again. Otherwise only the standard
  // output is: the trace file is the project's, and m4 appends to it.
  bool OwnsOutputs = false;
};

// "M4Error.log" and "M4Trace.log" in the project directory as a kept
// translation leaves them, as a run of m4 would: "M4Error.log" made anew and
// empty (standard error first, as the runner opens it before m4 opens its
// trace file), "M4Trace.log" made when it is missing (m4 opens it for
// appending). One per run: it remembers the facts of each file right after
// the run last made it so, which prove it could be made so then. A file
// whose facts are still exactly those is already what a kept translation
// needs and is left alone; any change of it (m4 wrote it, another program
// did, it was replaced) moves a fact, and it is made again. Times of whole
// seconds are too coarse to tell such a change apart, so on such a file
// system it is made again for every kept translation.
class TM4Logs {
public:
  // looks: where the files are looked at (none: the disk, every time).
  explicit TM4Logs(std::string projectDir, TFileLooks* looks = nullptr, TDisk& disk = RealDisk());
  // trace: the facts of "M4Trace.log" as the entry looked at it; none: they
  // are looked up here. False when either file cannot be made so: m4 then
  // runs and reports it in its own words.
  bool LeaveAsM4(const std::optional<TFileFacts>& trace);

private:
  const std::string errorFile_;
  const std::string traceFile_;
  TFileLooks* const looks_;
  TDisk& disk_;
  std::optional<TFileFacts> errorMade_;
  std::optional<TFileFacts> traceOpened_;
};

class TTranslationJob {
public:
  // records: none when the run keeps no records. Output files are deleted
  // on disk.
  TTranslationJob(TChildRunner& runner, TTranslationRecords* records, TM4Run run,
                  TDisk& disk = RealDisk());
  ~TTranslationJob();
  TTranslationJob(const TTranslationJob&) = delete;
  TTranslationJob& operator=(const TTranslationJob&) = delete;

  // The records' verdict on the translation on disk now (Off without
  // records); reads files, changes none. look: the entry's files as its turn
  // looked at them; none: they are looked at here.
  TReuse Verdict(const TEntryPaths& paths, const TEntryLook* look = nullptr);
  // At the entry's turn: true when the translation on disk is kept. Then m4
  // is not started, and logs leaves "M4Error.log" and "M4Trace.log" as a
  // run of m4 would; when either cannot be made so, m4 runs and reports it
  // in its own words.
  bool Keep(const TEntryPaths& paths, TM4Logs& logs, const TEntryLook* look = nullptr);
  // The content of the translated file as its facts (translated) vouch for it
  // by the records alone, reading nothing; none without records.
  std::optional<TKnownContent> KnownTranslation(const TFileFacts& translated) const;
  // Starts m4: the reporting run the records plan, or today's command. A
  // child that cannot be started is reported by Finish.
  void StartM4();
  // Before the entry's turn: starts the reporting run the records plan, and
  // true; false, starting nothing, when there are no records or no
  // reporting run (today's command then waits for the turn). since: the
  // file clock read before this call (0: unknown, nothing starts).
  bool StartAhead(std::int64_t since);
  bool M4Started() const { return child_ != nullptr; }
  // At the entry's turn: waits for m4. A run started ahead whose reads may
  // have changed since it started, or that failed, runs again first. A
  // reporting run that was stopped is thrown away (its output files
  // deleted) and today's command run to its end in its place. Raises
  // EInterrupted when the run was interrupted.
  void AwaitM4();
  // Once m4's output is where the caller wants it (its standard error now
  // in errorFile, its translation in translatedFile): raises EKXRException when
  // m4 could not be started or did not end with exit code 0 (its partial
  // translation must never reach the database), EInterrupted when the run
  // was interrupted; the records keep what the run came to.
  void Finish(const std::string& sourcePath, const std::string& errorFile,
              const std::string& translatedFile);

  // Whether the translation was kept, or why not.
  TReuse Reuse() const { return reuse_; }
  // How m4 ended, once Finish has seen its end; none when it never ran.
  std::optional<TChildRecord> M4Record() const { return m4Record_; }
  // The child of the run, once started.
  const TChild& Child() const { return *child_; }
  const TM4Run& Run() const { return run_; }

private:
  void StartCommand(const std::string& command);
  // Deletes what m4 wrote before it runs again.
  void ClearOutputs() const;
  void Settle(bool succeeded, const std::string& errorFile, const std::string& translatedFile);

  TChildRunner& runner_;
  TTranslationRecords* const records_;
  const TM4Run run_;
  TDisk& disk_;
  TReuse reuse_ = TReuse::Off;
  std::optional<TRecordPlan> plan_;
  std::unique_ptr<TChild> child_;
  // When the run went ahead: the file clock before it started.
  std::optional<std::int64_t> aheadSince_;
  bool reportStopped_ = false;
  bool turnTaken_ = false;
  bool settled_ = false;
  std::optional<TChildRecord> m4Record_;
};

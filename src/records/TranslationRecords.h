// The translation records: what each source's last translation by m4 read,
// so that a run can keep the translation on disk instead of starting m4
// again when nothing that could change m4's output has changed: the command
// text, the m4 program, the environment m4 and its locale read, every file
// m4 read, every name it looked for and passed over, and the translated
// file itself. Kept in "<project file>.deps".
//
// A source without a record is translated by a reporting run: today's
// command with, right after the program, arguments that send m4's report
// of what it reads into a file of ours and stop m4 before anything the
// report cannot follow (ReportArguments). Stopped or not understood, the
// run's results are thrown away and today's command runs; otherwise they
// are the translation, and a record is kept when m4 ended with exit code 0
// and wrote nothing to standard error.
//
// Three calls, made by a translation job (TranslationJob) in this order:
// Verdict (may the translation on disk be kept?), Plan (the run of a
// translation that is not kept) and, at the entry's turn, Settle (what that
// run came to). The build driver never sees the records.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "files/EntryPaths.h"
#include "records/M4Report.h"
#include "records/RecordsFile.h"
#include "records/ReuseRule.h"
#include "files/RunFiles.h"
#include "process/ChildRunner.h"

// The run of a translation that is not kept, as the records planned it.
struct TRecordPlan {
  std::string Key;            // the record's key: the command of a run without "/jobs"
  TReuse Reuse = TReuse::Off; // why the translation on disk was not kept
  std::string ReportCommand;  // the reporting run; empty: today's command runs, no record
  std::string DebugFile;      // where the reporting run's report goes
  TM4Arguments Arguments;
  TM4Report Report; // read once the reporting run has ended
};

// What the planned run came to at the entry's turn.
struct TM4End {
  // The reporting run was stopped (its report is in the plan): nothing it
  // did counted, and today's command ran instead.
  bool ReportStopped = false;
  // m4's results are in place and it ended with exit code 0; false after a
  // failure, a failed start or an interruption.
  bool Succeeded = false;
  std::string ErrorFile;  // where its standard error is now
  std::string TranslatedFile; // where its translation is now
};

// After the reporting run has ended: reads its report into the plan and
// deletes the report file on disk. True when the run was stopped (or its
// report cannot be followed): then nothing it did counts.
bool ReportStopped(TRecordPlan& plan, TDisk& disk = RealDisk());

class TTranslationRecords {
public:
  // The records of the run in the project directory baseDir (with a
  // trailing delimiter), or none when the run keeps none ("/nocache",
  // "/build", "/trace", "/dry"). The records start "m4 --version" through
  // runner.
  // The verdicts look at files through looks (none: the system, every
  // time); what a record keeps of a file is always looked at anew.
  static std::unique_ptr<TTranslationRecords> For(const TKXRConfig& config,
                                                  const std::string& baseDir, TChildRunner& runner,
                                                  TFileLooks* looks = nullptr,
                                                  TDisk& disk = RealDisk());

  // For a run that keeps no records but runs translations ahead of their
  // entries: the records plan reporting runs all the same, so that what each
  // translation read is known (ReadsChangedSince), but they read and keep
  // no record (Verdict is TReuse::Off, Settle keeps nothing), and their own
  // files go into the directory ownDir (with a trailing delimiter) instead
  // of beside the project file.
  static std::unique_ptr<TTranslationRecords> ReportsOnly(const TKXRConfig& config,
                                                          const std::string& baseDir,
                                                          TChildRunner& runner,
                                                          const std::string& ownDir,
                                                          TFileLooks* looks = nullptr,
                                                          TDisk& disk = RealDisk());

  // Every file is read and written on disk.
  TTranslationRecords(const TKXRConfig& config, const std::string& baseDir, TChildRunner& runner,
                      TFileLooks* looks = nullptr, TDisk& disk = RealDisk());
  // Writes the records back when the run changed them, also after a failed
  // run: the records of the entries that finished stay true.
  ~TTranslationRecords();
  TTranslationRecords(const TTranslationRecords&) = delete;
  TTranslationRecords& operator=(const TTranslationRecords&) = delete;

  // Whether the translation on disk can be kept for the entry whose m4
  // command (as a run without "/jobs" starts it) is key. Reads files,
  // changes none. RunsCommands: m4 is started with today's command at once.
  // NotGnuM4: the program is not GNU m4 itself, and today's command runs
  // without a record, whatever the records hold.
  // look: the entry's files as its turn looked at them (the source and the
  // translated file are not asked of the system again); none: every file is
  // looked at here.
  TReuse Verdict(const std::string& key, const TEntryPaths& paths,
                 const TEntryLook* look = nullptr);

  // The content of the translated file whose facts are translated, when the
  // record of key vouches for it by those facts alone: the very file m4
  // wrote, its times unchanged since they aged. None when only reading the
  // file can tell. Reads nothing.
  std::optional<TKnownContent> KnownTranslation(const std::string& key,
                                                const TFileFacts& translated) const;

  // Plans the run of an entry whose translation is not kept (reuse says
  // why): runCommand is the command that would run, naming runTrace as the
  // trace file; a reporting run sends its report to debugFile. Changes no
  // record.
  TRecordPlan Plan(const std::string& key, TReuse reuse, const std::string& runCommand,
                   const std::string& runTrace, const std::string& debugFile);

  // At the entry's turn, once its run has come to an end (also a failed or
  // interrupted one): the entry's record is dropped, unless it is kept as
  // the mark of a source that runs commands; a stopped reporting run marks
  // the source; a clean reporting run that succeeded with an empty standard
  // error, every file it read vouched for, is recorded.
  void Settle(const TRecordPlan& plan, const TM4End& end);

  // Whether anything the finished reporting run of plan read or looked for
  // may have changed at or after since, a reading of the file clock taken
  // before it started: a file it found changed, gone or put in the place of
  // another. Reads no content.
  bool ReadsChangedSince(const TRecordPlan& plan, std::int64_t since);

  // The file the report of a run without "/jobs" goes to.
  std::string ReportFile() const { return OwnFile(RecordsReportSuffix); }

private:
  TTranslationRecords(const TKXRConfig& config, const std::string& baseDir, TChildRunner& runner,
                      TFileLooks* looks, TDisk& disk, const std::string& ownDir);

  // The context of a command (see TTranslationRecord::Context) and the
  // identity of its m4 program; empty when the program cannot be found.
  struct TProgram {
    std::string Identity;
    TRecordContext Context;
    // The file is a program of the platform's own format. A script that
    // starts m4 may read files and variables the records know nothing of.
    bool Native = false;
  };
  const TProgram& ProgramOf(const std::string& program);
  // The version line of the program known and accepted; may start
  // "<program> --version" once per run for a program not seen before.
  bool VersionAccepted(const std::string& program, const TProgram& identity);
  // The file that holds the program's starting state with the stopped
  // builtins bound to its exit (StoppingState), for the reporting runs;
  // written once per run. Empty when it cannot be had.
  std::string StoppingStateFile(const std::string& program, const TProgram& identity,
                                bool prefixed);
  // The file clock at the first translation of the run (its start for the
  // purpose of change detection); 0 when unknown.
  std::int64_t RunStart();
  bool ContentIs(const std::string& path, const TContentHash& hash);
  void RefreshDependency(TDependency& dep, const TFileFacts& before);
  void RefreshTranslated(TTranslationRecord& record, const std::string& path,
                         const TFileFacts& before);
  std::vector<std::string> SearchDirs(const TM4Arguments& arguments) const;
  bool Dependencies(const TRecordPlan& plan, std::vector<TDependency>& deps, bool forMark);
  // Whether the files the search finds now (by name) are those m4 reported
  // found, and every name m4 opened a file for finds one.
  static bool SearchAsReported(const TM4Report& report,
                               const std::map<std::string, std::string>& foundFor);
  void Mark(const TRecordPlan& plan);
  void RecordRun(const TRecordPlan& plan, const TM4End& end);
  std::string OwnFile(const char* suffix) const;

  const std::string baseDir_;
  const std::string storeFile_;
  // What the names of the records' own files begin with.
  const std::string ownBase_;
  // The records are read and kept (not ReportsOnly).
  const bool keeps_;
  TChildRunner& runner_;
  TFileLooks* const looks_;
  TDisk& disk_;
  TRecordsFile store_;
  bool changed_ = false;
  std::int64_t runStart_ = 0;
  std::string environment_;
  std::map<std::string, TProgram> programs_;
  std::map<std::string, bool> versionsChecked_;
  // The stopping state's file by program identity and prefix ("" when it
  // could not be had); the run writes one file.
  std::map<std::string, std::string> stoppingStates_;
};

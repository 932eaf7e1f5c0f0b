// The records that let a run keep a translation on disk instead of starting
// m4 again, when nothing that could change m4's output has changed: the
// command text, the m4 program, the environment m4 and its locale read,
// every file m4 read, every name it looked for and passed over, and the
// translated file itself.
//
// A source without a record is translated by a reporting run: today's
// command with, right after the program, arguments that send m4's report
// of what it reads into a file of ours and stop m4 before anything the
// report cannot follow (ReportArguments). Stopped or not understood, the
// run's results are thrown away and today's command runs; otherwise they
// are the translation, and a record is kept when m4 ended with exit code 0
// and wrote nothing to standard error.
//
// The translations (SequentialTranslations, ParallelTranslations) own one
// for a run that keeps records and ask it, per entry, whether the
// translation on disk can be kept; the build driver never sees it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/KXRConfig.h"
#include "pipeline/DepsStore.h"
#include "pipeline/EntryPaths.h"
#include "pipeline/M4Report.h"
#include "pipeline/ReuseRule.h"

class TTranslationCache {
public:
  // The records of the run, or none when the run keeps none ("/nocache",
  // "/build", "/trace", "/dry"). The current directory is the project
  // directory.
  static std::unique_ptr<TTranslationCache> For(const TKXRConfig& config);

  TTranslationCache(const TKXRConfig& config, const std::string& baseDir);
  // Writes the records back when the run changed them, also after a failed
  // run: the records of the entries that finished stay true.
  ~TTranslationCache();
  TTranslationCache(const TTranslationCache&) = delete;
  TTranslationCache& operator=(const TTranslationCache&) = delete;

  // Whether the translation on disk can be kept for the entry whose m4
  // command (as a run without "/jobs" starts it) is command. Reads files,
  // changes none. RunsCommands: m4 is started with today's command at once.
  TReuse Check(const std::string& command, const TEntryPaths& paths);

  // A kept translation leaves the files a run of m4 would leave:
  // "M4Error.log" made anew and empty, "M4Trace.log" made when it is
  // missing (m4 opens it for appending). False when either cannot be opened
  // so: then m4 must run and report it in its own words.
  bool LeaveFilesAsM4() const;

  // The file the report of a run without "/jobs" goes to.
  std::string DebugFile() const { return OwnFile("-report"); }

  // One translation that runs m4.
  struct TMiss {
    std::string Command;       // the record's key
    std::string ReportCommand; // empty: today's command runs, no record
    std::string DebugFile;
    TM4Arguments Arguments;
    TM4Report Report;
  };
  // Plans the run for an entry whose translation is not kept: runCommand is
  // the command that would run (naming runTrace as the trace file), the
  // report goes to debugFile. Drops the entry's record, unless it is kept as
  // a mark of a source that runs commands (reuse RunsCommands).
  TMiss PlanMiss(const std::string& command, const std::string& runCommand,
                 const std::string& runTrace, const std::string& debugFile, TReuse reuse);
  // At the entry's turn, before m4 runs: drops the entry's record, unless
  // it is kept as the mark of a source that runs commands (reuse
  // RunsCommands).
  void Forget(const std::string& command, TReuse reuse);
  // After the reporting run: true when its results are the translation;
  // false when m4 must run again with today's command (the run was stopped
  // or its report cannot be followed; the entry is marked).
  bool ReportClean(TMiss& miss);
  // After a clean reporting run whose results are in place: records the
  // entry when m4 ended with exit code 0, wrote nothing to errorFile, and
  // every file it read can be vouched for.
  void Record(const TMiss& miss, std::uint32_t exitCode, const std::string& errorFile,
              const std::string& targetPath);

private:
  // The context of a command (see TTranslationRecord::Context) and the
  // identity of its m4 program; empty when the program cannot be found.
  struct TProgram {
    std::string Identity;
    std::string Context;
  };
  const TProgram& ProgramOf(const std::string& program);
  // The version line of the program known and accepted; may start
  // "<program> --version" once per run for a program not seen before.
  bool VersionAccepted(const std::string& program, const TProgram& identity);
  // The file clock at the first translation of the run (its start for the
  // purpose of change detection); 0 when unknown.
  std::int64_t RunStart();
  bool ContentIs(const std::string& path, const TContentHash& hash);
  void RefreshDependency(TDependency& dep, const TFileFacts& before);
  std::vector<std::string> SearchDirs(const TM4Arguments& arguments) const;
  bool Dependencies(const TMiss& miss, std::vector<TDependency>& deps, bool forMark);
  std::string OwnFile(const char* suffix) const;

  const std::string baseDir_;
  const std::string storeFile_;
  TDepsStore store_;
  bool changed_ = false;
  std::int64_t runStart_ = 0;
  std::string environment_;
  std::map<std::string, TProgram> programs_;
  std::map<std::string, bool> versionsChecked_;
};

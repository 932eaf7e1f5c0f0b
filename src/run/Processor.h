// The build driver: walks the source entries in project-file order,
// translates each with m4, compiles changed translations with the SQL client
// and, in script mode, joins the translations into the project script.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "compile/CompileState.h"
#include "compile/CompileTarget.h"
#include "compile/SessionRegistryChannel.h"
#include "compile/SourceStates.h"
#include "files/EntryPaths.h"
#include "files/KnownContent.h"
#include "run/RunRecord.h"
#include "process/ChildRunner.h"
#include "util/Disk.h"

class TClientSession;
class TParallelTranslations;
class TEntrySteps;

class TProcessor {
public:
  // Records the current directory (the project directory, made current by
  // the configuration) as BaseDir. Every child (m4, the SQL client) is
  // started through runner. With a record, each entry the run reaches is
  // added to it as it starts and completed as it ends; the record outlives
  // the driver. Every file of the project is read and written on disk.
  TProcessor(const TKXRConfig& config, TChildRunner& runner, TRunRecord* record = nullptr,
             TDisk& disk = RealDisk());
  ~TProcessor();
  TProcessor(const TProcessor&) = delete;
  TProcessor& operator=(const TProcessor&) = delete;

  // The whole build, under an exclusive lock on the project directory;
  // raises the first failure.
  void Run();

private:
  const TKXRConfig& Config;
  const std::string BaseDir;
  TChildRunner& Runner;
  TDisk& Disk;
  // What became of each entry the run reached: the caller's record, or the
  // driver's own when there is none (the dry run's count reads it).
  TRunRecord OwnRecord_;
  TRunRecord& Record;

  // Whether the translations are made in private files of the run first:
  // with "/jobs:N", and always in a dry run.
  bool TranslatesAhead() const;
  // The entries this run processes ("/only"), by index in project order.
  std::vector<int> SelectedEntries() const;
  // Whether any entry of the project is a run-once source.
  bool HasRunOnceEntries() const;
  // The target's registry for this run, opened: its lock taken and its
  // rows read (its table made, outside a dry run).
  std::unique_ptr<TTargetRegistry> OpenRegistry(TRegistryChannel& channel,
                                                const TCompileTarget& target) const;
  // The content of the entry's translation made into private files; a
  // failed translation is recorded as the run's failed entry.
  TKnownContent PrivateTranslation(TParallelTranslations& translations, int index,
                                   const TEntryPaths& paths);
  // "/status": per selected source what the registry holds of it, then
  // the rows of sources the project no longer lists.
  void WriteRegistryStatus(const TTargetRegistry& registry, const std::vector<int>& selected,
                           const std::vector<TEntryPaths>& entryPaths);
  // After a failure: the registry's lock given back, through a client of
  // its own when the run's has ended; nothing raised.
  void ReleaseRegistryAfterFailure(TTargetRegistry& registry, TSessionRegistryChannel& channel,
                                   TClientSession& session) const;
  // Refuses, before anything is touched, a run the registry's rows forbid
  // for the project's run-once sources, and tells those no longer listed
  // and renamed; returns the registry names of the renamed ones.
  std::set<std::string> ReviewRegistryRunOnce(const TTargetRegistry& registry,
                                              const std::vector<int>& selected,
                                              const std::vector<TEntryPaths>& entryPaths);
  // Whether the run compiles a source other than the entry at index, asked
  // at that entry's turn: one before it in this run went to the client, or
  // one after it will by its own rule, as its translation (made in private
  // files now) and its files tell.
  bool OthersCompile(int index, const std::vector<int>& selected,
                     const std::vector<TEntryPaths>& entryPaths, TEntrySteps& steps);
  // The first position in the selection from which no source was found to
  // compile by its own rule; none yet.
  std::size_t noneCompileFrom_ = static_cast<std::size_t>(-1);
  // The closing line of a dry run.
  void WriteDryRunSummary() const;

  // Makes BaseDir the current directory again; a failure is ignored.
  void EnterBaseDir() const;
};

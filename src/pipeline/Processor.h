// The build driver: walks the source entries in project-file order,
// translates each with m4, compiles changed translations with the SQL client
// and, in script mode, joins the translations into the project script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "pipeline/CompileDecision.h"
#include "pipeline/EntryPaths.h"
#include "pipeline/RunRecord.h"
#include "process/ChildRunner.h"

class TTranslations;

class TProcessor {
public:
  // Records the current directory (the project directory) as BaseDir. Every
  // child (m4, the SQL client) is started through runner. With a record,
  // each entry the run reaches is added to it as it starts and completed as
  // it ends; the record outlives the driver.
  TProcessor(const TKXRConfig& config, TChildRunner& runner, TRunRecord* record = nullptr);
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
  // What became of each entry the run reached: the caller's record, or the
  // driver's own when there is none (the dry run's count reads it).
  TRunRecord OwnRecord_;
  TRunRecord& Record;
  // The record of the entry being processed.
  TEntryRecord* CurrentEntry = nullptr;

  // Sets the current entry's outcome, and takes the translation's m4
  // record into it, when the run is recorded.
  void RecordOutcome(TEntryOutcome outcome);
  void RecordTranslation(TTranslations& translations, int index);

  // Whether the translations are made in private files of the run first:
  // with "/jobs:N", and always in a dry run.
  bool TranslatesAhead() const;
  // The entries this run processes ("/only"), by index in project order.
  std::vector<int> SelectedEntries() const;
  TOutcomeMode OutcomeModeOf(const TSourceFile& entry) const;
  // The closing line of a dry run.
  void WriteDryRunSummary() const;

  // Makes BaseDir the current directory; a failure is ignored.
  void EnterBaseDir() const;

  // The SQL client on one translated file; raises unless it ends with exit
  // code 0.
  void CompileFile(const std::string& targetPath);
  // Joins the translations of the entries set for the script into the
  // project script.
  void BuildScript();

  // Refusals that concern the project as a whole, before any file is
  // touched: names a command line cannot carry, and entries that would
  // destroy each other.
  void CheckProject() const;
  // No full path the run uses may be longer than the system accepts.
  void CheckPathLengths() const;
  // With translations running ahead: no entry may lie in a name reserved
  // for their private directories.
  void CheckReservedNames(const std::vector<std::string>& sourcePaths) const;

  // The steps of one entry, in order. CheckEntry refuses an entry before
  // any of its files is touched. DropUnvouchedBak deletes a ".bak"
  // companion that no longer stands beside an equal translated file
  // (DeleteBakAtStart). SaveEarlierTranslation copies the existing
  // translated file to the ".tmp" companion and tells whether it did.
  // FinishEntry decides from the flags, the switches and the ".bak"
  // companion whether to compile (DecideCompile), and does so.
  // DiscardEarlierTranslation deletes the ".tmp" companion, also after a
  // failure. The translation itself is the translations' (one at a time,
  // or running ahead with "/jobs:N"); the other steps are the same either
  // way.
  TEntryOutcome ProcessEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                             TTranslations& translations);
  // A dry run's entry: the same refusals and the same decision, made from
  // the private translation, with nothing of the entry touched.
  TEntryOutcome TellEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                          TTranslations& translations);
  void CheckEntry(const TEntryPaths& paths) const;
  TEntryStart StartFacts(const TSourceFile& entry, const TEntryPaths& paths) const;
  void DropUnvouchedBak(const TSourceFile& entry, const TEntryPaths& paths) const;
  // Refuses a trace file m4 could not write without blocking or failing.
  void CheckTraceFile() const;
  bool SaveEarlierTranslation(const TEntryPaths& paths) const;
  TEntryOutcome FinishEntry(const TSourceFile& entry, const TEntryPaths& paths, bool earlierSaved);
  // What the decision at an entry's end reads: the flags and switches and,
  // when they leave it open and the ".bak" companion is still there to be
  // read (bakKept), whether it equals the new translation.
  TEntryFinish FinishFacts(const TSourceFile& entry, const std::string& translation,
                           const std::string& bak, bool bakKept) const;
  void RenewBak(const TEntryPaths& paths, bool earlierSaved) const;
  // "/mark": the ".bak" companion made equal to the new translation.
  void MarkCompiled(const TEntryPaths& paths) const;
  void DiscardEarlierTranslation(const TEntryPaths& paths) const;
};

// Refuses (EKXRException naming both entries) a list of source entries, as
// full paths in project order, in which an entry's translated file or one of
// its companions is another entry's source or the project file (a full path;
// empty: none), or two different sources share a translated file. Names are
// compared by the file they are (FileIdentityOf, SameIdentity); one source
// listed more than once, under any of its names, is no conflict.
void CheckEntriesApart(const std::vector<std::string>& sourcePaths,
                       const std::string& projectFile = {});

// The SQL client's command for one translated file: every "#FILE_NAME#" in
// the template (ASCII letter case ignored) replaced by the bare path.
std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate, const std::string& path);

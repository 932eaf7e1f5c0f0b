// The steps of one source entry's turn: the refusals of the entry, the
// care of its ".bak" and ".tmp" companions around the translation, and the
// compile or the mark that ends it; for a dry run, the same decision told
// without touching the entry.
#pragma once

#include <string>

#include "config/KXRConfig.h"
#include "pipeline/CompileDecision.h"
#include "pipeline/EntryPaths.h"
#include "pipeline/RunRecord.h"
#include "pipeline/SqlClient.h"

class TTranslations;

class TEntrySteps {
public:
  // baseDir: the project directory with its closing delimiter. The SQL
  // client is started through runner.
  TEntrySteps(const TKXRConfig& config, const std::string& baseDir, TChildRunner& runner);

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
  // way. What the children did goes into record as they end; the outcome is
  // returned.
  TEntryOutcome ProcessEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                             TTranslations& translations, TEntryRecord& record);
  // A dry run's entry: the same refusals and the same decision, made from
  // the private translation, with nothing of the entry touched.
  TEntryOutcome TellEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                          TTranslations& translations, TEntryRecord& record);

private:
  const TKXRConfig& Config;
  const std::string BaseDir;
  TSqlClient Client;
  // The record of the entry being processed.
  TEntryRecord* CurrentEntry = nullptr;

  // Takes the translation's reuse and m4 record into the current entry.
  void RecordTranslation(TTranslations& translations, int index);
  TOutcomeMode OutcomeModeOf(const TSourceFile& entry) const;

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

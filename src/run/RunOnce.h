// The refusal of a run that could send a run-once source to a target a
// second time, before anything of the project is touched: a damaged state
// that cannot tell what the target received, a source whose last handing
// to the client no run recorded the end of, and a source the target
// received whose translation has changed since.
#pragma once

#include <string>
#include <vector>

#include "compile/CompileState.h"
#include "compile/CompileTarget.h"
#include "compile/SourceStates.h"
#include "config/KXRConfig.h"
#include "files/EntryPaths.h"
#include "process/ChildRunner.h"
#include "run/RunRecord.h"
#include "util/Disk.h"

// What the run-once rule reads of a run and of one selected entry.
struct TRunOnceRun {
  bool StateDamaged;
  bool ProjectHasRunOnce; // any entry of the project, selected or not
  bool Dry;
  bool Script;
  bool Mark;
};
struct TRunOnceEntry {
  bool Once;
  bool Compile;
  bool Received;   // the target received it (the state says so)
  bool Unresolved; // handed to the client by a run that recorded no end
};

enum class TRunOnceRefusal { None, StateDamaged, Unresolved };

struct TRunOnceDecision {
  TRunOnceRefusal Refusal = TRunOnceRefusal::None;
  // The selected entry (its place in entries) that is refused as
  // unresolved.
  std::size_t RefusedEntry = 0;
  // The selected entries (their places in entries) whose translation must
  // still be what the target received.
  std::vector<std::size_t> ToCompare;

  bool operator==(const TRunOnceDecision&) const = default;
};

// The rule, pure: entries are the selected entries in run order.
TRunOnceDecision DecideRunOnce(const TRunOnceRun& run, const std::vector<TRunOnceEntry>& entries);

// Applies the rule to the run: refuses (EKXRException naming the state file
// or the source and the target), or translates each run-once source the
// target received into private files and refuses one whose translation
// changed since. selected: the entries' indexes in the project; paths: every
// entry's paths, by index, as the run made them; the private files are on
// disk. A source whose translation fails goes into record as the run's
// failed entry.
void CheckRunOnceSources(const TKXRConfig& config, TChildRunner& runner, const std::string& baseDir,
                         const std::vector<TEntryPaths>& paths, const std::vector<int>& selected,
                         const TCompileTarget& target, const TSourceStates& sources,
                         bool projectHasRunOnce, TRunRecord& record, TDisk& disk = RealDisk());

#include "run/RunOnce.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "files/KnownContent.h"
#include "translate/ParallelTranslations.h"
#include "util/Format.h"

TRunOnceDecision DecideRunOnce(const TRunOnceRun& run, const std::vector<TRunOnceEntry>& entries) {
  TRunOnceDecision decision;
  // A damaged state cannot tell whether a target received a run-once
  // source: running it again could repeat a schema change. Any run that may
  // write the state is refused, also one whose selection leaves the run-once
  // sources out, since it would write the state anew without them.
  if (run.StateDamaged && run.ProjectHasRunOnce && !run.Dry && !run.Script) {
    decision.Refusal = TRunOnceRefusal::StateDamaged;
    return decision;
  }
  // A project script compiles nothing.
  if (run.Script)
    return decision;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TRunOnceEntry& entry = entries[i];
    if (!entry.Once || !entry.Compile)
      continue;
    // A dry run of a run-once source cannot tell what the run would do.
    if (run.StateDamaged)
      return {TRunOnceRefusal::StateDamaged, 0, {}};
    // Whether the target holds it is the user's to tell: "/mark" records
    // that it does, and is the one run that goes on.
    if (entry.Unresolved && !run.Mark)
      return {TRunOnceRefusal::Unresolved, i, {}};
    if (entry.Received)
      decision.ToCompare.push_back(i);
  }
  return decision;
}

void CheckRunOnceSources(const TKXRConfig& config, TChildRunner& runner, const std::string& baseDir,
                         const std::vector<TEntryPaths>& paths, const std::vector<int>& selected,
                         const TCompileTarget& target, const TSourceStates& sources,
                         bool projectHasRunOnce, TRunRecord& record, TDisk& disk) {
  const TCompileState& state = sources.State();
  std::vector<TRunOnceEntry> entries;
  entries.reserve(selected.size());
  for (int i : selected) {
    const TSourceFile& entry = config.SourceFiles->Items(i);
    const std::string& source = paths[static_cast<std::size_t>(i)].Source;
    const bool asked = entry.Once && entry.Compile;
    entries.push_back({.Once = entry.Once,
                       .Compile = entry.Compile,
                       .Received = asked && sources.Received(target.Key, source).has_value(),
                       .Unresolved = asked && sources.Unresolved(target.Key, source)});
  }
  const TRunOnceDecision decision = DecideRunOnce({.StateDamaged = state.Damaged(),
                                                   .ProjectHasRunOnce = projectHasRunOnce,
                                                   .Dry = config.DryMode,
                                                   .Script = config.ScriptMode,
                                                   .Mark = config.MarkMode},
                                                  entries);
  switch (decision.Refusal) {
  case TRunOnceRefusal::StateDamaged:
    throw EKXRException(Format(StateDamagedWithRunOnce, {state.File()}));
  case TRunOnceRefusal::Unresolved:
    throw EKXRException(Format(
        RunOnceUnresolved,
        {paths[static_cast<std::size_t>(selected[decision.RefusedEntry])].Source, target.Label}));
  case TRunOnceRefusal::None:
    break;
  }
  if (decision.ToCompare.empty())
    return;
  std::vector<int> received;
  for (std::size_t at : decision.ToCompare)
    received.push_back(selected[at]);
  // The run-once sources the target received are translated first, into
  // private files, so that one changed since is refused before anything of
  // the project is touched.
  TParallelTranslations check(config, runner, baseDir, config.Jobs, received, TDelivery::Private,
                              nullptr, disk);
  for (int i : received) {
    const TEntryPaths& entryPaths = paths[static_cast<std::size_t>(i)];
    std::string translation;
    try {
      translation = check.TranslateFile(i, entryPaths);
    } catch (...) {
      // The source whose translation failed is the run's failed entry.
      TEntryRecord& failed = record.Entries.emplace_back();
      failed.Source = entryPaths.Source;
      failed.Translated = entryPaths.Translated;
      failed.M4 = check.TakeM4Record();
      throw;
    }
    // A translation that cannot be read matches nothing recorded.
    if (!(ContentOfFileNow(translation, disk) == *sources.Received(target.Key, entryPaths.Source)))
      throw EKXRException(Format(RunOnceChanged, {entryPaths.Source, target.Label}));
  }
}

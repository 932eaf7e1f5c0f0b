#include "compile/CompileDecision.h"

bool DeleteBakAtStart(const TEntryStart& start) {
  // An entry set to not compile never reaches the database: its ".bak" is
  // none of this run's business.
  if (!start.Compile || !start.BakExists)
    return false;
  return !start.TranslatedExists || !start.BakEqual || !start.BakVouched;
}

TCompileDecision DecideCompile(const TEntryFinish& finish) {
  if (!finish.Compile)
    return {TCompileOutcome::NotToCompile, TBakAction::Keep};
  if (finish.ScriptMode)
    return {TCompileOutcome::Nothing, TBakAction::Keep};
  // A run-once source reaches each database once: what it did there (a
  // schema change) must not be done again.
  if (finish.RunOnceReceived)
    return {TCompileOutcome::AlreadyReceived, TBakAction::Keep};
  // After the start rule, an existing ".bak" equals the translation the
  // database got last, so a new translation equal to it needs no compile.
  if (!finish.BuildMode && finish.BakExists && finish.BakEqual)
    return {TCompileOutcome::NoChanges, TBakAction::Keep};
  return {TCompileOutcome::Compile, TBakAction::DeleteThenRenewAfterSuccess};
}

TCompileDecision DecideAlways(TCompileDecision own, bool always, bool othersCompile) {
  // A source such as "give every table its trigger" must follow every
  // change of the schema the run makes, or a table added by a later
  // migration goes without; a run that changes nothing needs it no more.
  if (always && othersCompile && own.Outcome == TCompileOutcome::NoChanges)
    return {TCompileOutcome::Compile, TBakAction::DeleteThenRenewAfterSuccess};
  return own;
}

bool OutcomeCompiles(TEntryOutcome outcome) {
  return outcome == TEntryOutcome::Compiled || outcome == TEntryOutcome::Marked ||
         outcome == TEntryOutcome::WouldCompile;
}

TEntryFinish FinishOfKeptTranslation(const TEntryStart& start, bool scriptMode, bool buildMode) {
  TEntryFinish finish{.Compile = start.Compile,
                      .ScriptMode = scriptMode,
                      .BuildMode = buildMode,
                      .BakExists = false,
                      .BakEqual = false};
  if (finish.Compile && !scriptMode && !buildMode && !DeleteBakAtStart(start)) {
    finish.BakExists = start.BakExists;
    finish.BakEqual = start.BakExists && start.TranslatedExists && start.BakEqual;
  }
  return finish;
}

TCompileDecision DecideWithoutTouching(const TEntryStart& start, const TEntryFinish& finish) {
  // The run would delete such a ".bak" before the translation is made, so
  // the new translation is judged as if there were none: an entry whose
  // last compile failed stays to be compiled even when its translation
  // comes out as the ".bak" holds it.
  TEntryFinish judged = finish;
  if (DeleteBakAtStart(start)) {
    judged.BakExists = false;
    judged.BakEqual = false;
  }
  return DecideCompile(judged);
}

TCompileReason ReasonOfCompile(const TEntryStart& start, const TEntryFinish& finish) {
  if (finish.BuildMode)
    return TCompileReason::Build;
  if (start.BakExists && DeleteBakAtStart(start))
    return start.BakVouched ? TCompileReason::BakDroppedAtStart : TCompileReason::NotVouched;
  if (!finish.BakExists)
    return TCompileReason::NoBak;
  return TCompileReason::TranslationChanged;
}

TCompileReason ReasonOfTargetCompile(const TEntryFinish& finish) {
  if (finish.BuildMode)
    return TCompileReason::Build;
  return finish.BakExists ? TCompileReason::TranslationChanged : TCompileReason::NeverReceived;
}

TEntryOutcome PlannedOutcome(TCompileOutcome decision, const TOutcomeMode& mode) {
  if (mode.Dry && mode.ScriptMode)
    return mode.InScript ? TEntryOutcome::WouldJoin : TEntryOutcome::WouldNotJoin;
  switch (decision) {
  case TCompileOutcome::NotToCompile:
    return TEntryOutcome::NotToCompile;
  case TCompileOutcome::Nothing:
    return TEntryOutcome::Translated;
  case TCompileOutcome::AlreadyReceived:
    return TEntryOutcome::ReceivedOnce;
  case TCompileOutcome::NoChanges:
    return TEntryOutcome::NoChanges;
  case TCompileOutcome::Compile:
    break;
  }
  if (mode.Dry)
    return TEntryOutcome::WouldCompile;
  return mode.Mark ? TEntryOutcome::Marked : TEntryOutcome::Compiled;
}

TEntryFinish FinishAgainstRegistry(const TRegistryEntry& entry) {
  // A source goes to the database when the database holds another
  // translation of it or none; a run-once source it holds in any form is
  // never sent again (one changed since is refused before the run).
  return {.Compile = entry.Compile,
          .ScriptMode = entry.ScriptMode,
          .BuildMode = entry.BuildMode,
          .BakExists = entry.Holds != TRegistryHolds::Missing,
          .BakEqual = entry.Holds == TRegistryHolds::Same,
          .RunOnceReceived =
              entry.RunOnce && (entry.Holds != TRegistryHolds::Missing || entry.ReceivedRenamed)};
}

#include "pipeline/CompileDecision.h"

bool DeleteBakAtStart(const TEntryStart& start) {
  // An entry set to not compile never reaches the database: its ".bak" is
  // none of this run's business.
  if (!start.Compile || !start.BakExists)
    return false;
  return !start.TranslatedExists || !start.BakEqual;
}

TCompileDecision DecideCompile(const TEntryFinish& finish) {
  if (!finish.Compile)
    return {TCompileOutcome::NotToCompile, TBakAction::Keep};
  if (finish.ScriptMode)
    return {TCompileOutcome::Nothing, TBakAction::Keep};
  // After the start rule, an existing ".bak" equals the translation the
  // database got last, so a new translation equal to it needs no compile.
  if (!finish.BuildMode && finish.BakExists && finish.BakEqual)
    return {TCompileOutcome::NoChanges, TBakAction::Keep};
  return {TCompileOutcome::Compile, TBakAction::DeleteThenRenewAfterSuccess};
}

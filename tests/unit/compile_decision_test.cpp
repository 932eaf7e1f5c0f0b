// The whole rule of change detection: when an entry's ".bak" companion is
// dropped as it starts, when its translation is compiled, and what becomes
// of the ".bak" then. A ".bak" must never claim more than the database
// received.
#include "compile/CompileDecision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(CompileDecision, BakDroppedAtTheStartOfAnEntry) {
  struct Case {
    std::string Name;
    TEntryStart Start;
    bool Deleted;
  };
  // {Compile, TranslatedExists, BakExists, BakEqual}
  const std::vector<Case> cases = {
      {"equal to its translated file: vouches for the database", {true, true, true, true}, false},
      // A failed or interrupted compile, or a script run, left a
      // translation the database may not have received.
      {"differs from its translated file", {true, true, true, false}, true},
      // A removed translation can no longer vouch for what the database got.
      {"translated file deleted", {true, false, true, false}, true},
      {"no .bak: nothing to drop", {true, true, false, false}, false},
      {"nothing at all", {true, false, false, false}, false},
      // Entries set to not compile never reach the database: their files
      // are left alone.
      {"not to compile, differs", {false, true, true, false}, false},
      {"not to compile, translated file deleted", {false, false, true, false}, false},
      // The state does not vouch for it: a clone, a copy, another database,
      // a ".bak" written by someone else. Equal or not, it goes.
      {"equal but not vouched for", {true, true, true, true, false}, true},
      {"differs, not vouched for", {true, true, true, false, false}, true},
      {"not to compile, not vouched for", {false, true, true, true, false}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeleteBakAtStart(c.Start), c.Deleted) << c.Name;
}

TEST(CompileDecision, OutcomeAndBakAtTheEndOfAnEntry) {
  using enum TCompileOutcome;
  const TBakAction keep = TBakAction::Keep;
  const TBakAction renew = TBakAction::DeleteThenRenewAfterSuccess;
  struct Case {
    std::string Name;
    TEntryFinish Finish;
    TCompileOutcome Outcome;
    TBakAction Bak;
  };
  // {Compile, ScriptMode, BuildMode, BakExists, BakEqual}
  const std::vector<Case> cases = {
      {"unchanged", {true, false, false, true, true}, NoChanges, keep},
      {"changed", {true, false, false, true, false}, Compile, renew},
      // No ".bak": a new entry, or one whose last compile failed, was
      // interrupted or was never confirmed.
      {"no .bak", {true, false, false, false, false}, Compile, renew},
      {"/build, unchanged", {true, false, true, true, true}, Compile, renew},
      {"/build, no .bak", {true, false, true, false, false}, Compile, renew},
      {"/script, changed", {true, true, false, true, false}, Nothing, keep},
      {"/script, no .bak", {true, true, false, false, false}, Nothing, keep},
      {"/script /build", {true, true, true, true, true}, Nothing, keep},
      {"not to compile", {false, false, false, true, false}, NotToCompile, keep},
      {"not to compile, /build", {false, false, true, false, false}, NotToCompile, keep},
      {"not to compile, /script", {false, true, false, true, true}, NotToCompile, keep},
      // A run-once source the target received never goes to it again, not
      // even with "/build".
      {"run-once, received", {true, false, false, true, true, true}, AlreadyReceived, keep},
      {"run-once, received, /build", {true, false, true, true, true, true}, AlreadyReceived, keep},
      {"run-once, received, /script", {true, true, false, true, true, true}, Nothing, keep},
      {"run-once, received, not to compile",
       {false, false, false, true, true, true},
       NotToCompile,
       keep},
  };
  for (const auto& c : cases) {
    const TCompileDecision d = DecideCompile(c.Finish);
    EXPECT_EQ(d.Outcome, c.Outcome) << c.Name;
    EXPECT_EQ(d.Bak, c.Bak) << c.Name;
  }
}

// Walks plain runs of one entry through both rules: the translated
// file, the ".bak" and the database after each, with the ".bak" renewed
// from the translation this run replaced. The ".bak", whenever it exists
// beside an equal translated file, holds what the database holds.
TEST(CompileDecision, SixPlainRunsOfOneEntry) {
  struct Run {
    std::string Source;  // what the source translates to in this run
    bool ClientSucceeds; // when compiled
    TCompileOutcome Outcome;
    std::string BakAfter; // empty: none
  };
  using enum TCompileOutcome;
  const std::vector<Run> runs = {
      {"A", true, Compile, ""},
      {"A", true, Compile, "A"},
      {"A", true, NoChanges, "A"},
      {"B", true, Compile, "A"},
      {"B", true, Compile, "B"},
      {"B", true, NoChanges, "B"},
      // Back to A with a client that fails: the database keeps B, and no
      // ".bak" is left to claim otherwise.
      {"A", false, Compile, ""},
      {"A", true, Compile, "A"},
      {"A", true, NoChanges, "A"},
  };
  std::string translated, bak, database; // empty: none
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    if (DeleteBakAtStart(
            {true, !translated.empty(), !bak.empty(), !bak.empty() && bak == translated}))
      bak.clear();
    const std::string earlier = translated;
    translated = r.Source;
    const TCompileDecision d =
        DecideCompile({true, false, false, !bak.empty(), !bak.empty() && bak == translated});
    EXPECT_EQ(d.Outcome, r.Outcome);
    if (d.Outcome == Compile) {
      bak.clear();
      if (r.ClientSucceeds) {
        database = translated;
        bak = earlier;
      }
    }
    EXPECT_EQ(bak, r.BakAfter);
    if (!bak.empty() && bak == translated) {
      EXPECT_EQ(database, bak);
    }
  }
}

// A dry run decides before anything of the entry is touched, from the
// files as they are and the private translation: it must come to the run's
// decision, the ".bak" the run would drop at the start included.
TEST(CompileDecision, DryRunDecidesAsTheRunWould) {
  using enum TCompileOutcome;
  struct Case {
    std::string Name;
    TEntryStart Start;
    bool Build;
    bool NewEqualsBak; // the new translation equals the ".bak" as it is now
    TCompileOutcome Outcome;
  };
  // Start: {Compile, TranslatedExists, BakExists, BakEqual}
  const std::vector<Case> cases = {
      {"vouched and unchanged", {true, true, true, true}, false, true, NoChanges},
      {"vouched, source changed", {true, true, true, true}, false, false, Compile},
      // A failed compile left the ".bak" of the translation before: the new
      // translation may well equal it, and still the database lacks it.
      {".bak differs from the translated file", {true, true, true, false}, false, true, Compile},
      {"translated file deleted by hand", {true, false, true, false}, false, true, Compile},
      {"no .bak", {true, true, false, false}, false, false, Compile},
      {"/build, vouched and unchanged", {true, true, true, true}, true, true, Compile},
      {"not to compile", {false, true, true, false}, false, true, NotToCompile},
  };
  for (const auto& c : cases) {
    const TEntryFinish finish{c.Start.Compile, false, c.Build, c.Start.BakExists,
                              c.Start.BakExists && c.NewEqualsBak};
    EXPECT_EQ(DecideWithoutTouching(c.Start, finish).Outcome, c.Outcome) << c.Name;
  }

  // Every combination, against the run's own order: the start rule carried
  // out, then the decision on what is left.
  for (int bits = 0; bits < 128; ++bits) {
    auto bit = [&](int n) { return (bits >> n & 1) != 0; };
    const TEntryStart start{bit(0), bit(1), bit(2), bit(1) && bit(2) && bit(3)};
    const bool newEqualsBak = bit(4);
    const TEntryFinish now{start.Compile, bit(5), bit(6), start.BakExists,
                           start.BakExists && newEqualsBak};
    const bool bakLeft = start.BakExists && !DeleteBakAtStart(start);
    const TEntryFinish afterStart{start.Compile, bit(5), bit(6), bakLeft, bakLeft && newEqualsBak};
    const TCompileDecision dry = DecideWithoutTouching(start, now);
    const TCompileDecision run = DecideCompile(afterStart);
    EXPECT_EQ(dry.Outcome, run.Outcome) << "combination " << bits;
    EXPECT_EQ(dry.Bak, run.Bak) << "combination " << bits;
  }
}

TEST(CompileDecision, OutcomeOfEachKindOfRun) {
  using enum TEntryOutcome;
  struct Case {
    std::string Name;
    TCompileOutcome Decision;
    TOutcomeMode Mode; // {Dry, Mark, ScriptMode, InScript}
    TEntryOutcome Outcome;
  };
  const std::vector<Case> cases = {
      {"run compiles", TCompileOutcome::Compile, {false, false, false, true}, Compiled},
      {"run, unchanged", TCompileOutcome::NoChanges, {false, false, false, true}, NoChanges},
      {"run, not to compile",
       TCompileOutcome::NotToCompile,
       {false, false, false, true},
       NotToCompile},
      {"/script", TCompileOutcome::Nothing, {false, false, true, true}, Translated},
      {"/script, not to compile",
       TCompileOutcome::NotToCompile,
       {false, false, true, false},
       NotToCompile},
      {"/mark marks instead", TCompileOutcome::Compile, {false, true, false, true}, Marked},
      {"/mark, unchanged", TCompileOutcome::NoChanges, {false, true, false, true}, NoChanges},
      {"/mark, not to compile",
       TCompileOutcome::NotToCompile,
       {false, true, false, true},
       NotToCompile},
      {"/dry tells", TCompileOutcome::Compile, {true, false, false, true}, WouldCompile},
      {"/dry, unchanged", TCompileOutcome::NoChanges, {true, false, false, true}, NoChanges},
      {"/dry, not to compile",
       TCompileOutcome::NotToCompile,
       {true, false, false, false},
       NotToCompile},
      // With /script the script's content is what a dry run tells, whatever
      // the compile flag says.
      {"/dry /script, joined", TCompileOutcome::Nothing, {true, false, true, true}, WouldJoin},
      {"/dry /script, not to compile but joined",
       TCompileOutcome::NotToCompile,
       {true, false, true, true},
       WouldJoin},
      {"/dry /script, left out",
       TCompileOutcome::Nothing,
       {true, false, true, false},
       WouldNotJoin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlannedOutcome(c.Decision, c.Mode), c.Outcome) << c.Name;
}

TEST(CompileDecision, WhyATranslationIsCompiled) {
  using enum TCompileReason;
  struct Case {
    std::string Name;
    TEntryStart Start;
    TEntryFinish Finish; // the ".bak" as the start rule left it
    TCompileReason Reason;
  };
  // Start {Compile, TranslatedExists, BakExists, BakEqual, BakVouched};
  // finish {Compile, ScriptMode, BuildMode, BakExists, BakEqual}.
  const std::vector<Case> cases = {
      {"changed",
       {true, true, true, true, true},
       {true, false, false, true, false},
       TranslationChanged},
      {"no .bak", {true, true, false, false, true}, {true, false, false, false, false}, NoBak},
      {"new entry", {true, false, false, false, true}, {true, false, false, false, false}, NoBak},
      {".bak unequal at the start",
       {true, true, true, false, true},
       {true, false, false, false, false},
       BakDroppedAtStart},
      {"translated file gone at the start",
       {true, false, true, false, true},
       {true, false, false, false, false},
       BakDroppedAtStart},
      {"not vouched for",
       {true, true, true, true, false},
       {true, false, false, false, false},
       NotVouched},
      {"/build wins", {true, true, true, true, false}, {true, false, true, false, false}, Build},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReasonOfCompile(c.Start, c.Finish), c.Reason) << c.Name;

  // A named target: its received translation stands in for the ".bak".
  EXPECT_EQ(ReasonOfTargetCompile({true, false, false, false, false}), NeverReceived);
  EXPECT_EQ(ReasonOfTargetCompile({true, false, false, true, false}), TranslationChanged);
  EXPECT_EQ(ReasonOfTargetCompile({true, false, true, true, true}), Build);
  // Every reason has its own report name.
  std::vector<std::string> names;
  for (TCompileReason r :
       {TranslationChanged, NoBak, BakDroppedAtStart, NotVouched, Build, NeverReceived, Always,
        NotInRegistry}) {
    const std::string name = CompileReasonFacts(r).ReportName;
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    names.push_back(name);
  }
}

// A source set to run always goes to the client in its place whenever the
// run compiles another source, and only then: a run that compiles nothing
// leaves it alone, and the flags that keep a source from the client
// (compile="false", "/script", a run-once source received) still hold.
TEST(CompileDecision, ASourceSetToRunAlwaysFollowsTheRunsCompiles) {
  using enum TCompileOutcome;
  const TBakAction keep = TBakAction::Keep;
  const TBakAction renew = TBakAction::DeleteThenRenewAfterSuccess;
  struct Case {
    std::string Name;
    TEntryFinish Finish;
    bool Always;
    bool OthersCompile;
    TCompileOutcome Outcome;
    TBakAction Bak;
  };
  // {Compile, ScriptMode, BuildMode, BakExists, BakEqual, RunOnceReceived}
  const std::vector<Case> cases = {
      {"unchanged, others compile", {true, false, false, true, true}, true, true, Compile, renew},
      {"unchanged, nothing else compiles", {true, false, false, true, true}, true, false, NoChanges,
       keep},
      {"unchanged, not set to run always", {true, false, false, true, true}, false, true, NoChanges,
       keep},
      // Its own change is reason enough, with or without the others.
      {"changed, nothing else compiles", {true, false, false, true, false}, true, false, Compile,
       renew},
      {"no .bak, nothing else compiles", {true, false, false, false, false}, true, false, Compile,
       renew},
      {"/build", {true, false, true, true, true}, true, false, Compile, renew},
      {"not to compile", {false, false, false, true, true}, true, true, NotToCompile, keep},
      {"/script", {true, true, false, true, true}, true, true, Nothing, keep},
      {"run-once, received", {true, false, false, true, true, true}, true, true, AlreadyReceived,
       keep},
  };
  for (const auto& c : cases) {
    const TCompileDecision d = DecideAlways(DecideCompile(c.Finish), c.Always, c.OthersCompile);
    EXPECT_EQ(d.Outcome, c.Outcome) << c.Name;
    EXPECT_EQ(d.Bak, c.Bak) << c.Name;
  }
  // What counts as a source the run compiles.
  for (TEntryOutcome o :
       {TEntryOutcome::Compiled, TEntryOutcome::Marked, TEntryOutcome::WouldCompile})
    EXPECT_TRUE(OutcomeCompiles(o)) << OutcomeFacts(o).ReportName;
  for (TEntryOutcome o :
       {TEntryOutcome::NotToCompile, TEntryOutcome::Translated, TEntryOutcome::NoChanges,
        TEntryOutcome::WouldJoin, TEntryOutcome::WouldNotJoin, TEntryOutcome::ReceivedOnce,
        TEntryOutcome::Failed})
    EXPECT_FALSE(OutcomeCompiles(o)) << OutcomeFacts(o).ReportName;
}

// A kept translation is the translated file the entry started with, so its
// end is decided from the start alone: every start, in every mode, must
// give the decision that reading the unchanged files again would give (the
// ".bak" as the start rule left it, compared with the same translated
// file).
TEST(CompileDecision, AKeptTranslationEndsAsReadingItAgainWould) {
  int checked = 0;
  for (int bits = 0; bits < 32; ++bits) {
    const TEntryStart start{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0,
                            (bits & 16) != 0};
    // BakEqual only where both files exist: the start compares nothing else.
    if (start.BakEqual && !(start.TranslatedExists && start.BakExists))
      continue;
    // A translation is kept only when the translated file exists.
    if (!start.TranslatedExists)
      continue;
    for (int mode = 0; mode < 4; ++mode) {
      const bool script = (mode & 1) != 0, build = (mode & 2) != 0;
      // What reading the files at the end finds: the ".bak" unless the
      // start rule deleted it, equal to the translated file as it was.
      TEntryFinish read{start.Compile, script, build, false, false};
      if (start.Compile && !script && !build) {
        read.BakExists = start.BakExists && !DeleteBakAtStart(start);
        read.BakEqual = read.BakExists && start.BakEqual;
      }
      const TEntryFinish kept = FinishOfKeptTranslation(start, script, build);
      const std::string name = "start " + std::to_string(bits) + ", mode " + std::to_string(mode);
      EXPECT_EQ(kept.Compile, read.Compile) << name;
      EXPECT_EQ(kept.BakExists, read.BakExists) << name;
      EXPECT_EQ(kept.BakEqual, read.BakEqual) << name;
      const TCompileDecision a = DecideCompile(kept), b = DecideCompile(read);
      EXPECT_EQ(a.Outcome, b.Outcome) << name;
      EXPECT_EQ(a.Bak, b.Bak) << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// The cases that matter, spelled out: a vouched ".bak" equal to the kept
// translation means no changes; one the start dropped means a compile.
TEST(CompileDecision, AKeptTranslationAgainstItsBak) {
  struct Case {
    std::string Name;
    TEntryStart Start;
    TCompileOutcome Expected;
  };
  const std::vector<Case> cases = {
      {"equal and vouched for", {true, true, true, true, true}, TCompileOutcome::NoChanges},
      {"equal, not vouched for: dropped",
       {true, true, true, true, false},
       TCompileOutcome::Compile},
      {"differs: dropped", {true, true, true, false, true}, TCompileOutcome::Compile},
      {"no .bak", {true, true, false, false, true}, TCompileOutcome::Compile},
      {"not to compile", {false, true, true, false, true}, TCompileOutcome::NotToCompile},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideCompile(FinishOfKeptTranslation(c.Start, false, false)).Outcome, c.Expected)
        << c.Name;
}

} // namespace

namespace {

// A target with a registry: the database's row decides, as a named
// target's record does, whatever the local files say.
TEST(CompileDecision, TheRegistryDecides) {
  using enum TCompileOutcome;
  using enum TRegistryHolds;
  struct Case {
    std::string Name;
    TRegistryEntry Entry;
    TCompileOutcome Outcome;
    std::optional<TCompileReason> Reason;
  };
  // {Compile, ScriptMode, BuildMode, RunOnce, Holds, ReceivedRenamed}
  const std::vector<Case> cases = {
      {"held", {true, false, false, false, Same}, NoChanges, std::nullopt},
      {"another translation", {true, false, false, false, Other}, Compile,
       TCompileReason::TranslationChanged},
      {"none: a database made anew", {true, false, false, false, Missing}, Compile,
       TCompileReason::NeverReceived},
      {"/build", {true, false, true, false, Same}, Compile, TCompileReason::Build},
      {"not to compile", {false, false, false, false, Missing}, NotToCompile, std::nullopt},
      {"/script", {true, true, false, false, Missing}, Nothing, std::nullopt},
      // A run-once source the database holds is never sent again.
      {"run-once held", {true, false, true, true, Same}, AlreadyReceived, std::nullopt},
      {"run-once held otherwise", {true, false, false, true, Other}, AlreadyReceived, std::nullopt},
      {"run-once renamed", {true, false, false, true, Missing, true}, AlreadyReceived,
       std::nullopt},
      {"run-once new", {true, false, false, true, Missing}, Compile,
       TCompileReason::NeverReceived},
  };
  for (const Case& c : cases) {
    const TEntryFinish finish = FinishAgainstRegistry(c.Entry);
    const TCompileDecision decision = DecideCompile(finish);
    EXPECT_EQ(decision.Outcome, c.Outcome) << c.Name;
    if (c.Reason) {
      EXPECT_EQ(ReasonOfTargetCompile(finish), *c.Reason) << c.Name;
    }
  }
}

} // namespace

/*
 * Checks the decision that keeps a run-once source from being sent again: a run and its entries go
 * in, and either a refusal or a list of entries to compare comes out. The entries are built from a
 * few fixed kinds, and the runs are variations of one ordinary run. Each case compares the whole
 * decision, so a refusal must also come with an empty list.
 */
#include "run/RunOnce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr TRunOnceEntry Plain{
    .Once = false, .Compile = true, .Received = false, .Unresolved = false};
constexpr TRunOnceEntry Once{.Once = true, .Compile = true, .Received = false, .Unresolved = false};
constexpr TRunOnceEntry Received{
    .Once = true, .Compile = true, .Received = true, .Unresolved = false};
constexpr TRunOnceEntry Unresolved{
    .Once = true, .Compile = true, .Received = false, .Unresolved = true};
// Received and unresolved are both set, so an empty decision can only come from Compile being
// false: with it true, the entry would be refused.
constexpr TRunOnceEntry NotToCompile{
    .Once = true, .Compile = false, .Received = true, .Unresolved = true};

TEST(RunOnce, RefusesWhatCouldSendARunOnceSourceAgain) {
  const TRunOnceRun run{.StateDamaged = false,
                        .ProjectHasRunOnce = true,
                        .Dry = false,
                        .Script = false,
                        .Mark = false};
  // Each variation changes its own copy of the ordinary run, so no case sees the flags of another.
  auto with = [&](auto change) {
    TRunOnceRun r = run;
    change(r);
    return r;
  };
  const TRunOnceRun damaged = with([](TRunOnceRun& r) { r.StateDamaged = true; });
  const TRunOnceRun damagedDry = with([](TRunOnceRun& r) { r.StateDamaged = r.Dry = true; });
  const TRunOnceRun script = with([](TRunOnceRun& r) { r.Script = true; });
  const TRunOnceRun mark = with([](TRunOnceRun& r) { r.Mark = true; });
  const TRunOnceRun dry = with([](TRunOnceRun& r) { r.Dry = true; });
  struct Case {
    const char* Name;
    TRunOnceRun Run;
    std::vector<TRunOnceEntry> Entries;
    TRunOnceDecision Want;
  };
  // Indexes count from 0 in the entries of the case: the unresolved source after two others is
  // entry 2. A damaged state is reported with entry 0 even where the run-once source is entry 1,
  // so the index names no source there. A marking run passes over the unresolved entry 0 and still
  // compares the received entry 1.
  const std::vector<Case> cases = {
      {"nothing received", run, {Plain, Once}, {}},
      {"received ones are compared", run, {Received, Plain, Received}, {.ToCompare = {0, 2}}},
      {"a damaged state, run-once sources selected or not",
       damaged,
       {Plain},
       {.Refusal = TRunOnceRefusal::StateDamaged, .RefusedEntry = 0, .ToCompare = {}}},
      {"a damaged state without run-once sources",
       with([](TRunOnceRun& r) { r.StateDamaged = true, r.ProjectHasRunOnce = false; }),
       {Plain},
       {}},
      {"a dry run of a damaged state, only with run-once sources selected",
       damagedDry,
       {Plain},
       {}},
      {"a dry run of a damaged state",
       damagedDry,
       {Plain, Once},
       {.Refusal = TRunOnceRefusal::StateDamaged, .RefusedEntry = 0, .ToCompare = {}}},
      {"a project script compiles nothing", script, {Unresolved, Received}, {}},
      {"an unresolved source",
       run,
       {Received, Plain, Unresolved},
       {.Refusal = TRunOnceRefusal::Unresolved, .RefusedEntry = 2, .ToCompare = {}}},
      {"a dry run of an unresolved source",
       dry,
       {Unresolved},
       {.Refusal = TRunOnceRefusal::Unresolved, .RefusedEntry = 0, .ToCompare = {}}},
      {"a marking run resolves it", mark, {Unresolved, Received}, {.ToCompare = {1}}},
      {"a source set to not compile is not asked", run, {NotToCompile}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideRunOnce(c.Run, c.Entries), c.Want) << c.Name;
}

} // namespace

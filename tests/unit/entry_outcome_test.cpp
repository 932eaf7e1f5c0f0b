// What is told of each outcome: the console line, the run report's name
// and the dry run's count, for every outcome there is.
#include "compile/EntryOutcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(EntryOutcome, FactsTable) {
  struct Case {
    TEntryOutcome Outcome;
    const char* ConsoleLine; // nullptr: no line
    std::string ReportName;
    TDryRunCount DryRunCount;
  };
  const std::vector<Case> cases = {
      {TEntryOutcome::NotToCompile, "File is set to not compile", "not_set_to_compile",
       TDryRunCount::NotToCompile},
      {TEntryOutcome::Translated, nullptr, "translated", TDryRunCount::None},
      {TEntryOutcome::NoChanges, "No changes found", "no_changes", TDryRunCount::NoChanges},
      {TEntryOutcome::Compiled, "Processed OK", "compiled", TDryRunCount::None},
      {TEntryOutcome::WouldCompile, "Would be compiled", "would_be_compiled",
       TDryRunCount::WouldCompile},
      {TEntryOutcome::WouldJoin, "Would be joined into the project script", "would_be_joined",
       TDryRunCount::Joined},
      {TEntryOutcome::WouldNotJoin, "File is set to stay out of the project script",
       "would_not_be_joined", TDryRunCount::None},
      {TEntryOutcome::Marked, "Marked as compiled", "marked", TDryRunCount::None},
      {TEntryOutcome::ReceivedOnce, "Received once by this target: not run again", "received_once",
       TDryRunCount::NoChanges},
      {TEntryOutcome::Failed, nullptr, "failed", TDryRunCount::None},
  };
  // Every outcome is listed once: Failed is the last of the enumeration.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(TEntryOutcome::Failed) + 1);
  std::set<std::string> names;
  for (const auto& c : cases) {
    const TOutcomeFacts facts = OutcomeFacts(c.Outcome);
    const int index = static_cast<int>(c.Outcome);
    if (c.ConsoleLine)
      EXPECT_STREQ(facts.ConsoleLine, c.ConsoleLine) << index;
    else
      EXPECT_EQ(facts.ConsoleLine, nullptr) << index;
    EXPECT_EQ(facts.ReportName, c.ReportName) << index;
    EXPECT_EQ(facts.DryRunCount, c.DryRunCount) << index;
    names.insert(facts.ReportName);
  }
  // A report reader tells the outcomes apart by name.
  EXPECT_EQ(names.size(), cases.size());
}

} // namespace

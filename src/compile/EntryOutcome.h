// What became of one source entry, and everything told about it: the
// console line, the run report's name and the dry run's count, in one
// table.
#pragma once

#include "common/KXRMessages.h"

// The one value that tells what became of an entry, for the console line
// and for anything that records the run afterwards.
enum class TEntryOutcome {
  NotToCompile, // set to not compile: "File is set to not compile"
  Translated,   // "/script": translated for the project script, no line
  NoChanges,    // "No changes found"
  Compiled,     // the client ended with exit code 0: "Processed OK"
  WouldCompile, // "/dry": "Would be compiled"
  WouldJoin,    // "/dry /script": the script would join the translation
  WouldNotJoin, // "/dry /script": set to stay out of the script
  Marked,       // "/mark": the ".bak" now vouches for the new translation
  ReceivedOnce, // a run-once source the target received already: not compiled again
  Failed,       // the entry's steps raised
};

// The count of a dry run's closing line an outcome adds to.
enum class TDryRunCount {
  None,
  WouldCompile,
  NoChanges,
  NotToCompile,
  Joined, // "/script": joined into the project script
  Count,  // the number of counts, not a count
};

struct TOutcomeFacts {
  // The line that tells the outcome; none for a translation made for the
  // project script alone, nor for a failure (its message comes last).
  const char* ConsoleLine;
  // The name in the run report ("compiled", "no_changes", ...).
  const char* ReportName;
  TDryRunCount DryRunCount;
};

// The switch has no default, so that an outcome added to the enumeration
// without its facts is flagged by the compiler.
constexpr TOutcomeFacts OutcomeFacts(TEntryOutcome outcome) {
  switch (outcome) {
  case TEntryOutcome::NotToCompile:
    return {FileNotToCompile, "not_set_to_compile", TDryRunCount::NotToCompile};
  case TEntryOutcome::Translated:
    return {nullptr, "translated", TDryRunCount::None};
  case TEntryOutcome::NoChanges:
    return {NoChangesFound, "no_changes", TDryRunCount::NoChanges};
  case TEntryOutcome::Compiled:
    return {ProcessedOk, "compiled", TDryRunCount::None};
  case TEntryOutcome::WouldCompile:
    return {WouldBeCompiled, "would_be_compiled", TDryRunCount::WouldCompile};
  case TEntryOutcome::WouldJoin:
    return {WouldJoinScript, "would_be_joined", TDryRunCount::Joined};
  case TEntryOutcome::WouldNotJoin:
    return {WouldNotJoinScript, "would_not_be_joined", TDryRunCount::None};
  case TEntryOutcome::Marked:
    return {MarkedAsCompiled, "marked", TDryRunCount::None};
  case TEntryOutcome::ReceivedOnce:
    return {ReceivedOnceLine, "received_once", TDryRunCount::NoChanges};
  case TEntryOutcome::Failed:
    break;
  }
  return {nullptr, "failed", TDryRunCount::None};
}

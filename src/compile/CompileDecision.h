// The rules that decide, for one source entry, whether its translation goes
// to the SQL client and what becomes of its ".bak" companion. Pure functions
// of what the driver has found out about the entry's files; the driver
// compares the files and carries the decisions out.
//
// The ".bak" companion vouches for the database: while it exists next to an
// equal translated file, and the run's state says kxr2 made it from a
// compile into the database the client command names now (from this copy
// of the project), the database holds that translation. Every rule below
// keeps it from claiming more than the database received; a missing ".bak"
// means "compile next time".
//
// A named target ("/target:<name>") keeps no ".bak": the state records the
// translation it last received with exit code 0, and the same rules decide
// with that record in the place of the ".bak".
#pragma once

#include "compile/EntryOutcome.h"

// What the driver knows of an entry's files when the entry starts, before
// anything of it is touched.
struct TEntryStart {
  bool Compile;          // the entry is set to compile
  bool TranslatedExists; // the translated file exists
  bool BakExists;        // the ".bak" companion exists
  bool BakEqual;         // both exist and hold the same bytes
  // The state says kxr2 made this ".bak" from a compile into the target the
  // client command names now, in this copy of the project, and the
  // translated file is the one that target received last. Only asked when
  // the ".bak" equals the translated file.
  bool BakVouched = true;
};

// Whether the ".bak" companion is deleted when the entry starts. A ".bak"
// only vouches for the translated file it was kept for: one that differs
// from it, or stands alone, may describe a translation the database never
// received (a failed or interrupted compile, a script run, a translated
// file deleted by hand), so it goes and the entry is compiled next time.
// So does one the state does not vouch for (a clone, a copy, another
// database, a ".bak" written by someone else).
bool DeleteBakAtStart(const TEntryStart& start);

enum class TCompileOutcome {
  NotToCompile,    // the entry is set to not compile
  Nothing,         // script mode: nothing is compiled, nothing reported
  AlreadyReceived, // a run-once source the target received already
  NoChanges,       // the translation equals its ".bak"
  Compile,         // the translation goes to the client
};

// What the driver knows once the entry's new translation is written.
struct TEntryFinish {
  bool Compile;    // the entry is set to compile
  bool ScriptMode; // "/script"
  bool BuildMode;  // "/build"
  bool BakExists;  // the ".bak" companion exists (named target: a received translation is recorded)
  bool BakEqual;   // the new translation equals the ".bak" (the received one)
  // A run-once source that the target received with exit code 0: it never
  // goes to the client again, "/build" or not.
  bool RunOnceReceived = false;
};

enum class TBakAction {
  Keep, // the ".bak" stays as it is
  // The ".bak" is deleted just before the client starts and written anew
  // from the ".tmp" companion only after the client ended with exit code 0,
  // so that a failed or killed compile leaves none behind.
  DeleteThenRenewAfterSuccess,
};

struct TCompileDecision {
  TCompileOutcome Outcome;
  TBakAction Bak;
};

TCompileDecision DecideCompile(const TEntryFinish& finish);

// An entry set to run always ("always"): beyond its own rule (own), it goes
// to the client, in its place, whenever the run compiles any other source
// (othersCompile: a source before it in this run went to the client, or one
// after it will by its own rule). Only "no changes" gives way: an entry set
// to not compile, a run-once source, "/script" and an entry compiled
// anyway stay as they are.
TCompileDecision DecideAlways(TCompileDecision own, bool always, bool othersCompile);

// Whether an outcome counts as a source that went to the client in a run
// that compiles something: compiled, marked as compiled ("/mark"), or that
// would be compiled ("/dry").
bool OutcomeCompiles(TEntryOutcome outcome);

// What the decision at the end of an entry whose translation on disk was
// kept reads, without reading any file again: the translated file is the
// one the entry started with, so the ".bak" stands to it as the start found
// it, unless the start rule deleted it. As the end of any other entry, the
// ".bak" is looked at only for an entry set to compile, outside "/script"
// and "/build".
TEntryFinish FinishOfKeptTranslation(const TEntryStart& start, bool scriptMode, bool buildMode);

// Why a translation goes (or would go) to the client.
enum class TCompileReason {
  TranslationChanged, // it differs from the ".bak" (from what the target received)
  NoBak,              // no ".bak" stood beside it
  BakDroppedAtStart,  // the ".bak" did not match the translated file as the entry started
  NotVouched,         // the ".bak" was not made by a compile into this target from this copy
  Build,              // "/build"
  // The state records no delivery of the source to the named target from
  // this working copy; the database itself may hold it (a clone, a failed
  // compile after an earlier one, another tool).
  NeverReceived,
  Always, // set to run always, and the run compiles other sources
  // A target with a registry: the database's registry has no row of the
  // source, whichever copy compiled into it.
  NotInRegistry,
};

// The reason for a compile of the default target's entry, from the facts at
// its start and at its end (the ".bak" as the start rule left it).
TCompileReason ReasonOfCompile(const TEntryStart& start, const TEntryFinish& finish);
// The reason for a compile into a named target.
TCompileReason ReasonOfTargetCompile(const TEntryFinish& finish);

struct TCompileReasonFacts {
  const char* ReportName; // in the run report ("translation_changed", ...)
  const char* Text;       // in a dry run's line
};
// The switch has no default, so that a reason added without its facts is
// flagged by the compiler.
constexpr TCompileReasonFacts CompileReasonFacts(TCompileReason reason) {
  switch (reason) {
  case TCompileReason::TranslationChanged:
    return {"translation_changed", "the translation changed"};
  case TCompileReason::NoBak:
    return {"no_bak", "no .bak"};
  case TCompileReason::BakDroppedAtStart:
    return {"bak_dropped_at_start", "the .bak did not match the translated file"};
  case TCompileReason::NotVouched:
    return {"not_vouched", "the .bak does not vouch for this target and copy"};
  case TCompileReason::Build:
    return {"build", "/build"};
  case TCompileReason::Always:
    return {"always", "set to run always, and this run compiles other sources"};
  case TCompileReason::NotInRegistry:
    return {"not_in_registry", "the database's registry holds no row of it"};
  case TCompileReason::NeverReceived:
    break;
  }
  // The report's name stays what scripts already match on.
  return {"never_received", "not recorded as received by this target from this working copy"};
}

// What the same run would decide, found out without touching the entry (a
// dry run): the start rule is applied to the files as they are, and a
// ".bak" it would drop counts as missing when the new translation is
// judged. start tells how the files stand now; finish.BakExists and
// finish.BakEqual describe the ".bak" as it is now, compared with the new
// translation.
TCompileDecision DecideWithoutTouching(const TEntryStart& start, const TEntryFinish& finish);

// The switches that turn a decision into an outcome, and the entry's
// "script" flag.
struct TOutcomeMode {
  bool Dry;        // "/dry"
  bool Mark;       // "/mark"
  bool ScriptMode; // "/script"
  bool InScript;   // the entry is set to go into the project script
};

// What a run does with an entry, given the decision: a dry run only tells,
// a marking run records instead of compiling, and a dry run with "/script"
// tells whether the script would join the translation.
TEntryOutcome PlannedOutcome(TCompileOutcome decision, const TOutcomeMode& mode);

// A target with a registry: the database's own record of what it received
// decides, whatever the local ".bak" and state say, so that every clone and
// machine that compiles into it decides alike.
enum class TRegistryHolds {
  Missing, // no row of the source
  Same,    // a row with the translation's digest and size
  Other,   // a row with another translation
};

struct TRegistryEntry {
  bool Compile;    // the entry is set to compile
  bool ScriptMode; // "/script"
  bool BuildMode;  // "/build"
  bool RunOnce;    // a run-once source
  TRegistryHolds Holds;
  // A run-once source the database received under another name, which the
  // project no longer lists: a renamed file, not run again.
  bool ReceivedRenamed = false;
};

// The facts the decision reads for such an entry: the registry's row
// stands in for the ".bak", as the state's record does for a named target.
// DecideCompile and ReasonOfTargetCompile then decide.
TEntryFinish FinishAgainstRegistry(const TRegistryEntry& entry);

// What a run did with each entry it processed, as plain data: collected by
// the build driver while it works and read by the run report once the run
// has ended, also after a failure or an interruption.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compile/CompileDecision.h"
#include "compile/RunOnceReview.h"
#include "records/ReuseRule.h"
#include "process/ChildRunner.h"
#include "util/SyncLines.h"

struct TEntryRecord {
  std::string Source;     // full path
  std::string Translated; // full path of the translated file
  // Failed until the turn has ended well: an entry whose turn raised keeps
  // it.
  TEntryOutcome Outcome = TEntryOutcome::Failed;
  // Whether the translation on disk was kept without starting m4, or why
  // not; none when the entry never got as far as its translation.
  std::optional<TReuse> Reuse;
  // Why the translation went (or would go) to the client; none when it did
  // not.
  std::optional<TCompileReason> CompileReason;
  std::optional<TChildRecord> M4;
  std::optional<TChildRecord> Client;
  // After a failed compile: the line of the translated file the client's
  // error named, and where that line comes from in the source and the
  // files it includes; none when the client named no line or its origin
  // could not be found.
  std::optional<int> ClientErrorLine;
  std::optional<TLineOrigin> ErrorOrigin;
  // With a registry: what the target's database held of the source when the
  // run read it, and its row (when, by whom, on which host) when it had one.
  std::optional<TRegistryStatus> RegistryStatus;
  std::optional<TRegistryRow> RegistryRow;
};

// The entries in the order they were processed; an entry the run never
// reached is not listed.
struct TRunRecord {
  std::vector<TEntryRecord> Entries;
};

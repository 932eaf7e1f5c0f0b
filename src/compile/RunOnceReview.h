// What a target's registry says of the project's run-once sources as a
// whole, before anything is touched: which changed since the database
// received them, which new ones are listed before ones it received (they
// would run out of the order the others ran in), which received ones the
// project no longer lists, and which new names hold a translation the
// database received under another name (a renamed file, not run again).
// A pure function of the listed sources and the rows.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compile/Registry.h"

struct TListedRunOnce {
  std::string Source; // as the registry names it
  // The digest of its translation, when the run made it (32 hex digits).
  std::optional<std::string> Digest;
  std::uint64_t Size = 0;
};

struct TRunOnceReview {
  // Listed, received, with another translation now; every one of them.
  std::vector<std::string> Changed{};
  // A new source and the first received one listed after it.
  std::vector<std::pair<std::string, std::string>> OutOfOrder{};
  // Received as run-once, listed no more (and no rename explains it).
  std::vector<std::string> Unlisted{};
  // A listed source and the name the database received its translation as.
  std::vector<std::pair<std::string, std::string>> Renamed{};
};

// listed: the project's run-once sources set to compile, in project order.
// accepted: sources whose new translation the run records without running
// them ("/mark" with "/only"), which count as unchanged.
TRunOnceReview ReviewRunOnce(const std::vector<TListedRunOnce>& listed,
                             const std::vector<TRegistryRow>& rows,
                             const std::set<std::string>& accepted);

// The refusal of a run the review forbids, or empty: every changed
// run-once source (with the way to accept a new translation), then a new
// one listed before a received one, unless the project allows that.
// label: the target; projectFile: the project file's full path.
std::string RunOnceRefusal(const TRunOnceReview& review, bool allowOutOfOrder,
                           const std::string& label, const std::string& projectFile);
// The lines a run prints of what it does not refuse: received run-once
// sources the project no longer lists, and renamed ones.
std::vector<std::string> RunOnceNotices(const TRunOnceReview& review, const std::string& label);

// What the target's database holds of each source, for "/status": one line
// per listed source, then one per row of a source the project no longer
// lists.
struct TListedSource {
  std::string Source;
  std::optional<std::string> Digest; // of its translation now
  std::uint64_t Size = 0;
  bool RunOnce = false;
};
// What the database holds of one listed source (row: its row, or nullptr).
enum class TRegistryStatus {
  UpToDate,      // a row with the translation's digest and size
  Changed,       // a row with another translation
  NeverReceived, // no row
  ReceivedOnce,  // a run-once source with a row (of its translation, or none made)
};
TRegistryStatus RegistryStatusOf(const TListedSource& entry, const TRegistryRow* row);
// The status's name in the run report ("up_to_date", ...).
const char* RegistryStatusReportName(TRegistryStatus status);
std::vector<std::string> RegistryStatusLines(const std::vector<TListedSource>& listed,
                                             const std::vector<TRegistryRow>& rows);

/*
 * Compares the sources a project lists with the rows its database holds, by name first and then by
 * digest and size. ReviewRunOnce sorts the run-once sources into the lists of TRunOnceReview;
 * RunOnceRefusal turns the forbidding ones into one message and RunOnceNotices the others into
 * lines. The status functions follow a separate path and classify each source alone, without
 * looking for renames or order. Nothing here changes its input or keeps state between calls.
 */
#include "compile/RunOnceReview.h"

#include <map>

#include "common/KXRMessages.h"
#include "util/Console.h"
#include "util/Format.h"

TRunOnceReview ReviewRunOnce(const std::vector<TListedRunOnce>& listed,
                             const std::vector<TRegistryRow>& rows,
                             const std::set<std::string>& accepted) {
  TRunOnceReview review;
  // The pointers lead into rows, which must stay unchanged while the map is used. Of two rows with
  // one name, emplace keeps the first.
  std::map<std::string, const TRegistryRow*> bySource;
  for (const TRegistryRow& row : rows)
    bySource.emplace(row.Source, &row);
  std::set<std::string> listedNames;
  for (const TListedRunOnce& entry : listed)
    listedNames.insert(entry.Source);

  // Received run-once rows of sources the project no longer lists, which a
  // new name may have taken over.
  std::set<std::string> unlisted;
  for (const TRegistryRow& row : rows)
    if (row.RunOnce && !listedNames.count(row.Source))
      unlisted.insert(row.Source);

  // Whether each listed source is new to the database (not received under
  // its name, nor under a name it was renamed from).
  std::vector<bool> isNew(listed.size(), false);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const TListedRunOnce& entry = listed[i];
    const auto found = bySource.find(entry.Source);
    if (found != bySource.end()) {
      const TRegistryRow& row = *found->second;
      // Without a digest there is nothing to compare, so the source counts as received and
      // unchanged.
      if (entry.Digest && !accepted.count(entry.Source) &&
          (*entry.Digest != row.Digest || entry.Size != row.Size))
        review.Changed.push_back(entry.Source);
      continue;
    }
    // A translation the database received under a name the project no
    // longer lists: the same change, renamed.
    bool renamed = false;
    // An old name explains one new source only: if two listed sources hold its translation, the
    // first takes the name and the second stays new.
    if (entry.Digest)
      for (const std::string& old : unlisted) {
        const TRegistryRow& row = *bySource.at(old);
        if (row.Digest == *entry.Digest && row.Size == entry.Size) {
          review.Renamed.emplace_back(entry.Source, old);
          // old refers into the set, so it is copied into Renamed before the erase, and the loop
          // must end right after it.
          unlisted.erase(old);
          renamed = true;
          break;
        }
      }
    isNew[i] = !renamed;
  }
  // Walking rows rather than the set reports the names in row order.
  for (const TRegistryRow& row : rows)
    if (unlisted.count(row.Source))
      review.Unlisted.push_back(row.Source);

  // A new source listed before a received one: the database got the later
  // change without this one before it.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!isNew[i])
      continue;
    // With a, b, c and d listed and only c received, this yields (a, c) and (b, c); d is new but
    // has nothing received after it.
    for (std::size_t j = i + 1; j < listed.size(); ++j)
      if (bySource.count(listed[j].Source)) {
        review.OutOfOrder.emplace_back(listed[i].Source, listed[j].Source);
        break;
      }
  }
  return review;
}

std::string RunOnceRefusal(const TRunOnceReview& review, bool allowOutOfOrder,
                           const std::string& label, const std::string& projectFile) {
  // Every changed source is named at once, so that one run tells the user
  // all there is to undo.
  if (!review.Changed.empty()) {
    std::string list;
    for (const std::string& source : review.Changed)
      list += LineBreak() + "  " + source;
    return Format(RunOnceChangedInRegistry, {label, list});
  }
  // Only the first pair is named, and allowOutOfOrder lifts this check but not the one for changed
  // sources.
  if (!review.OutOfOrder.empty() && !allowOutOfOrder)
    return Format(RunOnceOutOfOrder, {review.OutOfOrder[0].first, label,
                                      review.OutOfOrder[0].second, projectFile});
  return {};
}

std::vector<std::string> RunOnceNotices(const TRunOnceReview& review, const std::string& label) {
  std::vector<std::string> lines;
  for (const std::string& source : review.Unlisted)
    lines.push_back(Format(RunOnceNoLongerListed, {source, label}));
  for (const auto& [source, old] : review.Renamed)
    lines.push_back(Format(RunOnceRenamed, {source, label, old}));
  return lines;
}

TRegistryStatus RegistryStatusOf(const TListedSource& entry, const TRegistryRow* row) {
  if (!row)
    return TRegistryStatus::NeverReceived;
  // A missing digest makes same false: a run-once source with a row is then still ReceivedOnce,
  // while an ordinary one is Changed. A run-once source whose digest differs is Changed too.
  const bool same = entry.Digest && *entry.Digest == row->Digest && entry.Size == row->Size;
  if (entry.RunOnce && (!entry.Digest || same))
    return TRegistryStatus::ReceivedOnce;
  return same ? TRegistryStatus::UpToDate : TRegistryStatus::Changed;
}

const char* RegistryStatusReportName(TRegistryStatus status) {
  switch (status) {
  case TRegistryStatus::UpToDate:
    return "up_to_date";
  case TRegistryStatus::Changed:
    return "changed";
  // Shares the return after the switch, which gives the function a value on every path.
  case TRegistryStatus::NeverReceived:
    break;
  case TRegistryStatus::ReceivedOnce:
    return "received_once";
  }
  return "never_received";
}

std::vector<std::string> RegistryStatusLines(const std::vector<TListedSource>& listed,
                                             const std::vector<TRegistryRow>& rows) {
  std::map<std::string, const TRegistryRow*> bySource;
  for (const TRegistryRow& row : rows)
    bySource.emplace(row.Source, &row);
  std::vector<std::string> lines;
  std::set<std::string> named;
  for (const TListedSource& entry : listed) {
    named.insert(entry.Source);
    const auto found = bySource.find(entry.Source);
    if (found == bySource.end()) {
      lines.push_back(Format(StatusNeverReceived, {entry.Source}));
      continue;
    }
    const TRegistryRow& row = *found->second;
    switch (RegistryStatusOf(entry, &row)) {
    case TRegistryStatus::ReceivedOnce:
      lines.push_back(Format(StatusReceivedOnce,
                             {entry.Source, row.ReceivedAt, row.ReceivedBy, row.ReceivedOn}));
      break;
    case TRegistryStatus::UpToDate:
      lines.push_back(Format(StatusUpToDate, {entry.Source}));
      break;
    case TRegistryStatus::Changed:
    // Cannot occur here, since sources without a row were handled above.
    case TRegistryStatus::NeverReceived:
      lines.push_back(Format(StatusChanged, {entry.Source}));
      break;
    }
  }
  // Unlike the review's Unlisted, this takes rows of both kinds, run-once or not.
  for (const TRegistryRow& row : rows)
    if (!named.count(row.Source))
      lines.push_back(
          Format(StatusNotListed, {row.Source, row.ReceivedAt, row.ReceivedBy, row.ReceivedOn}));
  return lines;
}

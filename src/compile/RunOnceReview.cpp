#include "compile/RunOnceReview.h"

#include <map>

TRunOnceReview ReviewRunOnce(const std::vector<TListedRunOnce>& listed,
                             const std::vector<TRegistryRow>& rows,
                             const std::set<std::string>& accepted) {
  TRunOnceReview review;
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
      if (entry.Digest && !accepted.count(entry.Source) &&
          (*entry.Digest != row.Digest || entry.Size != row.Size))
        review.Changed.push_back(entry.Source);
      continue;
    }
    // A translation the database received under a name the project no
    // longer lists: the same change, renamed.
    bool renamed = false;
    if (entry.Digest)
      for (const std::string& old : unlisted) {
        const TRegistryRow& row = *bySource.at(old);
        if (row.Digest == *entry.Digest && row.Size == entry.Size) {
          review.Renamed.emplace_back(entry.Source, old);
          unlisted.erase(old);
          renamed = true;
          break;
        }
      }
    isNew[i] = !renamed;
  }
  for (const TRegistryRow& row : rows)
    if (unlisted.count(row.Source))
      review.Unlisted.push_back(row.Source);

  // A new source listed before a received one: the database got the later
  // change without this one before it.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!isNew[i])
      continue;
    for (std::size_t j = i + 1; j < listed.size(); ++j)
      if (bySource.count(listed[j].Source)) {
        review.OutOfOrder.emplace_back(listed[i].Source, listed[j].Source);
        break;
      }
  }
  return review;
}

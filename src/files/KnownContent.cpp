#include "files/KnownContent.h"

#include <algorithm>

TDependencyCheck CheckDependency(const TDependency& recorded, const TFileFacts& now) {
  const TFileFacts& was = recorded.Facts;
  switch (was.Kind) {
  case TFileKind::Missing:
  case TFileKind::Directory:
    return now.Kind == was.Kind ? TDependencyCheck::Unchanged : TDependencyCheck::Changed;
  case TFileKind::Regular:
    break;
  default:
    return TDependencyCheck::Changed;
  }
  if (now.Kind != TFileKind::Regular || now.Size != was.Size)
    return TDependencyCheck::Changed;
  if (!recorded.Racy && now == was)
    return TDependencyCheck::Unchanged;
  return TDependencyCheck::CompareContent;
}

std::optional<TKnownContent> ContentVouchedByFacts(const TDependency& recorded,
                                                   const TFileFacts& now) {
  if (recorded.Facts.Kind != TFileKind::Regular ||
      CheckDependency(recorded, now) != TDependencyCheck::Unchanged)
    return std::nullopt;
  return TKnownContent{recorded.Hash, recorded.Facts.Size};
}

TSameContent SameKnownContent(const std::optional<TKnownContent>& a,
                              const std::optional<TKnownContent>& b) {
  if (!a || !b)
    return TSameContent::Unknown;
  return *a == *b ? TSameContent::Same : TSameContent::Different;
}

bool ChangedDuringRun(const TFileFacts& facts, std::int64_t t0) {
  return std::max(facts.ModifiedNs, facts.ChangedNs) >= t0;
}

bool ChangedShortlyBefore(const TFileFacts& facts, std::int64_t t0) {
  return std::max(facts.ModifiedNs, facts.ChangedNs) >= t0 - RacyWindowNs;
}

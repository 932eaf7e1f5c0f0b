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

std::optional<TKnownContent> ReadKnownContent(const std::string& path, TDisk& disk) {
  TKnownContent content;
  if (!disk.HashFileContent(path, content.Hash, content.Size))
    return std::nullopt;
  return content;
}

TKnownContent ContentOfFileNow(const std::string& path, TDisk& disk) {
  return ReadKnownContent(path, disk).value_or(TKnownContent{});
}

std::optional<TContentHash> DigestOfFileOfSize(const std::string& path, std::uint64_t size,
                                               TDisk& disk) {
  const std::optional<TKnownContent> content = ReadKnownContent(path, disk);
  if (!content || content->Size != size)
    return std::nullopt;
  return content->Hash;
}

TFactsVouch VouchOfTheVeryFile(const TDependency& recorded, const TFileFacts& now) {
  const TFileFacts& was = recorded.Facts;
  if (was.Kind != TFileKind::Regular || now.Kind != TFileKind::Regular || now.Size != was.Size ||
      now.Volume != was.Volume || now.Index != was.Index)
    return TFactsVouch::NotTheFile;
  if (!recorded.Racy && now.ModifiedNs == was.ModifiedNs && now.ChangedNs == was.ChangedNs)
    return TFactsVouch::Vouched;
  return TFactsVouch::ReadContent;
}

bool RefreshAgedFacts(TDependency& recorded, const std::string& path, const TFileFacts& before,
                      std::int64_t clockNow, TDisk& disk) {
  const TFileFacts after = disk.FileFactsOf(path);
  if (clockNow == 0 || !(after == before) || ChangedShortlyBefore(after, clockNow))
    return false;
  recorded.Facts = after;
  recorded.Racy = false;
  return true;
}

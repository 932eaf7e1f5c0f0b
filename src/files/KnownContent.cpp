#include "files/KnownContent.h"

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

namespace {

// How far the file clock may have cut a time down. A file system that keeps
// whole seconds (FAT two) shows every time as a multiple of its step, and
// the moment of the change may lie up to a step later than the time shown:
// a change within the second a run started shows a time before its start.
// The stamp that reads the start may lie on a finer clock (the project
// directory on one disk, the include directories on another), so the step
// is told by the time itself: the coarsest step it is a multiple of, two
// seconds, one, or a power of ten below that. A time to the nanosecond
// cuts nothing; one that falls on a round step by chance only widens the
// window a little.
std::int64_t StepOf(std::int64_t time) {
  constexpr std::int64_t second = 1'000'000'000;
  if (time % (2 * second) == 0)
    return 2 * second;
  std::int64_t step = second;
  while (step > 1 && time % step != 0)
    step /= 10;
  return step;
}

// Whether the moment a file time stands for may be at or after since.
bool MayBeAtOrAfter(std::int64_t time, std::int64_t since) {
  return time >= since || since - time < StepOf(time);
}

} // namespace

bool ChangedDuringRun(const TFileFacts& facts, std::int64_t t0) {
  return MayBeAtOrAfter(facts.ModifiedNs, t0) || MayBeAtOrAfter(facts.ChangedNs, t0);
}

bool ChangedShortlyBefore(const TFileFacts& facts, std::int64_t t0) {
  return MayBeAtOrAfter(facts.ModifiedNs, t0 - RacyWindowNs) ||
         MayBeAtOrAfter(facts.ChangedNs, t0 - RacyWindowNs);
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

/*
 * Gathers the directories the entries' translated files go to, reduces them to distinct identities
 * in a fixed order, and locks them one by one. Names are filtered first, which saves looks at the
 * disk; identities then decide, since two names can lead to one directory. The locks last as long
 * as the TRunLocks object.
 */
#include "run/RunLocks.h"

#include <algorithm>
#include <set>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "util/Format.h"
#include "util/Paths.h"

std::vector<TWrittenDirectory> DirectoriesToLock(std::vector<TWrittenDirectory> written,
                                                 std::uint64_t projectVolume,
                                                 std::uint64_t projectIndex) {
  std::stable_sort(written.begin(), written.end(),
                   [](const TWrittenDirectory& a, const TWrittenDirectory& b) {
                     return a.Volume != b.Volume ? a.Volume < b.Volume : a.Index < b.Index;
                   });
  std::vector<TWrittenDirectory> locks;
  for (TWrittenDirectory& dir : written) {
    if (dir.Volume == projectVolume && dir.Index == projectIndex)
      continue;
    // Sorting made equal identities neighbours, so the last one kept is enough to compare with:
    // indexes 7, 5, 7 on one volume become 5, 7, 7 and leave 5, 7. The stable sort keeps the path
    // listed first.
    if (!locks.empty() && locks.back().Volume == dir.Volume && locks.back().Index == dir.Index)
      continue;
    locks.push_back(std::move(dir));
  }
  return locks;
}

TRunLocks::TRunLocks(const std::vector<TEntryPaths>& entries, const std::string& baseDir,
                     TFileLooks& looks) {
  const TFileLook project = looks.Look(baseDir);
  // Each directory's name is looked at once, however many entries it holds.
  std::set<std::string, std::less<>> seen;
  std::vector<TWrittenDirectory> written;
  for (const TEntryPaths& paths : entries) {
    // The companions are named after the translated file: one directory.
    std::string dir = ExtractFilePath(paths.Translated);
    if (dir.empty() || SameFileName(dir, baseDir) || !seen.insert(dir).second)
      continue;
    const TFileLook look = looks.Look(dir);
    if (look.Facts.Kind != TFileKind::Directory || !look.HasIdentity)
      continue;
    written.push_back({std::move(dir), look.Volume, look.Index});
  }
  if (written.empty())
    return;
  for (TWrittenDirectory& dir : DirectoriesToLock(std::move(written), project.Volume,
                                                   project.HasIdentity ? project.Index : 0)) {
    auto lock = std::make_unique<TDirectoryLock>(dir.Path);
    // Throwing from the constructor skips ~TRunLocks, but locks_ is already built and is
    // destroyed, along with the locks taken so far.
    if (!lock->Held())
      throw EKXRException(Format(WrittenDirectoryInUse, {dir.Path, baseDir}));
    locks_.push_back(std::move(lock));
  }
}

#include "util/FileLooks.h"

#include "util/FileChanges.h"

TFileLook TFileLooks::Look(const std::string& name) {
  // A child may write any file at any moment until it has ended: nothing
  // looked at meanwhile is remembered, and nothing from before is used.
  if (ChildrenRunning()) {
    looks_.clear();
    ++taken_;
    return disk_.LookAtFile(name);
  }
  const std::uint64_t changes = FileChangeCount();
  if (changes != changes_) {
    // A write into an existing file changes only that file, under any of
    // its names; a new directory changes its parent and may be where a
    // missing name leads now, so the looks at directories and at names
    // that were not there go; anything else may have changed any look.
    const bool known = KnownChangesSince(changes_, [&](const TFileChange& change) {
      std::erase_if(looks_, [&](const auto& remembered) {
        const TFileLook& look = remembered.second;
        if (change.Kind == TFileChangeKind::OneFileWritten)
          return look.HasIdentity && look.Volume == change.Volume && look.Index == change.Index;
        return look.Facts.Kind != TFileKind::Regular && look.Facts.Kind != TFileKind::Other;
      });
    });
    if (!known)
      looks_.clear();
    changes_ = changes;
  }
  auto known = looks_.find(name);
  if (known != looks_.end())
    return known->second;
  ++taken_;
  const TFileLook look = disk_.LookAtFile(name);
  // Taken while the count stood still: a change noted meanwhile (another
  // thread's child ending) leaves it unremembered.
  if (FileChangeCount() == changes_ && !ChildrenRunning())
    looks_.emplace(name, look);
  return look;
}

TFileIdentity TFileLooks::Identity(const std::string& fullPath, TResolvedDirs& resolvedDirs) {
  const TFileLook look = Look(fullPath);
  if (!look.HasIdentity)
    return MissingFileIdentity(fullPath, resolvedDirs);
  TFileIdentity identity;
  identity.Exists = true;
  identity.Volume = look.Volume;
  identity.Index = look.Index;
  return identity;
}

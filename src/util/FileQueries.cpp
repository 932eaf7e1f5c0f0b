#include "util/FileQueries.h"

#include "util/Paths.h"

bool SameIdentity(const TFileIdentity& a, const TFileIdentity& b) {
  if (a.Exists || b.Exists)
    return a.Exists && b.Exists && a.Volume == b.Volume && a.Index == b.Index;
  return SameFileName(a.Path, b.Path);
}

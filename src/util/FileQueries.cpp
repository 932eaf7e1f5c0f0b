/*
 * Compares files by volume and number when they exist, and by path when they do not.
 * FileIdentityOf asks the system first and falls back to MissingFileIdentity, whose map spares
 * callers with many missing files from resolving one directory twice. SameIdentity then compares
 * the results.
 */
#include "util/FileQueries.h"

#include "util/Errors.h"
#include "util/FileQueriesPlatform.h"
#include "util/FileStream.h"
#include "util/Paths.h"

std::string FileHead(const std::string& name, std::size_t count) {
  std::string head(count, '\0');
  std::size_t got = 0;
  try {
    TFileStream in = TFileStream::OpenRead(name);
    // A read may return fewer bytes than asked, so reading goes on until count is reached or a
    // read returns 0.
    for (std::size_t n; got < count && (n = in.ReadSome(head.data() + got, count - got)) > 0;)
      got += n;
  } catch (const Exception&) {
    // Bytes read before a failure are dropped too.
    return {};
  }
  head.resize(got);
  return head;
}

TFileIdentity MissingFileIdentity(const std::string& fullPath, TResolvedDirs& resolvedDirs) {
  TFileIdentity identity;
  const std::size_t nameAt = ExtractFilePathLength(fullPath);
  if (nameAt == 0) {
    identity.Path = fullPath;
    return identity;
  }
  const std::string_view dir(fullPath.data(), nameAt);
  auto known = resolvedDirs.find(dir);
  if (known == resolvedDirs.end()) {
    std::string path(dir);
    std::string resolved = ResolvedDir(path);
    known = resolvedDirs.emplace(std::move(path), std::move(resolved)).first;
  }
  // An empty result is remembered as well, so an unresolvable directory is asked about once per
  // map.
  if (known->second.empty()) {
    identity.Path = fullPath;
  } else {
    identity.Path.reserve(known->second.size() + fullPath.size() - nameAt);
    identity.Path = known->second;
    // With "/a/link/" resolved to "/b/real/", "/a/link/x" becomes "/b/real/x".
    identity.Path.append(fullPath, nameAt);
  }
  return identity;
}

TFileIdentity FileIdentityOf(const std::string& fullPath) {
  TFileIdentity identity;
  if (ExistingFileIdentity(fullPath, identity)) {
    identity.Exists = true;
    return identity;
  }
  TResolvedDirs resolvedDirs;
  return MissingFileIdentity(fullPath, resolvedDirs);
}

bool SameIdentity(const TFileIdentity& a, const TFileIdentity& b) {
  // An existing file never equals a missing one.
  if (a.Exists || b.Exists)
    return a.Exists && b.Exists && a.Volume == b.Volume && a.Index == b.Index;
  return SameFileName(a.Path, b.Path);
}

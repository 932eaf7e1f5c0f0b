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
    for (std::size_t n; got < count && (n = in.ReadSome(head.data() + got, count - got)) > 0;)
      got += n;
  } catch (const Exception&) {
    return {};
  }
  head.resize(got);
  return head;
}

TFileIdentity FileIdentityOf(const std::string& fullPath,
                             std::map<std::string, std::string>& resolvedDirs) {
  TFileIdentity identity;
  if (ExistingFileIdentity(fullPath, identity)) {
    identity.Exists = true;
    return identity;
  }
  return MissingFileIdentity(fullPath, resolvedDirs);
}

TFileIdentity MissingFileIdentity(const std::string& fullPath,
                                  std::map<std::string, std::string>& resolvedDirs) {
  TFileIdentity identity;
  identity.Path = fullPath;
  const std::string dir = ExtractFilePath(fullPath);
  if (dir.empty())
    return identity;
  auto known = resolvedDirs.find(dir);
  if (known == resolvedDirs.end())
    known = resolvedDirs.emplace(dir, ResolvedDir(dir)).first;
  if (!known->second.empty())
    identity.Path = known->second + ExtractFileName(fullPath);
  return identity;
}

TFileIdentity FileIdentityOf(const std::string& fullPath) {
  std::map<std::string, std::string> resolvedDirs;
  return FileIdentityOf(fullPath, resolvedDirs);
}

bool SameIdentity(const TFileIdentity& a, const TFileIdentity& b) {
  if (a.Exists || b.Exists)
    return a.Exists && b.Exists && a.Volume == b.Volume && a.Index == b.Index;
  return SameFileName(a.Path, b.Path);
}

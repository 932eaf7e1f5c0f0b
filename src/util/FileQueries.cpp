#include "util/FileQueries.h"

#include "util/Errors.h"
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

bool SameIdentity(const TFileIdentity& a, const TFileIdentity& b) {
  if (a.Exists || b.Exists)
    return a.Exists && b.Exists && a.Volume == b.Volume && a.Index == b.Index;
  return SameFileName(a.Path, b.Path);
}

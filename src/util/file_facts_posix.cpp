// POSIX file facts: stat, a link followed.
#include <sys/stat.h>

#include <cerrno>

#include "util/FileFacts.h"

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

TFileFacts FileFactsOf(const std::string& name) {
  TFileFacts facts;
  struct stat st;
  if (name.empty() || stat(name.c_str(), &st) != 0) {
    facts.Kind = !name.empty() && (errno == ENOENT || errno == ENOTDIR) ? TFileKind::Missing
                                                                        : TFileKind::Unknown;
    return facts;
  }
  facts.Kind = S_ISREG(st.st_mode)   ? TFileKind::Regular
               : S_ISDIR(st.st_mode) ? TFileKind::Directory
                                     : TFileKind::Other;
  facts.Size = static_cast<std::uint64_t>(st.st_size);
  facts.ModifiedNs = Nanoseconds(st.st_mtim);
  facts.ChangedNs = Nanoseconds(st.st_ctim);
  facts.Volume = static_cast<std::uint64_t>(st.st_dev);
  facts.Index = static_cast<std::uint64_t>(st.st_ino);
  return facts;
}

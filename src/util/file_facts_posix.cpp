// POSIX file facts: stat, a link followed.
#include <sys/stat.h>

#include <cerrno>

#include "util/FileFacts.h"

namespace {

// Seconds scaled up plus the remainder: 2 s and 5 ns give 2000000005.
std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The kind a failed stat leaves a name.
TFileKind KindOfFailure(const std::string& name) {
  // Reads errno, so nothing may come between the failed stat and this call. An empty name skips
  // stat and leaves errno stale, so it is tested first and gives Unknown. ENOTDIR means that a
  // parent in the path is no directory, so the name cannot exist.
  return !name.empty() && (errno == ENOENT || errno == ENOTDIR) ? TFileKind::Missing
                                                                : TFileKind::Unknown;
}

TFileFacts FactsOf(const struct stat& st) {
  TFileFacts facts;
  facts.Kind = S_ISREG(st.st_mode)   ? TFileKind::Regular
               : S_ISDIR(st.st_mode) ? TFileKind::Directory
                                     : TFileKind::Other;
  facts.Size = static_cast<std::uint64_t>(st.st_size);
  facts.ModifiedNs = Nanoseconds(st.st_mtim);
  // Unlike the modification time, this one also moves when only the mode, owner or link count
  // changes.
  facts.ChangedNs = Nanoseconds(st.st_ctim);
  facts.Volume = static_cast<std::uint64_t>(st.st_dev);
  facts.Index = static_cast<std::uint64_t>(st.st_ino);
  return facts;
}

} // namespace

// As stat follows links, a link whose target is gone comes out as Missing.
TFileFacts FileFactsOf(const std::string& name) {
  struct stat st;
  if (name.empty() || stat(name.c_str(), &st) != 0) {
    TFileFacts facts;
    facts.Kind = KindOfFailure(name);
    return facts;
  }
  return FactsOf(st);
}

TFileLook LookAtFile(const std::string& name) {
  // The answers of file_queries_posix.cpp, from the same stat.
  TFileLook look;
  struct stat st;
  if (name.empty() || stat(name.c_str(), &st) != 0) {
    look.Facts.Kind = KindOfFailure(name);
    return look;
  }
  const bool regular = S_ISREG(st.st_mode), directory = S_ISDIR(st.st_mode);
  look.Facts = FactsOf(st);
  look.Exists = !directory;
  look.Special = !regular && !directory;
  look.NonRegular = !regular;
  // Needs every write bit clear, whoever asks: mode 0444 is read-only, 0464 is not.
  look.ReadOnly = regular && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  look.HasIdentity = true;
  look.Volume = look.Facts.Volume;
  look.Index = look.Facts.Index;
  return look;
}

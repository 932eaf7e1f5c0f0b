// POSIX questions about files: stat and its relatives.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "util/FileQueries.h"
#include "util/FileQueriesPlatform.h"
#include "util/Paths.h"

bool IsHeldOpenByOthers(const std::string&) {
  // An open file does not keep its name from being deleted or replaced.
  return false;
}

// A FIFO or device counts as existing; a directory or a dangling link does not.
bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsSpecialFile(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
         !S_ISDIR(st.st_mode);
}

// Inode numbers are unique only within one device, so both are compared. Two hard links, or a
// symbolic link and its target, are the same file; if either name cannot be read the answer is
// false.
bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string ResolvedDir(const std::string& dir) {
  // Given a null buffer, realpath allocates the result with malloc, so it is freed here once
  // copied. It fails for a path that does not exist, which gives an empty string.
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr)
    return {};
  std::string resolved = AddPathDelimiter(real);
  std::free(real);
  return resolved;
}

// On failure identity keeps what it held.
bool ExistingFileIdentity(const std::string& fullPath, TFileIdentity& identity) {
  struct stat st;
  if (stat(fullPath.c_str(), &st) != 0)
    return false;
  identity.Volume = static_cast<std::uint64_t>(st.st_dev);
  identity.Index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool IsNativeProgram(const std::string& name) {
  // ELF (Linux, the BSDs) or Mach-O (macOS: 32 or 64 bits in either byte
  // order, or a universal file).
  static const char* const kMagic[] = {"\177ELF",          "\xfe\xed\xfa\xce", "\xce\xfa\xed\xfe",
                                       "\xfe\xed\xfa\xcf", "\xcf\xfa\xed\xfe", "\xca\xfe\xba\xbe"};
  const std::string head = FileHead(name, 4);
  // A head shorter than four bytes equals none of these.
  for (const char* magic : kMagic)
    if (head == std::string(magic, 4))
      return true;
  return false;
}

// Directories count here, which IsSpecialFile leaves out.
bool IsNonRegularFile(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool IsReadOnlyFile(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The failed stat must come first in the test, as errno tells nothing after a success. A name that
// is merely missing sets ENOENT and gives false.
bool IsNameTooLong(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) != 0 && errno == ENAMETOOLONG;
}

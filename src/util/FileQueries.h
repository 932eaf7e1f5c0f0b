// Questions about files on disk. Every answer is a bool (or an identity);
// nothing here raises or changes a file: a name that cannot be looked at
// gives the answer "no". Platform calls live in file_queries_<platform>.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// True when name names an existing file; a directory does not count.
bool FileExists(const std::string& name);

// True when name names something that exists but is neither a regular file
// nor a directory: a FIFO, a socket or a device. Opening or reading such a
// thing can block for ever, so names that must be files are checked first.
bool IsSpecialFile(const std::string& name);

// True when name names something that exists but is not a regular file: a
// directory, a FIFO, a socket or a device (a link followed).
bool IsNonRegularFile(const std::string& name);

// True when name is an existing regular file that may not be written: none
// of its write permission bits set (POSIX, whoever runs), the read-only
// attribute (Windows).
bool IsReadOnlyFile(const std::string& name);

// True when the system refuses name as longer than it allows (ENAMETOOLONG
// on POSIX, ERROR_FILENAME_EXCED_RANGE on Windows).
bool IsNameTooLong(const std::string& name);

// True when another program holds the existing file open in a way that
// keeps it from being deleted or renamed (Windows share modes without
// delete sharing); always false on POSIX, where an open file can be deleted.
bool IsHeldOpenByOthers(const std::string& name);

// The first count bytes of a regular file, fewer when it is shorter; empty
// when it cannot be read.
std::string FileHead(const std::string& name, std::size_t count);

// True when name is a regular file in the platform's own executable format,
// which the system starts by itself: ELF or Mach-O on POSIX, a PE image on
// Windows. A script is not (a first line "#!", a ".bat" or ".cmd" file): an
// interpreter runs it, and what it does besides is its own.
bool IsNativeProgram(const std::string& name);

// True when both names refer to the same existing file (links included).
bool SameExistingFile(const std::string& a, const std::string& b);

// What a full path stands for, so that two names of one file (through a
// linked directory, a hard link, another spelling) compare equal. An
// existing file (a link followed) is its volume and file number; a missing
// one is its full path with the links of its directory resolved (the
// directory's path as the system reports it); where the directory is missing
// too, the path itself.
struct TFileIdentity {
  bool Exists = false;
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  std::string Path; // only for a missing file
};
TFileIdentity FileIdentityOf(const std::string& fullPath);
// Directories with their links resolved, by their paths (looked up by a
// part of a longer name, without a copy).
using TResolvedDirs = std::map<std::string, std::string, std::less<>>;
// The identity of a file that is missing (or whose identity the system
// would not tell), as FileIdentityOf gives it, for a check that looks at
// many files at one moment (TFileLooks::Identity): the resolved directory
// is remembered in resolvedDirs, by its directory part, for the next
// missing file in it.
TFileIdentity MissingFileIdentity(const std::string& fullPath, TResolvedDirs& resolvedDirs);
// True when two identities are one file: equal numbers, or equal paths as
// SameFileName compares them.
bool SameIdentity(const TFileIdentity& a, const TFileIdentity& b);

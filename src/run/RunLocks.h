// The locks a run holds besides the project directory's: one on every other
// directory that holds a file an entry writes (its translated file and
// companions). Two projects that list one source outside their directories
// (../shared/ver.mql) would otherwise write its translation at the same
// time, and one project's client could read the other's translation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/EntryPaths.h"
#include "util/DirectoryLock.h"
#include "util/FileLooks.h"

// A directory that holds a written file, by its full path and identity.
struct TWrittenDirectory {
  std::string Path;
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
};

// The directories to lock: each identity once (two names of one directory
// would meet their own lock), never the project directory's (its lock is
// taken already), in the order of their identities, so that every run takes
// the locks of the directories it shares with another in the same order.
std::vector<TWrittenDirectory> DirectoriesToLock(std::vector<TWrittenDirectory> written,
                                                 std::uint64_t projectVolume,
                                                 std::uint64_t projectIndex);

class TRunLocks {
public:
  // Locks every directory that holds a written file of the entries, other
  // than the project directory (baseDir); a directory that does not exist
  // holds nothing the run could write, and is passed over. Raises
  // EKXRException naming the first directory another run holds (or that
  // cannot be locked), after releasing what it took.
  TRunLocks(const std::vector<TEntryPaths>& entries, const std::string& baseDir,
            TFileLooks& looks);

private:
  std::vector<std::unique_ptr<TDirectoryLock>> locks_;
};

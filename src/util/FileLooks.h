// Looks at files (LookAtFile) remembered for as long as they can stand for a
// new look: a file this process has not changed since, while no child it
// started runs, is as it was looked at, unless another program changed it.
// A decision taken on a remembered look is the one a look at that earlier
// moment would have given, as if the other program's change came after it;
// what is recorded for later runs is never taken from here (see the callers),
// so the next run sees that change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "util/Disk.h"
#include "util/FileFacts.h"
#include "util/FileQueries.h"

class TFileLooks {
public:
  // expected: about how many files the run looks at, so that remembering
  // them does not grow the memory step by step.
  // The files are looked at on disk.
  explicit TFileLooks(std::size_t expected = 0, TDisk& disk = RealDisk()) : disk_(disk) {
    looks_.reserve(expected);
  }
  // The look at the file of that name, remembered from an earlier call when
  // nothing was changed since (FileChanges.h), else taken now, and
  // remembered unless a child runs. Names are remembered as written: a
  // relative one only while the current directory stays the same, as it
  // does for a whole run.
  TFileLook Look(const std::string& name);
  TFileFacts Facts(const std::string& name) { return Look(name).Facts; }
  // FileIdentityOf through Look: an existing file's identity from its look,
  // a missing one's directory resolved once (resolvedDirs).
  TFileIdentity Identity(const std::string& fullPath, TResolvedDirs& resolvedDirs);

  // Looks taken from the system, not from memory, so far.
  std::uint64_t Taken() const { return taken_; }

  TDisk& Disk() const { return disk_; }

private:
  TDisk& disk_;
  std::unordered_map<std::string, TFileLook> looks_;
  std::uint64_t changes_ = 0;
  std::uint64_t taken_ = 0;
};

// The look through looks, or from the system when there are none.
inline TFileLook LookThrough(TFileLooks* looks, const std::string& name,
                             TDisk& disk = RealDisk()) {
  return looks ? looks->Look(name) : disk.LookAtFile(name);
}
inline TFileFacts FactsThrough(TFileLooks* looks, const std::string& name,
                               TDisk& disk = RealDisk()) {
  return looks ? looks->Facts(name) : disk.FileFactsOf(name);
}

// An exclusive lock on a directory, held by one process at a time for as
// long as the object lives. It leaves no file behind: on POSIX it is a
// flock on the directory itself, on Windows a named mutex derived from the
// directory's identity on its volume. Either way every name of the
// directory (letter case, links, short names) meets the same lock.
#pragma once

#include <cstdint>
#include <string>

class TDirectoryLock {
public:
  // Tries to take the lock on the directory (a full path) without waiting.
  // Held() tells whether it was taken; when another process holds it, it
  // was not. A directory that cannot be opened is not held either.
  explicit TDirectoryLock(const std::string& directory);
  // Releases the lock when it is held.
  ~TDirectoryLock();
  TDirectoryLock(const TDirectoryLock&) = delete;
  TDirectoryLock& operator=(const TDirectoryLock&) = delete;

  bool Held() const { return handle_ != Invalid; }

private:
  static constexpr std::intptr_t Invalid = -1;
  std::intptr_t handle_ = Invalid;
};

/*
 * Deletes a directory tree and notes a change even on failure, when part may be gone.
 */
#include "util/FileHousekeeping.h"

#include <filesystem>

#include "util/FileChanges.h"

bool RemoveDirectoryTree(const std::string& dir) {
  std::error_code ignored;
  const bool removed = std::filesystem::remove_all(dir, ignored) != static_cast<std::uintmax_t>(-1);
  NoteFileChange();
  return removed;
}

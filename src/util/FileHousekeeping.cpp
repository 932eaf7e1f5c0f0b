/*
 * Removes a directory tree; a missing one yields 0 from remove_all and so counts as success.
 */
#include "util/FileHousekeeping.h"

#include <filesystem>

bool RemoveDirectoryTree(const std::string& dir) {
  std::error_code ignored;
  return std::filesystem::remove_all(dir, ignored) != static_cast<std::uintmax_t>(-1);
}

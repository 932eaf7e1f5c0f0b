/*
 * Cuts a path behind its last delimiter, so directory part and file name rejoin to the same text.
 */
#include "util/Paths.h"

std::string AddPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelimiter)
    return path;
  return path + PathDelimiter;
}

std::size_t ExtractFilePathLength(std::string_view path) {
  // Counts down to 1, so i - 1 stays valid.
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1]))
      return i;
  return 0;
}

std::string ExtractFilePath(const std::string& path) {
  return path.substr(0, ExtractFilePathLength(path));
}

std::string ExtractFileName(const std::string& path) {
  return path.substr(ExtractFilePath(path).size());
}

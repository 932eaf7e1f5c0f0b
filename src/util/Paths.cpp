/*
 * Takes path text apart by delimiters alone; directory part and file name always join back to the
 * whole path.
 */
#include "util/Paths.h"

std::string AddPathDelimiter(const std::string& path) {
  // Only PathDelimiter counts here, so "C:" on Windows still gains a backslash.
  if (!path.empty() && path.back() == PathDelimiter)
    return path;
  return path + PathDelimiter;
}

std::string ExtractFilePath(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1]))
      return path.substr(0, i);
  return {};
}

std::string ExtractFileName(const std::string& path) {
  return path.substr(ExtractFilePath(path).size());
}

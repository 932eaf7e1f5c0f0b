// POSIX path syntax and the current directory.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "util/Paths.h"

#include "util/Glob.h"

const char PathDelimiter = '/';

bool IsPathDelimiter(char c) {
  return c == '/';
}

std::string GetCurrentDir() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE)
      return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::optional<TUnheldText> UnheldCurrentDir() {
  // POSIX names are bytes, taken as they are.
  return std::nullopt;
}

bool SetCurrentDir(const std::string& dir) {
  return !dir.empty() && chdir(dir.c_str()) == 0;
}

namespace {

// True when a full path is already as ExpandFileName makes it: absolute,
// with no empty, "." or ".." segment (a closing delimiter is kept). Such a
// path is its own full path, and most names of a run are: the project's
// entries taken against the project directory, and names made full before.
bool IsNormalFullPath(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return false;
  for (std::size_t pos = 1; pos < path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos)
      end = path.size();
    const std::size_t length = end - pos;
    if (length == 0 || (path[pos] == '.' && (length == 1 || (length == 2 && path[pos + 1] == '.'))))
      return false;
    pos = end + 1;
  }
  return true;
}

} // namespace

std::string ExpandFileName(const std::string& name) {
  std::string path = (!name.empty() && name[0] == '/') ? name : GetCurrentDir() + "/" + name;
  if (IsNormalFullPath(path))
    return path;
  const bool trailing = path.size() > 1 && path.back() == '/';
  // The segments are joined as they come: ".." takes the last one back.
  std::string result;
  result.reserve(path.size() + 1);
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos)
      end = path.size();
    const std::size_t length = end - pos;
    if (length == 2 && path[pos] == '.' && path[pos + 1] == '.') {
      if (!result.empty())
        result.erase(result.rfind('/'));
    } else if (length > 0 && !(length == 1 && path[pos] == '.')) {
      result += '/';
      result.append(path, pos, length);
    }
    pos = end + 1;
  }
  if (result.empty() || trailing)
    result += '/';
  return result;
}

std::string ExpandFileNameIn(const std::string& name, const std::string& currentDir) {
  if (!name.empty() && name[0] == '/')
    return ExpandFileName(name);
  // The name after the directory and its delimiter, made in one piece.
  std::string path;
  path.reserve(currentDir.size() + 1 + name.size());
  path.append(currentDir);
  if (path.empty() || path.back() != '/')
    path += '/';
  path.append(name);
  if (IsNormalFullPath(path))
    return path;
  return ExpandFileName(path);
}

// The longest name the file system of fullPath's directory takes, in bytes;
// NAME_MAX where the directory is missing or does not tell.
std::size_t NameLimit(const std::string& fullPath) {
  const std::size_t slash = fullPath.find_last_of('/');
  const std::string dir =
      slash == std::string::npos || slash == 0 ? "/" : fullPath.substr(0, slash);
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

bool IsPathTooLong(const std::string& fullPath) {
  if (fullPath.size() >= PATH_MAX)
    return true;
  std::size_t longest = 0;
  for (std::size_t start = 0; start <= fullPath.size();) {
    std::size_t end = fullPath.find('/', start);
    if (end == std::string::npos)
      end = fullPath.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  // Every POSIX file system takes names of _POSIX_NAME_MAX bytes: the file
  // system is asked only about a longer one.
  return longest > _POSIX_NAME_MAX && longest > NameLimit(fullPath);
}

bool SameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

bool FileNameStartsWith(const std::string& name, const std::string& prefix) {
  return name.compare(0, prefix.size(), prefix) == 0;
}

bool FileNameMatches(const std::string& pattern, const std::string& relativePath) {
  return GlobMatch(pattern, relativePath);
}

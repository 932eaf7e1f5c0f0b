// POSIX path syntax and the current directory.
#include <unistd.h>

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

bool SetCurrentDir(const std::string& dir) {
  return !dir.empty() && chdir(dir.c_str()) == 0;
}

std::string ExpandFileName(const std::string& name) {
  std::string path = (!name.empty() && name[0] == '/') ? name : GetCurrentDir() + "/" + name;
  bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos)
      end = path.size();
    std::string segment = path.substr(pos, end - pos);
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }
  std::string result;
  for (const auto& segment : segments)
    result += "/" + segment;
  if (result.empty() || trailing)
    result += "/";
  return result;
}

bool IsPathTooLong(const std::string& fullPath) {
  return fullPath.size() >= PATH_MAX;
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

/*
 * Turns full source paths into slash-separated paths relative to the project and picks the entries
 * whose paths match the patterns. The indexes returned are positions in the list of pattern paths.
 * TEntrySteps also names registry rows by these paths, so changing their form changes which row a
 * source finds.
 */
#include "run/EntrySelection.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "util/Format.h"
#include "util/Paths.h"

namespace {

std::string WithSlashes(std::string path) {
  for (char& c : path)
    if (c == PathDelimiter)
      c = '/';
  return path;
}

} // namespace

std::string PatternPathOf(const std::string& fullSource, const std::string& baseDir) {
  std::string dir = baseDir;
  std::string up;
  // Up from the project directory until a directory holds the source; only
  // names that end in a delimiter count, so a drive's bare "C:" never does.
  while (!dir.empty() && dir.back() == PathDelimiter) {
    // With baseDir "/p/q/" and source "/p/x.sql", the first pass fails, the second compares with
    // "/p/" and yields "../x.sql".
    if (FileNameStartsWith(fullSource, dir))
      return WithSlashes(up + fullSource.substr(dir.size()));
    const std::string parent = ExtractFilePath(dir.substr(0, dir.size() - 1));
    // A parent that is no shorter would keep the loop from ending.
    if (parent.empty() || parent.size() >= dir.size())
      break;
    dir = parent;
    up += "../";
  }
  return WithSlashes(fullSource);
}

std::vector<int> SelectEntries(const std::vector<std::string>& patterns,
                               const std::vector<std::string>& patternPaths,
                               const std::string& projectFile) {
  std::vector<int> selected;
  const int count = static_cast<int>(patternPaths.size());
  if (patterns.empty()) {
    for (int i = 0; i < count; ++i)
      selected.push_back(i);
    return selected;
  }
  std::vector<bool> patternUsed(patterns.size(), false);
  for (int i = 0; i < count; ++i) {
    bool match = false;
    // No early exit at a match: a later pattern matching the same entry must be marked used too,
    // or it would be reported as matching nothing.
    for (std::size_t k = 0; k < patterns.size(); ++k)
      if (FileNameMatches(patterns[k], patternPaths[static_cast<std::size_t>(i)])) {
        patternUsed[k] = true;
        match = true;
      }
    if (match)
      selected.push_back(i);
  }
  for (std::size_t k = 0; k < patterns.size(); ++k)
    if (!patternUsed[k])
      throw EKXRException(Format(OnlyPatternMatchesNothing, {patterns[k], projectFile}));
  return selected;
}

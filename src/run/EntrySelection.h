// Which source entries a run with "/only:<pattern>" processes.
#pragma once

#include <string>
#include <vector>

// The path a pattern is matched against: the source's full path relative to
// the project directory (baseDir, a full path with a trailing delimiter),
// with "/" as separator. A source outside the project directory is reached
// by "../" steps from it; one with no directory in common (another drive)
// keeps its full path.
std::string PatternPathOf(const std::string& fullSource, const std::string& baseDir);

// The indexes of the entries to process, in project order, given each
// entry's pattern path: every entry when there are no patterns, otherwise
// those whose path matches at least one pattern (FileNameMatches). A pattern
// that matches no entry raises EKXRException naming it and the project
// file: it is a typing error far more often than an intent, and a run that
// quietly processed nothing would look like a run that found no changes.
std::vector<int> SelectEntries(const std::vector<std::string>& patterns,
                               const std::vector<std::string>& patternPaths,
                               const std::string& projectFile);

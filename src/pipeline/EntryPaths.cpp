/*
 * Derives an entry's file names from its source path and gathers what a TFileLooks reports about
 * them. ProjectEntryPaths expands each configured name against baseDir and passes it to For, which
 * builds both companion names on TargetName's result.
 */
#include "pipeline/EntryPaths.h"

#include <utility>

#include "util/Paths.h"

namespace {

// name followed by suffix, in one allocation.
std::string Joined(const std::string& name, const char (&suffix)[5]) {
  std::string text;
  text.reserve(name.size() + 4);
  // The fifth char of the array is the terminating NUL, so four are appended.
  text.append(name).append(suffix, 4);
  return text;
}

} // namespace

TEntryPaths TEntryPaths::For(std::string sourcePath) {
  TEntryPaths paths;
  paths.Target = TargetName(sourcePath);
  paths.Bak = Joined(paths.Target, ".bak");
  paths.Tmp = Joined(paths.Target, ".tmp");
  // Moved last, since TargetName above still reads sourcePath.
  paths.Source = std::move(sourcePath);
  return paths;
}

std::string TEntryPaths::TargetName(const std::string& sourcePath) {
  // The size is unsigned: without the test, a two-character path would wrap to a huge count. "ab"
  // keeps 0 and becomes "sql".
  const std::size_t keep = sourcePath.size() < 3 ? 0 : sourcePath.size() - 3;
  std::string target;
  target.reserve(keep + 3);
  target.append(sourcePath, 0, keep).append("sql");
  return target;
}

std::vector<TEntryPaths> ProjectEntryPaths(const TKXRConfig& config, const std::string& baseDir) {
  const TSourceFiles& sourceFiles = *config.SourceFiles;
  std::vector<TEntryPaths> entries;
  entries.reserve(static_cast<std::size_t>(sourceFiles.Count()));
  for (int i = 0; i < sourceFiles.Count(); ++i)
    entries.push_back(TEntryPaths::For(ExpandFileNameIn(sourceFiles.Items(i).FileName, baseDir)));
  return entries;
}

TEntryLook TEntryLook::Of(const TEntryPaths& paths, const std::string& traceFile,
                          TFileLooks& looks) {
  // Braced initialisers are evaluated left to right, so the looks happen in this order.
  return {looks.Look(paths.Source), looks.Look(paths.Target), looks.Look(paths.Bak),
          looks.Look(paths.Tmp), looks.Look(traceFile)};
}

/*
 * Derives the paths of an entry's files from its source path alone, for one entry or a whole
 * project, and looks at those files together with the trace file.
 */
#include "files/EntryPaths.h"

#include <utility>

#include "util/Paths.h"

namespace {

// name followed by suffix, in one allocation.
std::string Joined(const std::string& name, const char (&suffix)[5]) {
  std::string text;
  text.reserve(name.size() + 4);
  // The array's fifth character is the terminating null, which must stay out of the path.
  text.append(name).append(suffix, 4);
  return text;
}

} // namespace

TEntryPaths TEntryPaths::For(std::string sourcePath) {
  TEntryPaths paths;
  paths.Translated = TranslatedName(sourcePath);
  paths.Bak = Joined(paths.Translated, ".bak");
  paths.Tmp = Joined(paths.Translated, ".tmp");
  // Moved last, because the translated name is read from sourcePath above.
  paths.Source = std::move(sourcePath);
  return paths;
}

std::string TEntryPaths::TranslatedName(const std::string& sourcePath) {
  // Guards the unsigned subtraction: "ab" keeps nothing and gives "sql", while "a/b.sqm" keeps
  // four characters and gives "a/b.sql".
  const std::size_t keep = sourcePath.size() < 3 ? 0 : sourcePath.size() - 3;
  std::string translated;
  translated.reserve(keep + 3);
  translated.append(sourcePath, 0, keep).append("sql");
  return translated;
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
  // Must follow the field order of TEntryLook: all five share one type, so a swap would still
  // compile.
  return {looks.Look(paths.Source), looks.Look(paths.Translated), looks.Look(paths.Bak),
          looks.Look(paths.Tmp), looks.Look(traceFile)};
}

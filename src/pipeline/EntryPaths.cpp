#include "pipeline/EntryPaths.h"

TEntryPaths TEntryPaths::For(const std::string& sourcePath) {
  TEntryPaths paths;
  paths.Source = sourcePath;
  paths.Target = TargetName(sourcePath);
  paths.Bak = paths.Target + ".bak";
  paths.Tmp = paths.Target + ".tmp";
  return paths;
}

std::string TEntryPaths::TargetName(const std::string& sourcePath) {
  std::size_t keep = sourcePath.size() < 3 ? 0 : sourcePath.size() - 3;
  return sourcePath.substr(0, keep) + "sql";
}

TEntryLook TEntryLook::Of(const TEntryPaths& paths, const std::string& traceFile,
                          TFileLooks& looks) {
  return {looks.Look(paths.Source), looks.Look(paths.Target), looks.Look(paths.Bak),
          looks.Look(paths.Tmp), looks.Look(traceFile)};
}

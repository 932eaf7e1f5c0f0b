// The files one source entry works on, all named after its source.
#pragma once

#include <string>

// The files one entry works on, all full paths.
struct TEntryPaths {
  std::string Source;
  std::string Target; // the translated file
  std::string Bak;    // the translation as it stood before the last compile
  std::string Tmp;    // the translation this run replaces, while it runs

  // The paths for a source's full path.
  static TEntryPaths For(const std::string& sourcePath);

  // The translated file's path: the path without its last three characters,
  // followed by "sql". No dot is added and the removed characters are not
  // examined.
  static std::string TargetName(const std::string& sourcePath);
};

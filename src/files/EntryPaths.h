// The files one source entry works on, all named after its source.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "util/FileFacts.h"
#include "util/FileLooks.h"

// What a file an entry writes or deletes is to the entry.
enum class TEntryFileRole {
  Translated, // the translated file
  Bak,    // the translation as it stood before the last compile
  Tmp,    // the translation this run replaces, while it runs
};

struct TEntryFile {
  TEntryFileRole Role;
  const std::string& Path;
};

// The files one entry works on, all full paths.
struct TEntryPaths {
  std::string Source;
  std::string Translated; // the translated file
  std::string Bak;    // the translation as it stood before the last compile
  std::string Tmp;    // the translation this run replaces, while it runs

  // The paths for a source's full path.
  static TEntryPaths For(std::string sourcePath);

  // The translated file's path: the path without its last three characters,
  // followed by "sql". No dot is added and the removed characters are not
  // examined.
  static std::string TranslatedName(const std::string& sourcePath);

  // Every file the entry writes or deletes, the translated file first: what
  // the refusals of an entry's files go through. The paths are this
  // object's own.
  std::array<TEntryFile, 3> Written() const {
    return {
        {{TEntryFileRole::Translated, Translated}, {TEntryFileRole::Bak, Bak}, {TEntryFileRole::Tmp, Tmp}}};
  }
};

// The paths of every source entry of the project, in project order, each
// source made full against baseDir (the current directory, a full path):
// worked out once per run, for the refusals of the project and the
// entries' turns alike.
std::vector<TEntryPaths> ProjectEntryPaths(const TKXRConfig& config, const std::string& baseDir);

// One look at each file of an entry's turn (LookAtFile), taken as the turn
// starts: what its refusals, its change detection and its translation's
// verdict read of the files, so that each is asked of the system once.
struct TEntryLook {
  TFileLook Source;
  TFileLook Translated;
  TFileLook Bak;
  TFileLook Tmp;
  TFileLook Trace; // "M4Trace.log" in the project directory

  // The entry's files and the trace file traceFile (a full path), through
  // looks: what the run looked at before and has not changed since is not
  // asked of the system again.
  static TEntryLook Of(const TEntryPaths& paths, const std::string& traceFile, TFileLooks& looks);
};

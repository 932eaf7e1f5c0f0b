// The database a run compiles into: the default target (the project's
// client template) or one named with "/target:<name>". The state knows a
// target by its key, a digest of the client command as the run expands it
// (with "#FILE_NAME#" left in place) and of the project directory, since a
// relative database name resolves against it; the command itself, which may
// hold a password, is never stored. A target with a registry is known by
// its name and registry instead: its command may change (a password, a
// flag) and it stays the same database.
#pragma once

#include <string>

#include "config/KXRConfig.h"

struct TCompileTarget {
  std::string Label; // the target's name, or "(default)"
  std::string Key;
  bool Named = false;

  // The run's target; baseDir is the project directory's full path.
  static TCompileTarget Of(const TKXRConfig& config, const std::string& baseDir);
};

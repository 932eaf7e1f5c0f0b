// The database a run compiles into: the default target (the project's
// client template) or one named with "/target:<name>". The state knows a
// target by its key, a digest of what reaches the client and of the
// project directory, since a relative database name resolves against it:
// the client command as the run expands it (with "#FILE_NAME#" left in
// place), taken as the words the client receives, so that blanks between
// them or quotes around a word without blanks make no other target; and the
// project directory's full path with its links resolved, so that a linked
// name of the directory is the same target. The command itself, which may
// hold a password, is never stored.
//
// One directory can also be reached by paths that no link joins (a bind
// mount, as in a container). The state therefore remembers, under the key
// of the words and the directory's identity on its volume, the keys of the
// paths a run reached it by; a run by another path compiles into the
// target the first of them knows. A copy of the project put in the
// directory's place keeps its path, and so its targets; a copy elsewhere
// has another path and another identity, and so new targets.
//
// A target with a registry is known by its name and registry instead: its
// command may change (a password, a flag) and it stays the same database.
#pragma once

#include <string>
#include <vector>

#include "compile/CompileState.h"
#include "config/KXRConfig.h"

struct TCompileTarget {
  std::string Label; // the target's name, or "(default)"
  // The key the state knows the target by (KnownIn); PathKey until then.
  std::string Key;
  bool Named = false;
  // The key of the words and the project directory's path, and of the words
  // and the directory's identity (empty where the system tells none).
  std::string PathKey;
  std::string IdentityKey;
  // The key the state knew the target by before it was taken from words
  // (TargetKeyOf): what the state holds under it is the target's own.
  std::string EarlierKey;

  // The run's target; baseDir is the project directory's full path.
  static TCompileTarget Of(const TKXRConfig& config, const std::string& baseDir);

  // Chooses Key by what the state holds: the entries of the earlier key
  // become the path key's (AdoptTarget); the path key when the state holds
  // the target under it; else the first path key remembered for the
  // directory's identity that the state holds a target under.
  void KnownIn(TCompileState& state);
  // Remembers this run's path of the project directory for its identity,
  // when the state does not yet and the target is this path's own (not one
  // another path knows): one event, on disk when the call returns. Raises
  // as the state's events do.
  void NotePath(TCompileState& state) const;
};

// The key of a target: the SHA-256 of the words of the client command and
// of a text that stands for the project directory.
std::string TargetKeyOfWords(const std::vector<std::string>& words, const std::string& directory);

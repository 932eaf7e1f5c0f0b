// The compile state as the run sees it by source: a source is known by its
// state name, its full path with the links of its directory resolved, so
// that a source listed through a linked directory (al/orders.mql with al a
// link to .) is the same source as orders.mql, and a run-once source is not
// run again for being spelled another way. A source inside the project
// directory is named relative to it, so that the same source is the same
// name whichever path the run reached the directory by (a bind mount),
// and whichever path of the directory its listing names.
//
// A state written before names were resolved knows a source by its full
// path as listed. Where the state holds nothing under the state name, what
// it holds under that path still counts; the first drop of the source
// forgets both, so the old entry can never stand again for a target the
// client has changed since.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compile/CompileState.h"
#include "util/FileQueries.h"

class TSourceStates {
public:
  // projectDir: the project directory's full path, with its closing
  // delimiter.
  TSourceStates(TCompileState& state, const std::string& projectDir);

  // The state name of a source (a full path), worked out once per source
  // and once per directory.
  const std::string& NameOf(const std::string& source) const;

  std::optional<TKnownContent> Received(const std::string& targetKey,
                                        const std::string& source) const;
  std::optional<TDependency> Bak(const std::string& targetKey, const std::string& source) const;
  bool Unresolved(const std::string& targetKey, const std::string& source) const;
  void Drop(const std::string& targetKey, const std::string& source);
  // As Drop, for a run-once source (TCompileState::Sending).
  void Sending(const std::string& targetKey, const std::string& source);
  void Receive(const std::string& targetKey, const std::string& source,
               const TKnownContent& received);
  void MadeBak(const std::string& targetKey, const std::string& source, const TDependency& bak);

  // Whether any target received the source, or kxr2 made a ".bak" of it
  // for one: then kxr2 wrote its translated file.
  bool AnyTargetKnows(const std::string& source) const;
  // Whether a run of kxr2 wrote the translated file (a full path) of a
  // source no target knows: the state remembers those, by the name NameOf
  // gives the translated file.
  bool Made(const std::string& translated) const;
  // Remembers the translated files a run wrote, of sources (by the same
  // index) no target knows, those it did not know already, in one event
  // of the state.
  void NoteMade(const std::vector<std::string>& translated,
                const std::vector<std::string>& sources);
  // Whether the state is of a version that notes translated files (the
  // first notes, or the first run on an existing state, mark it so).
  bool NotesMade() const;

  TCompileState& State() { return state_; }
  const TCompileState& State() const { return state_; }

private:
  // The name the state holds the source's entry under: the state name, or
  // the path as listed when only that one has an entry.
  const std::string& Known(const std::string& targetKey, const std::string& source) const;
  bool HasEntry(const std::string& targetKey, const std::string& name) const;
  // The length of the directory part of a resolved full path that is the
  // project directory under another path; 0 when none is.
  std::size_t ProjectDirLengthIn(const std::string& name) const;

  TCompileState& state_;
  // The project directory with its links resolved.
  std::string projectDir_;
  // Worked out on the first look-up.
  mutable TResolvedDirs dirs_;
  mutable std::unordered_map<std::string, std::string> names_;
  // Directories asked whether they are the project directory.
  mutable std::unordered_map<std::string, bool> projectDirAt_;
};

#include "compile/SourceStates.h"

#include <algorithm>

#include "util/Paths.h"

namespace {

// The translated files kxr2 wrote are kept in the state as the sources of
// a target of their own, which no client command's key can be.
const std::string kMadeKey = "translated-files";
// Among them, a name no translated file has: the state is of a version
// that notes translated files, so that a file it does not know is not
// kxr2's (see TakesEarlierTranslations).
const std::string kNotesMark = ".";

} // namespace

TSourceStates::TSourceStates(TCompileState& state, const std::string& projectDir)
    : state_(state) {
  projectDir_ = MissingFileIdentity(projectDir, dirs_).Path;
}

const std::string& TSourceStates::NameOf(const std::string& source) const {
  auto it = names_.find(source);
  if (it == names_.end()) {
    std::string name = MissingFileIdentity(source, dirs_).Path;
    if (name.size() > projectDir_.size() && FileNameStartsWith(name, projectDir_))
      name.erase(0, projectDir_.size());
    else
      name.erase(0, ProjectDirLengthIn(name));
    it = names_.emplace(source, std::move(name)).first;
  }
  return it->second;
}

std::size_t TSourceStates::ProjectDirLengthIn(const std::string& name) const {
  // A path no link explains can still lead into the project directory: the
  // directory reached through a bind mount and listed by its other path
  // (/host/shop/src/m.mql in a run of /work/shop). Its directories are
  // asked for their identity, each once a run, so that the source keeps
  // the name it has when listed inside the directory.
  for (std::size_t end = ExtractFilePathLength(name); end > 1;
       end = ExtractFilePathLength(std::string_view(name).substr(0, end - 1))) {
    auto [dir, fresh] = projectDirAt_.try_emplace(name.substr(0, end), false);
    if (fresh)
      dir->second = SameExistingFile(dir->first, projectDir_);
    if (dir->second)
      return end;
  }
  return 0;
}

bool TSourceStates::HasEntry(const std::string& targetKey, const std::string& name) const {
  return state_.Received(targetKey, name) || state_.Bak(targetKey, name);
}

const std::string& TSourceStates::Known(const std::string& targetKey,
                                         const std::string& source) const {
  const std::string& name = NameOf(source);
  if (name == source || HasEntry(targetKey, name) || !HasEntry(targetKey, source))
    return name;
  return source;
}

std::optional<TKnownContent> TSourceStates::Received(const std::string& targetKey,
                                                 const std::string& source) const {
  return state_.Received(targetKey, Known(targetKey, source));
}

std::optional<TDependency> TSourceStates::Bak(const std::string& targetKey,
                                              const std::string& source) const {
  return state_.Bak(targetKey, Known(targetKey, source));
}

bool TSourceStates::Unresolved(const std::string& targetKey, const std::string& source) const {
  const std::string& name = NameOf(source);
  return state_.Unresolved(targetKey, name) ||
         (name != source && state_.Unresolved(targetKey, source));
}

void TSourceStates::Sending(const std::string& targetKey, const std::string& source) {
  // As a drop: the entry under the path as listed goes first and for good.
  const std::string& name = NameOf(source);
  if (name != source && (HasEntry(targetKey, source) || state_.Unresolved(targetKey, source)))
    state_.Drop(targetKey, source);
  state_.Sending(targetKey, name);
}

void TSourceStates::Drop(const std::string& targetKey, const std::string& source) {
  // The entry under the path as listed goes first and for good: once the
  // client starts, it tells nothing true of the target any more, and a
  // later look-up must not fall back to it.
  const std::string& name = NameOf(source);
  if (name != source && (HasEntry(targetKey, source) || state_.Unresolved(targetKey, source)))
    state_.Drop(targetKey, source);
  state_.Drop(targetKey, name);
}

void TSourceStates::Receive(const std::string& targetKey, const std::string& source,
                            const TKnownContent& received) {
  state_.Receive(targetKey, NameOf(source), received);
}

void TSourceStates::MadeBak(const std::string& targetKey, const std::string& source,
                            const TDependency& bak) {
  state_.MadeBak(targetKey, NameOf(source), bak);
}

bool TSourceStates::Made(const std::string& translated) const {
  return state_.Received(kMadeKey, NameOf(translated)).has_value();
}

bool TSourceStates::AnyTargetKnows(const std::string& source) const {
  const std::string& name = NameOf(source);
  return state_.AnyTargetHolds(name, kMadeKey) ||
         (name != source && state_.AnyTargetHolds(source, kMadeKey));
}

void TSourceStates::NoteMade(const std::vector<std::string>& translated,
                             const std::vector<std::string>& sources) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < translated.size(); ++i)
    if (!AnyTargetKnows(sources[i]) && !Made(translated[i]))
      names.push_back(NameOf(translated[i]));
  // The mark goes with the first notes, or with a state that exists: a run
  // that leaves no state behind leaves no mark either.
  if (!NotesMade() && (!names.empty() || state_.Disk().FileExists(state_.File())))
    names.push_back(kNotesMark);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  state_.ReceiveEach(kMadeKey, names, TKnownContent{});
}

bool TSourceStates::NotesMade() const {
  return state_.Received(kMadeKey, kNotesMark).has_value();
}

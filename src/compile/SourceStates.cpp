#include "compile/SourceStates.h"

#include <algorithm>

#include "util/Paths.h"

namespace {

// The translated files kxr2 wrote are kept in the state as the sources of
// a target of their own, which no client command's key can be.
const std::string kMadeKey = "translated-files";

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
    it = names_.emplace(source, std::move(name)).first;
  }
  return it->second;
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

std::optional<TReceived> TSourceStates::Received(const std::string& targetKey,
                                                 const std::string& source) const {
  return state_.Received(targetKey, Known(targetKey, source));
}

std::optional<TDependency> TSourceStates::Bak(const std::string& targetKey,
                                              const std::string& source) const {
  return state_.Bak(targetKey, Known(targetKey, source));
}

void TSourceStates::Drop(const std::string& targetKey, const std::string& source) {
  // The entry under the path as listed goes first and for good: once the
  // client starts, it tells nothing true of the target any more, and a
  // later look-up must not fall back to it.
  const std::string& name = NameOf(source);
  if (name != source && HasEntry(targetKey, source))
    state_.Drop(targetKey, source);
  state_.Drop(targetKey, name);
}

void TSourceStates::Receive(const std::string& targetKey, const std::string& source,
                            const TReceived& received) {
  state_.Receive(targetKey, NameOf(source), received);
}

void TSourceStates::MadeBak(const std::string& targetKey, const std::string& source,
                            const TDependency& bak) {
  state_.MadeBak(targetKey, NameOf(source), bak);
}

bool TSourceStates::Made(const std::string& translated) const {
  return state_.Received(kMadeKey, NameOf(translated)).has_value();
}

void TSourceStates::NoteMade(const std::vector<std::string>& translated) {
  std::vector<std::string> names;
  for (const std::string& file : translated)
    if (!Made(file))
      names.push_back(NameOf(file));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  state_.ReceiveEach(kMadeKey, names, TReceived{});
}

bool TSourceStates::NotesMade() const {
  return state_.HasTarget(kMadeKey);
}

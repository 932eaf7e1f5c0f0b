#include "compile/CompileTarget.h"

#include "process/CommandSplit.h"
#include "util/EnvExpand.h"
#include "util/FileFacts.h"
#include "util/FileQueries.h"
#include "util/Paths.h"
#include "util/Sha256.h"

std::string TargetKeyOfWords(const std::vector<std::string>& words, const std::string& directory) {
  // Each word with its length, so that no two lists of words give one text.
  std::string text = "kxr2-target 2\n";
  for (const std::string& word : words)
    text += std::to_string(word.size()) + ":" + word + "\n";
  return Sha256Hex(text + directory);
}

TCompileTarget TCompileTarget::Of(const TKXRConfig& config, const std::string& baseDir) {
  TCompileTarget target;
  target.Label = config.TargetLabel();
  target.Named = !config.TargetName.empty();
  // Expanded as the client command is, so that another database reached
  // through an environment reference is another target; split as the
  // runner splits it, so that the same words are the same target.
  // A target with a session and no command of its own is known by the
  // session's command; one with both keeps its key when a session is added.
  // A target with a registry is the database its registry lives in: the
  // registry decides what it received, so options of the client command (a
  // password, a flag) do not make it another target of the local state.
  if (const std::optional<TRegistrySettings>& registry = config.Registry()) {
    target.PathKey = TargetKeyOfWords({"registry", target.Label, registry->Project, registry->Table},
                                      "path " + AddPathDelimiter(ExpandFileName(baseDir)));
    target.EarlierKey = target.PathKey;
    target.Key = target.PathKey;
    return target;
  }
  const TSessionInfo* session = config.ClientSession();
  const std::string command = ExpandEnvVars(config.ClientCommandLine().empty() && session
                                                ? session->CommandLine
                                                : config.ClientCommandLine());
  const std::vector<std::string> words = SplitChildCommand(command);
  const std::string dir = AddPathDelimiter(ExpandFileName(baseDir));
  TResolvedDirs resolved;
  target.PathKey = TargetKeyOfWords(words, "path " + MissingFileIdentity(dir, resolved).Path);
  const TFileLook look = LookAtFile(dir);
  if (look.Facts.Kind == TFileKind::Directory && look.HasIdentity)
    target.IdentityKey = TargetKeyOfWords(
        words, "directory " + std::to_string(look.Volume) + ":" + std::to_string(look.Index));
  target.EarlierKey = TargetKeyOf(command, baseDir);
  target.Key = target.PathKey;
  return target;
}

void TCompileTarget::KnownIn(TCompileState& state) {
  state.AdoptTarget(EarlierKey, PathKey);
  Key = PathKey;
  if (state.HasTarget(PathKey) || IdentityKey.empty())
    return;
  for (const std::string& pathKey : state.SourcesOf(IdentityKey)) {
    if (state.HasTarget(pathKey)) {
      Key = pathKey;
      return;
    }
  }
}

void TCompileTarget::NotePath(TCompileState& state) const {
  if (IdentityKey.empty() || Key != PathKey || state.Received(IdentityKey, PathKey))
    return;
  state.Receive(IdentityKey, PathKey, TKnownContent{});
}

#include "compile/CompileTarget.h"

#include "compile/CompileState.h"
#include "util/EnvExpand.h"

TCompileTarget TCompileTarget::Of(const TKXRConfig& config, const std::string& baseDir) {
  TCompileTarget target;
  target.Label = config.TargetLabel();
  target.Named = !config.TargetName.empty();
  // Expanded as the client command is, so that another database reached
  // through an environment reference is another target.
  // A target with a session and no command of its own is known by the
  // session's command; one with both keeps its key when a session is added.
  // A target with a registry is the database its registry lives in: the
  // registry decides what it received, so options of the client command (a
  // password, a flag) do not make it another target of the local state.
  if (const std::optional<TRegistrySettings>& registry = config.Registry()) {
    target.Key = TargetKeyOf("registry\n" + target.Label + "\n" + registry->Project + "\n" +
                                 registry->Table,
                             baseDir);
    return target;
  }
  const TSessionInfo* session = config.ClientSession();
  const std::string& command = config.ClientCommandLine().empty() && session
                                   ? session->CommandLine
                                   : config.ClientCommandLine();
  target.Key = TargetKeyOf(ExpandEnvVars(command), baseDir);
  return target;
}

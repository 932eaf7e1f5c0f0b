#include "compile/CompileTarget.h"

#include "compile/CompileState.h"
#include "util/EnvExpand.h"

TCompileTarget TCompileTarget::Of(const TKXRConfig& config, const std::string& baseDir) {
  TCompileTarget target;
  target.Label = config.TargetLabel();
  target.Named = !config.TargetName.empty();
  // Expanded as the client command is, so that another database reached
  // through an environment reference is another target.
  target.Key = TargetKeyOf(ExpandEnvVars(config.ClientCommandLine()), baseDir);
  return target;
}

#include "pipeline/Translations.h"

#include <cstdint>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "process/Interrupt.h"
#include "util/Console.h"
#include "util/FileQueries.h"
#include "util/Format.h"

TTranslations::TTranslations(const TKXRConfig& config)
    : Config(config), Cache(TTranslationCache::For(config)),
      reuse_(static_cast<std::size_t>(config.SourceFiles->Count()), TReuse::Off) {}

void TTranslations::RequireSource(const std::string& sourcePath) {
  if (!FileExists(sourcePath))
    throw EKXRException(Format(SourceFileNotFound, {sourcePath}));
}

void TTranslations::EchoCommand(const std::string& command) const {
  if (Config.TraceMode)
    WriteOutLine(command);
}

void TTranslations::CheckEnd(const std::string& sourcePath, const TExecProcess& runner) {
  m4Record_ = ChildRecordOf(runner);
  ThrowIfInterrupted();
  // m4 that stopped half way (a full disk, a missing include) or was killed
  // leaves a partial translation, which must never reach the database.
  if (runner.ExitCode != 0)
    throw EKXRException(Format(MacroProcessorFailed, {std::int64_t{runner.ExitCode}, sourcePath}));
}

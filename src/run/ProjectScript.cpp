#include "run/ProjectScript.h"

#include "files/EntryPaths.h"
#include "files/RunFiles.h"
#include "util/FileStream.h"
#include "util/Paths.h"

void BuildScript(const TKXRConfig& config, TDisk& disk) {
  const std::unique_ptr<TDiskWriter> script = disk.Create(ProjectScriptPath(config.ProjectFileName));
  const TSourceFiles& sourceFiles = *config.SourceFiles;
  int count = sourceFiles.Count();
  // A translation without a final line break gets one before the next
  // translation, so that its last line is not joined onto the next one's
  // first line (a comment would swallow a statement). The break follows the
  // translation's own line ends; the script's end stays as the last
  // translation leaves it.
  std::string missingBreak;
  for (int i = 0; i < count; ++i) {
    const TSourceFile& entry = sourceFiles.Items(i);
    if (!entry.Script)
      continue;
    script->WriteExactly(missingBreak.data(), missingBreak.size());
    missingBreak =
        script->AppendTextFileTo(TEntryPaths::TranslatedName(ExpandFileName(entry.FileName)));
  }
}

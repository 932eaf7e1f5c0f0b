/*
 * Joins the translated targets of the entries flagged Script into one project script, in list
 * order, so those targets must be complete before it runs.
 */
#include "pipeline/ProjectScript.h"

#include "pipeline/EntryPaths.h"
#include "pipeline/RunFiles.h"
#include "util/FileStream.h"
#include "util/Paths.h"

void BuildScript(const TKXRConfig& config) {
  TFileStream script = TFileStream::Create(ProjectScriptPath(config.ProjectFileName));
  const TSourceFiles& sourceFiles = *config.SourceFiles;
  int count = sourceFiles.Count();
  for (int i = 0; i < count; ++i) {
    const TSourceFile& entry = sourceFiles.Items(i);
    if (entry.Script)
      AppendFileTo(script, TEntryPaths::TargetName(ExpandFileName(entry.FileName)));
  }
}

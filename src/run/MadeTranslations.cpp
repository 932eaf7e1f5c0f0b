/*
 * Gathers signs that an existing translated file is kxr2's own, from the entry's looks, the state
 * and the project directory, and asks for a content comparison only when none is found.
 */
#include "run/MadeTranslations.h"

#include "files/RunFiles.h"

bool MadeByKxr2(const TMadeEvidence& evidence) {
  return evidence.Noted || evidence.Received || evidence.Companion || evidence.Recorded ||
         evidence.Earlier || evidence.SameContent;
}

bool NeedsContentEvidence(const TEntryPaths& paths, const TEntryLook& look,
                          const TSourceStates& sources, bool writtenThisRun, bool earlier) {
  // A missing file loses nothing.
  if (writtenThisRun || look.Translated.Facts.Kind != TFileKind::Regular || look.Translated.ReadOnly)
    return false;
  TMadeEvidence evidence;
  evidence.Earlier = earlier;
  evidence.Companion = look.Bak.Facts.Kind == TFileKind::Regular ||
                       look.Tmp.Facts.Kind == TFileKind::Regular;
  // With a regular ".tmp" alone, Companion is true and the answer is false here, before the state
  // is asked.
  if (MadeByKxr2(evidence))
    return false;
  evidence.Noted = sources.Made(paths.Translated);
  evidence.Received = sources.AnyTargetKnows(paths.Source);
  // Recorded and SameContent are still false here, so true means undecided, not foreign.
  return !MadeByKxr2(evidence);
}

bool TakesEarlierTranslations(const TKXRConfig& config, const std::string& baseDir,
                              const TSourceStates& sources, TDisk& disk) {
  if (sources.NotesMade())
    return false;
  // baseDir must end in a path delimiter, as the log's name is appended directly.
  return disk.FileExists(baseDir + M4ErrorFileName) ||
         disk.FileExists(RecordsPath(config.ProjectFileName)) ||
         disk.FileExists(sources.State().File());
}

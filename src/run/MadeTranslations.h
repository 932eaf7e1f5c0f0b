// Who wrote an entry's translated file. A file at a translation's name that
// no run of kxr2 wrote is someone's own (a hand-written report.sql beside a
// new report.mql): the translation would overwrite it, and the ".bak" of
// the run after would take its last copy.
#pragma once

#include "compile/SourceStates.h"
#include "config/KXRConfig.h"
#include "files/EntryPaths.h"
#include "util/Disk.h"

// What tells that kxr2 wrote an existing translated file.
struct TMadeEvidence {
  bool Noted = false;       // the state remembers that a run wrote it
  bool Received = false;    // the state knows what a target received of its source
  bool Companion = false;   // a ".bak" or ".tmp" companion stands beside it
  bool Recorded = false;    // its translation record vouches for it by its facts
  // The state has never noted a translated file (it is from a version of
  // kxr2 that did not, or was deleted) while kxr2 has run in the project
  // before: the translated files are taken for kxr2's, as they always were,
  // once, and noted from then on.
  bool Earlier = false;
  bool SameContent = false; // it holds what its source translates to now
};
// Whether the evidence suffices: any one of them. The last one stands for
// a translation from before the state remembered translated files (or
// after it was deleted) whose source has not changed since: writing it
// again loses nothing.
bool MadeByKxr2(const TMadeEvidence& evidence);

// Whether the entry's translated file, as its turn looked at it, needs to
// be compared with the source's translation before it may be written: it
// is a regular file that may be written (one that is not is refused by the
// entry's own refusals), and the state, its companions and this run know
// nothing of it (a translation record that vouches for it is the caller's
// to ask). writtenThisRun: an entry before wrote it.
bool NeedsContentEvidence(const TEntryPaths& paths, const TEntryLook& look,
                          const TSourceStates& sources, bool writtenThisRun, bool earlier);

// Whether a run takes existing translated files for kxr2's without other
// evidence (TMadeEvidence::Earlier): the state has noted none, and the
// project directory (baseDir) holds "M4Error.log", which every translation
// by any version of kxr2 leaves, or the translation records or the state
// file exist.
bool TakesEarlierTranslations(const TKXRConfig& config, const std::string& baseDir,
                              const TSourceStates& sources, TDisk& disk);

// What a run leaves of one entry's files (its translated file, its ".bak"
// companion, and the compile state's record of what the target received),
// as pure functions of the decisions taken at the entry's turn. A project
// may list a source twice; a dry run touches nothing, so it decides the
// later entry with what the earlier one would have left instead of the
// files on disk, and tells what the run would do.
#pragma once

#include <optional>

#include "compile/CompileDecision.h"
#include "compile/CompileState.h"

// An entry's files, by content.
struct TFilesLeft {
  std::optional<TKnownContent> Translated; // the translated file; none: no file
  std::optional<TKnownContent> Bak;        // the ".bak" companion; none: no file
  // The state vouches for that ".bak" as made by a compile into this target
  // (asked only while it equals the translated file).
  bool BakVouched = false;
  std::optional<TKnownContent> Received; // what the target received last
};

// The facts the start of an entry finds, as read from the files themselves.
TEntryStart StartOfFiles(bool compile, const TFilesLeft& files);

// The facts at the entry's end for its new translation: finish with its
// flags and switches set, the ".bak" compared when the decision needs it
// and the start left it in place (bakKept).
TEntryFinish FinishOfFiles(TEntryFinish finish, const TFilesLeft& files, bool bakKept,
                           const TKnownContent& translation);

// What the entry's turn leaves: the new translation in the translated
// file; for the default target (not named) a ".bak" the start dropped, and
// after a compile the earlier translation as the ".bak"; after a compile
// the target received the new translation.
TFilesLeft FilesAfterTurn(const TFilesLeft& before, const TEntryStart& start, bool compiled,
                          const TKnownContent& translation, bool namedTarget);

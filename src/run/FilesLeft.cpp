#include "run/FilesLeft.h"

TEntryStart StartOfFiles(bool compile, const TFilesLeft& files) {
  TEntryStart start{.Compile = compile,
                    .TranslatedExists = files.Translated.has_value(),
                    .BakExists = files.Bak.has_value(),
                    .BakEqual = false,
                    .BakVouched = true};
  if (compile && files.Translated && files.Bak)
    start.BakEqual = *files.Translated == *files.Bak;
  if (compile && start.BakEqual)
    start.BakVouched = files.BakVouched;
  return start;
}

TEntryFinish FinishOfFiles(TEntryFinish finish, const TFilesLeft& files, bool bakKept,
                           const TKnownContent& translation) {
  finish.BakExists = false;
  finish.BakEqual = false;
  if (finish.Compile && !finish.ScriptMode && !finish.BuildMode && bakKept) {
    finish.BakExists = files.Bak.has_value();
    finish.BakEqual = files.Bak && *files.Bak == translation;
  }
  return finish;
}

TFilesLeft FilesAfterTurn(const TFilesLeft& before, const TEntryStart& start, bool compiled,
                          const TKnownContent& translation, bool namedTarget) {
  TFilesLeft after = before;
  after.Translated = translation;
  if (compiled)
    after.Received = translation;
  // A named target keeps no companions.
  if (namedTarget)
    return after;
  if (DeleteBakAtStart(start)) {
    after.Bak.reset();
    after.BakVouched = false;
  }
  if (compiled) {
    // The ".bak" goes before the client starts and is made anew from the
    // translated file as the entry found it (none without one), which the
    // state then vouches for while the target's last translation equals it.
    after.Bak = before.Translated;
    after.BakVouched = after.Bak && *after.Bak == translation;
  }
  return after;
}

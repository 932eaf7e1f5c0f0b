// The rule that decides whether a translation on disk can be kept, as pure
// functions of what a record says and what the file checks find now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/KnownContent.h"

// Why a translation was reused, or why not; one value per entry, for the
// run report.
enum class TReuse {
  Reused,             // nothing m4 read has changed: m4 was not started
  Off,                // no records in this run (/nocache, /build, /trace)
  NotUnderstood,      // an m4 program, version or option whose effects are not known
  NotGnuM4,           // the program is not GNU m4 itself (a script that starts it, say)
  NoRecord,           // no record of this command (a first run, a failed one)
  ContextChanged,     // the m4 program, the environment or the directory changed
  InputChanged,       // a file m4 read or looked for has changed
  TranslationChanged, // the translated file is not what m4 wrote
  RunsCommands,       // the source runs commands or reaches builtins by name
  FilesUnusable,      // M4Trace.log or M4Error.log could not be opened as m4 would
};

// A human-readable word for each value.
const char* ReuseText(TReuse reuse);

// The translated file against its record: it must be the very file m4
// wrote (a file put in its place, a link to another, is not), a regular
// file of the recorded size; then its facts vouch for it as a dependency's
// do, or its content decides.
TDependencyCheck CheckTranslatedFile(const TDependency& recorded, const TFileFacts& now);

// What a client session says to its client, per dialect: the text sent once
// at its start, the command that reads one file, the command that prints a
// mark, and the guard sent before each file, which leaves the connection as
// a fresh client would find it. Pure functions of their arguments.
#pragma once

#include <optional>
#include <string>

#include "config/KXRConfig.h"

// The texts of one session, from its declaration.
struct TSessionDialect {
  std::string Name; // "sqlite3", "psql", "isql" or "generic"
  // The generic dialect's own texts, from the project file.
  std::string Start;
  std::string Read;
  std::string Mark;

  static TSessionDialect Of(const TSessionInfo& session);
};

// Sent once, when the client has started.
std::string SessionStartText(const TSessionDialect& dialect);

// The command that has the client read one file, with the name quoted as
// the client needs; none when the name cannot be quoted safely (a line
// break or another control character, a character the client's quoting has
// no escape for).
std::optional<std::string> SessionReadText(const TSessionDialect& dialect, const std::string& path);

// The command that has the client print mark on a line of its own.
std::string SessionMarkText(const TSessionDialect& dialect, const std::string& mark);

// Sent before each file (and each query): it undoes what the file before
// left in the connection that a fresh client would not find there, such as
// an open transaction. It prints nothing on the client's standard output,
// so that it needs no mark of its own.
std::string SessionGuardText(const TSessionDialect& dialect);

// Sent after a file and before its mark: sets back the statement
// terminator the file left in force (isql; terminator as
// SessionTerminatorAfter found it), so that the mark's command is not taken
// for part of an unfinished statement and the run does not wait for a mark
// that never comes. Empty when nothing is to be set back.
std::string SessionRestoreText(const TSessionDialect& dialect, const std::string& terminator);

// Whether the dialect needs the terminator a file leaves in force
// (SessionTerminatorAfter): the file's text is read for it then.
bool SessionTracksTerminator(const TSessionDialect& dialect);

// The statement terminator in force after a Firebird isql script whose text
// is script, started with terminator (";" for a fresh client). "SET TERM"
// (or "SET TERMINATOR") statements change it; comments and quoted texts are
// passed over.
std::string SessionTerminatorAfter(const std::string& script, const std::string& terminator);

// Whether line (one line of the client's output, its line feed removed) is
// the mark: its text without trailing blanks and carriage return equals it.
bool IsSessionMarkLine(const std::string& line, const std::string& mark);

// Whether the client prints an empty line before the mark and one after it
// (isql), which belong to the mark and are not shown.
bool SessionMarkHasBlankLines(const TSessionDialect& dialect);

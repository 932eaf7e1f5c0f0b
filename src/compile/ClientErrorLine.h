// The line of a translated file that an SQL client's error message points
// at, read from what the client wrote to standard error. A pure function of
// that text and the translated file (its path as the client was given it,
// and its content), so that one client per file and a client session read
// it alike.
//
// What each client writes, and which line it names:
// - psql: "psql:FILE:N: ERROR: ..." (notices name lines too and are
//   passed over) with N the line where the failed
//   statement ends, then "LINE k: <text>" with the statement's k-th line;
//   the line of the file that holds that text, at or before N, is the
//   line of the error.
// - sqlite3: "Parse error near line N: ..." or "Runtime error near line
//   N: ..." (older: "Error: near line N: ..."), N where the failed
//   statement starts; the file is the one it was given.
// - Firebird isql: "line k, column c" with the line of the failed
//   statement as the server counts it (from its first line that is not
//   blank nor a "--" comment), then "At line N in file FILE" with N isql's count of the same
//   line (from the line after the statement before), or "After line N in
//   file FILE" with N the line before the statement.
// Messages about another file (one the translation reads in turn) are
// passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::optional<int> ClientErrorLine(std::string_view clientErrors, const std::string& translatedPath,
                                   std::string_view translatedText);

#include "compile/SessionDialect.h"

#include <cctype>

#include "util/Text.h"

TSessionDialect TSessionDialect::Of(const TSessionInfo& session) {
  return TSessionDialect{session.Dialect, session.Start, session.Read, session.Mark};
}

namespace {

// A line break ends a client's command, and no client can be trusted with
// another control character in a name.
bool HasControlCharacter(const std::string& path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f)
      return true;
  return false;
}

// Each of chars preceded by escape, and escape itself doubled.
std::string Escaped(const std::string& text, const std::string& chars, char escape) {
  std::string out;
  for (char c : text) {
    if (c == escape || chars.find(c) != std::string::npos)
      out += escape;
    out += c;
  }
  return out;
}

} // namespace

std::string SessionStartText(const TSessionDialect& dialect) {
  if (dialect.Name == "psql")
    return "\\set ON_ERROR_STOP 1\n";
  if (dialect.Name == "sqlite3")
    return ".bail on\n";
  if (dialect.Name == "isql")
    return "SET HEADING OFF;\n";
  return dialect.Start.empty() ? std::string() : dialect.Start + "\n";
}

std::optional<std::string> SessionReadText(const TSessionDialect& dialect,
                                           const std::string& path) {
  if (HasControlCharacter(path))
    return std::nullopt;
  if (dialect.Name == "psql") {
    // Inside single quotes psql undoes a doubled quote and a backslash
    // escape; nothing else is interpolated there.
    std::string quoted;
    for (char c : path) {
      if (c == '\'' || c == '\\')
        quoted += c;
      quoted += c;
    }
    return "\\i '" + quoted + "'\n";
  }
  if (dialect.Name == "sqlite3") {
    // A name beginning with "|" would be run as a command.
    if (!path.empty() && path[0] == '|')
      return std::nullopt;
    return ".read \"" + Escaped(path, "\"", '\\') + "\"\n";
  }
  if (dialect.Name == "isql") {
    // isql's double quotes have no escape known to work for a quote.
    if (path.find('"') != std::string::npos)
      return std::nullopt;
    return "INPUT \"" + path + "\";\n";
  }
  return ReplaceAllTextAscii(dialect.Read, "#FILE_NAME#", path) + "\n";
}

std::string SessionMarkText(const TSessionDialect& dialect, const std::string& mark) {
  if (dialect.Name == "psql")
    return "\\echo " + mark + "\n";
  if (dialect.Name == "sqlite3")
    // ".print" writes where ".output" or ".once" sent the output: a file
    // that leaves its output in a file of its own would get the mark
    // there, and the run would wait for it in vain. A fresh client's output
    // file ends with the client.
    return ".output stdout\n.print " + mark + "\n";
  if (dialect.Name == "isql")
    return "SELECT '" + mark + "' FROM RDB$DATABASE;\n";
  return ReplaceAllTextAscii(dialect.Mark, "#MARK#", mark) + "\n";
}

std::string SessionGuardText(const TSessionDialect& dialect) {
  if (dialect.Name == "psql")
    // A fresh client's exit rolls back a transaction left open; DISCARD ALL
    // (outside a transaction) restores every session setting, drops
    // temporary tables and prepared statements. The notice of a ROLLBACK
    // outside a transaction is not shown, and an error of the guard itself
    // (a transaction a file left failed) stops nothing.
    // DISCARD ALL's steps are sent one by one, all but the release of the
    // session's advisory locks: the registry's lock of the run is one of
    // them and must hold across files.
    // The guard prints nothing: psql's own command tags are left out for
    // its statements, and the file's setting of QUIET is set back after.
    return "\\set ON_ERROR_STOP 0\n"
           "\\set kxr2_quiet :QUIET\n"
           "\\set QUIET on\n"
           "SET client_min_messages = error;\n"
           "ROLLBACK;\n"
           "CLOSE ALL;\n"
           "SET SESSION AUTHORIZATION DEFAULT;\n"
           "RESET ALL;\n"
           "DEALLOCATE ALL;\n"
           "UNLISTEN *;\n"
           "DISCARD PLANS;\n"
           "DISCARD TEMP;\n"
           "DISCARD SEQUENCES;\n"
           "\\set QUIET :kxr2_quiet\n"
           "\\unset kxr2_quiet\n"
           "\\set ON_ERROR_STOP 1\n"
           "\\set AUTOCOMMIT on\n";
  if (dialect.Name == "sqlite3")
    // A savepoint opens a transaction when none is open, so the ROLLBACK
    // that follows ends one either way without an error: what a file left
    // open is rolled back, as a fresh client's exit would.
    return "SAVEPOINT kxr2_guard;\n"
           "ROLLBACK;\n"
           ".bail on\n";
  if (dialect.Name == "isql")
    // A fresh client commits what is left when its input ends.
    return "COMMIT;\nSET HEADING OFF;\n";
  return std::string();
}

std::string SessionRestoreText(const TSessionDialect& dialect, const std::string& terminator) {
  if (dialect.Name != "isql" || terminator.empty() || terminator == ";")
    return std::string();
  return "SET TERM ;" + terminator + "\n";
}

bool SessionTracksTerminator(const TSessionDialect& dialect) {
  return dialect.Name == "isql";
}

namespace {

std::string TrimmedText(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

// The new terminator a "SET TERM x" statement (its terminator removed)
// names; none for any other statement.
std::optional<std::string> TerminatorSet(const std::string& statement) {
  const std::string text = TrimmedText(statement);
  std::size_t i = 0;
  auto word = [&]() {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    return text.substr(start, i - start);
  };
  if (!SameTextAscii(word(), "SET"))
    return std::nullopt;
  const std::string term = word();
  if (!SameTextAscii(term, "TERM") && !SameTextAscii(term, "TERMINATOR"))
    return std::nullopt;
  std::string value = word();
  if (value.empty() || !TrimmedText(text.substr(i)).empty())
    return std::nullopt;
  return value;
}

} // namespace

std::string SessionTerminatorAfter(const std::string& script, const std::string& terminator) {
  std::string current = terminator;
  std::string statement;
  std::size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    if (c == '-' && script.compare(i, 2, "--") == 0) {
      const std::size_t end = script.find('\n', i);
      i = end == std::string::npos ? script.size() : end + 1;
      statement += ' ';
      continue;
    }
    if (c == '/' && script.compare(i, 2, "/*") == 0) {
      const std::size_t end = script.find("*/", i + 2);
      i = end == std::string::npos ? script.size() : end + 2;
      statement += ' ';
      continue;
    }
    if (c == '\'' || c == '"') {
      // A doubled quote inside stays inside.
      std::size_t end = i + 1;
      for (;;) {
        end = script.find(c, end);
        if (end == std::string::npos || end + 1 >= script.size() || script[end + 1] != c)
          break;
        end += 2;
      }
      end = end == std::string::npos ? script.size() : end + 1;
      statement.append(script, i, end - i);
      i = end;
      continue;
    }
    if (!current.empty() && script.compare(i, current.size(), current) == 0) {
      const std::size_t length = current.size();
      if (std::optional<std::string> next = TerminatorSet(statement))
        current = *next;
      statement.clear();
      i += length;
      continue;
    }
    statement += c;
    ++i;
  }
  return current;
}

bool IsSessionMarkLine(const std::string& line, const std::string& mark) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
    --end;
  return line.compare(0, end, mark) == 0 && end == mark.size();
}

bool SessionMarkHasBlankLines(const TSessionDialect& dialect) {
  return dialect.Name == "isql";
}

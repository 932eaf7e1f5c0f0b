// The registry: a table in the target database itself that records what
// that database received, one row per project and source, so that every
// clone, machine and CI job that compiles into the database reads the same
// answer. This unit holds the SQL texts kxr2 sends for it, as pure
// functions of the client's dialect, the table and the values; every value
// is written as a literal of the dialect, never pasted as it stands.
//
// What the database prints back is read by RegistryOutput.h: every text
// comes back hex-encoded after a tag word, so that a name holding blanks,
// separators or line breaks cannot be taken for another field or row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/RegistrySettings.h"

// The SQL client of a session, as the registry must speak to it.
enum class TRegistryDialect {
  Sqlite3, // sqlite3: transactional DDL, a lock row
  Psql,    // psql (PostgreSQL): transactional DDL, an advisory lock
  Isql,    // Firebird isql: DDL commits on its own, a lock row
};

// The dialect of a session's name ("sqlite3", "psql", "isql"); none for a
// generic session or any other name, which has no registry.
std::optional<TRegistryDialect> RegistryDialectOf(std::string_view sessionDialect);
const char* RegistryDialectName(TRegistryDialect dialect);

// The format of the rows kxr2 writes. A row of a higher format was written
// by a newer kxr2, whose meaning this one cannot know: it is refused.
inline constexpr int RegistryFormatVersion = 1;

// The table's columns, in the order the rows are read.
inline constexpr std::size_t RegistryColumnCount = 10;
extern const char* const RegistryColumns[RegistryColumnCount];

// One row: what the database received of one source of one project.
struct TRegistryRow {
  int FormatVersion = RegistryFormatVersion;
  std::string Project{}; // the project's name as the project file gives it
  std::string Source{};  // relative to the project directory, "/" between names
  std::string Digest{};  // the translation's digest, 32 lower-case hex digits
  std::uint64_t Size = 0;
  bool RunOnce = false;
  std::string ReceivedAt{};  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string ReceivedBy{};  // the user who ran kxr2
  std::string ReceivedOn{};  // the host kxr2 ran on
  std::string Kxr2Version{}; // the kxr2 that wrote the row

  bool operator==(const TRegistryRow&) const = default;
};

// A text as an SQL string literal of the dialect. Only for texts that
// RegistryTextProblem accepts. PostgreSQL gets an escape string (E'...'),
// whose meaning does not hang on standard_conforming_strings.
std::string SqlLiteral(TRegistryDialect dialect, std::string_view text);

// What the database knows of the table: one "KXR2C" line per column, then
// the end line. Answers with no column when the table is missing.
std::string RegistryColumnsQuery(TRegistryDialect dialect, const std::string& table);
// Makes the table (and the lock table, for the dialects that use one) when
// missing. On Firebird, which has no "IF NOT EXISTS", it is only sent when
// the columns query found no table.
std::string RegistryCreateSql(TRegistryDialect dialect, const std::string& table);
// The rows of one project: one "KXR2R" line per row, then the end line with
// their count.
std::string RegistryRowsQuery(TRegistryDialect dialect, const std::string& table,
                              const std::string& project);
// Writes one row, replacing the row of the same project and source.
std::string RegistryReceiptSql(TRegistryDialect dialect, const std::string& table,
                               const TRegistryRow& row);

// A source and its receipt in one transaction, where the dialect's DDL is
// transactional: what goes before the file and what goes after its
// receipt. Empty for Firebird, whose isql has its transaction open already
// and commits DDL on its own; its receipt is followed by CommitSql.
std::string BeginSql(TRegistryDialect dialect);
std::string CommitSql(TRegistryDialect dialect);
// Whether a source and its receipt can land together or not at all.
bool TransactionalDdl(TRegistryDialect dialect);

// The run's lock in the database, one per project and table. Try: takes
// it when free and answers with one "KXR2L" line naming the holder (this
// run's holder text when taken). Release: gives it back, only when this run
// holds it. holder: a text that tells this run from every other (user,
// host, process and a random part).
std::string RegistryTryLockSql(TRegistryDialect dialect, const std::string& table,
                               const std::string& project, const std::string& holder,
                               const std::string& since);
std::string RegistryReleaseSql(TRegistryDialect dialect, const std::string& table,
                               const std::string& project, const std::string& holder);
// Hands the lock of a run that is gone (oldHolder) to holder, only while
// oldHolder still holds it. Not for psql, whose lock ends with its session.
std::string RegistryTakeOverLockSql(TRegistryDialect dialect, const std::string& table,
                                    const std::string& project, const std::string& oldHolder,
                                    const std::string& holder, const std::string& since);

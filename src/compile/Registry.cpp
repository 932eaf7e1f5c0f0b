#include "compile/Registry.h"

#include <array>

const char* const RegistryColumns[RegistryColumnCount] = {
    "format_version", "project",     "source",      "digest",      "size",
    "run_once",       "received_at", "received_by", "received_on", "kxr2_version",
};

std::optional<TRegistryDialect> RegistryDialectOf(std::string_view sessionDialect) {
  if (sessionDialect == "sqlite3")
    return TRegistryDialect::Sqlite3;
  if (sessionDialect == "psql")
    return TRegistryDialect::Psql;
  if (sessionDialect == "isql")
    return TRegistryDialect::Isql;
  return std::nullopt;
}

const char* RegistryDialectName(TRegistryDialect dialect) {
  switch (dialect) {
  case TRegistryDialect::Sqlite3:
    return "sqlite3";
  case TRegistryDialect::Psql:
    return "psql";
  case TRegistryDialect::Isql:
    break;
  }
  return "isql";
}

std::string SqlLiteral(TRegistryDialect dialect, std::string_view text) {
  // A quote is doubled in every dialect. PostgreSQL's escape string also
  // takes a backslash as an escape, so it is doubled there: the literal then
  // means the same whatever standard_conforming_strings says.
  std::string literal = dialect == TRegistryDialect::Psql ? "E'" : "'";
  for (char c : text) {
    if (c == '\'')
      literal += "''";
    else if (c == '\\' && dialect == TRegistryDialect::Psql)
      literal += "\\\\";
    else
      literal += c;
  }
  literal += '\'';
  return literal;
}

namespace {

std::string LockTable(const std::string& table) {
  return table + "_lock";
}

// One field of an answer line: the text of expr, after an "x" so that it is
// never empty, hex-encoded. Firebird's isql prints a text cast to OCTETS in
// hex, one field per column (its answers are asked in list form, where each
// column is a line of its own after its name, KXR2F).
std::string HexField(TRegistryDialect dialect, const std::string& expr) {
  switch (dialect) {
  case TRegistryDialect::Sqlite3:
    return "hex('x' || (" + expr + "))";
  case TRegistryDialect::Psql:
    return "encode(convert_to('x' || (" + expr + ")::text, 'UTF8'), 'hex')";
  case TRegistryDialect::Isql:
    break;
  }
  return "CAST('x' || (" + expr + ") AS VARCHAR(8200) CHARACTER SET OCTETS) AS kxr2f";
}

// A SELECT list of one answer line: the tag, the fields, and (for rows)
// the closing tag, joined into one text column named kxr2 (so that a
// header, should a file have turned headers on, holds no tag), or given as
// columns of their own on Firebird.
std::string AnswerLine(TRegistryDialect dialect, const std::string& tag,
                       const std::vector<std::string>& exprs, const std::string& closing) {
  std::string list;
  if (dialect == TRegistryDialect::Isql) {
    list = "'" + tag + "' AS kxr2f";
    for (const std::string& expr : exprs)
      list += ", " + HexField(dialect, expr);
    if (!closing.empty())
      list += ", '" + closing + "' AS kxr2f";
    return list;
  }
  list = "'" + tag + "'";
  for (const std::string& expr : exprs)
    list += " || ' ' || " + HexField(dialect, expr);
  if (!closing.empty())
    list += " || ' " + closing + "'";
  return list + " AS kxr2";
}

// The end line: its tag and the count of the lines before it.
std::string EndLine(TRegistryDialect dialect) {
  if (dialect == TRegistryDialect::Isql)
    return "'KXR2E' AS kxr2f, COUNT(*) AS kxr2f";
  if (dialect == TRegistryDialect::Psql)
    return "'KXR2E ' || count(*)::text AS kxr2";
  return "'KXR2E ' || count(*) AS kxr2";
}

// A query whose answer goes to standard output untouched by the client's
// print settings: psql's COPY, sqlite3's list form, Firebird's list form
// (put back afterwards).
std::string Answer(TRegistryDialect dialect, const std::string& select) {
  switch (dialect) {
  case TRegistryDialect::Psql:
    return "COPY (" + select + ") TO STDOUT;\n";
  case TRegistryDialect::Sqlite3:
    // A file may have left sqlite3 printing boxes or columns, which wrap a
    // long line; the plain list form prints each line whole. sqlite3 cannot
    // tell the earlier form, so the list form stays for the files after.
    return ".mode list\n.headers off\n" + select + ";\n";
  case TRegistryDialect::Isql:
    break;
  }
  return "SET LIST ON;\n" + select + ";\nSET LIST OFF;\n";
}

} // namespace

std::string RegistryColumnsQuery(TRegistryDialect dialect, const std::string& table) {
  switch (dialect) {
  case TRegistryDialect::Sqlite3: {
    const std::string from = " FROM pragma_table_info(" + SqlLiteral(dialect, table) + ")";
    return Answer(dialect, "SELECT " + AnswerLine(dialect, "KXR2C", {"name"}, "") + from) +
           Answer(dialect, "SELECT " + EndLine(dialect) + from);
  }
  case TRegistryDialect::Psql: {
    const std::string from = " FROM information_schema.columns WHERE table_schema = "
                             "current_schema() AND table_name = " +
                             SqlLiteral(dialect, table);
    return Answer(dialect, "SELECT " + AnswerLine(dialect, "KXR2C", {"column_name"}, "") + from) +
           Answer(dialect, "SELECT " + EndLine(dialect) + from);
  }
  case TRegistryDialect::Isql:
    break;
  }
  // Firebird keeps names upper case and padded with blanks.
  std::string upper = table;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  const std::string from =
      " FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = " + SqlLiteral(dialect, upper);
  return Answer(dialect,
                "SELECT " + AnswerLine(dialect, "KXR2C", {"LOWER(TRIM(RDB$FIELD_NAME))"}, "") + from) +
         Answer(dialect, "SELECT " + EndLine(dialect) + from);
}

std::string RegistryCreateSql(TRegistryDialect dialect, const std::string& table) {
  const bool firebird = dialect == TRegistryDialect::Isql;
  // Firebird has no "IF NOT EXISTS"; its texts are UTF-8 by column, and an
  // index on a long source name would pass its key limit, so the row of a
  // project and source is kept one by the lock instead of a key.
  const std::string create = firebird ? "CREATE TABLE " : "CREATE TABLE IF NOT EXISTS ";
  const std::string text = firebird ? " CHARACTER SET UTF8 NOT NULL" : " NOT NULL";
  auto varchar = [&](std::size_t n) { return "VARCHAR(" + std::to_string(n) + ")" + text; };
  std::string sql = create + table + " (format_version INTEGER NOT NULL, project " +
                    varchar(RegistryMaxProject) + ", source " + varchar(RegistryMaxSource) +
                    ", digest " + varchar(64) + ", size BIGINT NOT NULL, run_once INTEGER NOT NULL" +
                    ", received_at " + varchar(RegistryMaxShort) + ", received_by " +
                    varchar(RegistryMaxShort) + ", received_on " + varchar(RegistryMaxShort) +
                    ", kxr2_version " + varchar(RegistryMaxShort) +
                    (firebird ? ")" : ", PRIMARY KEY (project, source))") + ";\n";
  // PostgreSQL locks with an advisory lock and needs no table for it.
  if (dialect != TRegistryDialect::Psql)
    sql += create + LockTable(table) + " (project " + varchar(RegistryMaxProject) +
           " PRIMARY KEY, holder " + varchar(RegistryMaxShort * 3) + ", since " +
           varchar(RegistryMaxShort) + ");\n";
  if (firebird)
    sql += "COMMIT;\n";
  return sql;
}

std::string RegistryRowsQuery(TRegistryDialect dialect, const std::string& table,
                              const std::string& project) {
  std::vector<std::string> fields(RegistryColumns, RegistryColumns + RegistryColumnCount);
  const std::string from = " FROM " + table + " WHERE project = " + SqlLiteral(dialect, project);
  return Answer(dialect, "SELECT " + AnswerLine(dialect, "KXR2R", fields, "KXR2Z") + from +
                             " ORDER BY source") +
         Answer(dialect, "SELECT " + EndLine(dialect) + from);
}

std::string RegistryReceiptSql(TRegistryDialect dialect, const std::string& table,
                               const TRegistryRow& row) {
  auto text = [&](const std::string& value) { return SqlLiteral(dialect, value); };
  const std::string values = std::to_string(row.FormatVersion) + ", " + text(row.Project) + ", " +
                             text(row.Source) + ", " + text(row.Digest) + ", " +
                             std::to_string(row.Size) + ", " + (row.RunOnce ? "1" : "0") + ", " +
                             text(row.ReceivedAt) + ", " + text(row.ReceivedBy) + ", " +
                             text(row.ReceivedOn) + ", " + text(row.Kxr2Version);
  std::string columns;
  for (const char* column : RegistryColumns)
    columns += (columns.empty() ? "" : ", ") + std::string(column);
  switch (dialect) {
  case TRegistryDialect::Sqlite3:
    return "INSERT OR REPLACE INTO " + table + " (" + columns + ") VALUES (" + values + ");\n";
  case TRegistryDialect::Psql: {
    std::string update;
    for (const char* column : RegistryColumns)
      if (std::string_view(column) != "project" && std::string_view(column) != "source")
        update += (update.empty() ? "" : ", ") + std::string(column) + " = EXCLUDED." + column;
    return "INSERT INTO " + table + " (" + columns + ") VALUES (" + values +
           ") ON CONFLICT (project, source) DO UPDATE SET " + update + ";\n";
  }
  case TRegistryDialect::Isql:
    break;
  }
  return "UPDATE OR INSERT INTO " + table + " (" + columns + ") VALUES (" + values +
         ") MATCHING (project, source);\n";
}

bool TransactionalDdl(TRegistryDialect dialect) {
  return dialect != TRegistryDialect::Isql;
}

std::string BeginSql(TRegistryDialect dialect) {
  switch (dialect) {
  case TRegistryDialect::Sqlite3:
    // Takes the write lock at once, so that the file does not meet another
    // writer half way.
    return "BEGIN IMMEDIATE;\n";
  case TRegistryDialect::Psql:
    return "BEGIN;\n";
  case TRegistryDialect::Isql:
    break;
  }
  return {};
}

std::string CommitSql(TRegistryDialect) {
  return "COMMIT;\n";
}

std::string RegistryTryLockSql(TRegistryDialect dialect, const std::string& table,
                               const std::string& project, const std::string& holder,
                               const std::string& since) {
  auto text = [&](const std::string& value) { return SqlLiteral(dialect, value); };
  if (dialect == TRegistryDialect::Psql) {
    // An advisory lock of the session: it ends with the connection, so a
    // run that is killed leaves none behind. PostgreSQL does not tell who
    // holds it.
    const std::string key = "hashtextextended(" + text(table + ":" + project) + ", 0)";
    return Answer(dialect, "SELECT " +
                               AnswerLine(dialect, "KXR2L",
                                          {"CASE WHEN pg_try_advisory_lock(" + key + ") THEN " +
                                               text(holder) + " ELSE 'another session' END",
                                           "''"},
                                          "")) +
           Answer(dialect, "SELECT 'KXR2E 1'");
  }
  // A row in the lock table: it is taken by the statement that inserts it
  // only where no row of the project stands, and the answer names whoever
  // holds it then.
  const std::string lock = LockTable(table);
  const std::string from = dialect == TRegistryDialect::Isql ? " FROM RDB$DATABASE" : "";
  const std::string where = " FROM " + lock + " WHERE project = " + text(project);
  std::string sql = "INSERT INTO " + lock + " (project, holder, since) SELECT " + text(project) +
                    ", " + text(holder) + ", " + text(since) + from +
                    " WHERE NOT EXISTS (SELECT 1" + where + ");\n";
  if (dialect == TRegistryDialect::Isql)
    sql += "COMMIT;\n";
  return sql +
         Answer(dialect, "SELECT " + AnswerLine(dialect, "KXR2L", {"holder", "since"}, "") + where) +
         Answer(dialect, "SELECT " + EndLine(dialect) + where);
}

std::string RegistryReleaseSql(TRegistryDialect dialect, const std::string& table,
                               const std::string& project, const std::string& holder) {
  auto text = [&](const std::string& value) { return SqlLiteral(dialect, value); };
  if (dialect == TRegistryDialect::Psql)
    return Answer(dialect, "SELECT 'KXR2U ' || pg_advisory_unlock(hashtextextended(" +
                               text(table + ":" + project) + ", 0))::text");
  std::string sql = "DELETE FROM " + LockTable(table) + " WHERE project = " + text(project) +
                    " AND holder = " + text(holder) + ";\n";
  if (dialect == TRegistryDialect::Isql)
    sql += "COMMIT;\n";
  return sql;
}

std::string RegistryTakeOverLockSql(TRegistryDialect dialect, const std::string& table,
                                    const std::string& project, const std::string& oldHolder,
                                    const std::string& holder, const std::string& since) {
  auto text = [&](const std::string& value) { return SqlLiteral(dialect, value); };
  std::string sql = "UPDATE " + LockTable(table) + " SET holder = " + text(holder) +
                    ", since = " + text(since) + " WHERE project = " + text(project) +
                    " AND holder = " + text(oldHolder) + ";\n";
  if (dialect == TRegistryDialect::Isql)
    sql += "COMMIT;\n";
  return sql;
}

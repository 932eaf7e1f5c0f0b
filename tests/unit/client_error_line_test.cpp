// The line of the translated file that a client's error points at, read
// from what psql, sqlite3 and Firebird isql write to standard error (the
// texts below are theirs, from runs of the real clients on these files).
#include "compile/ClientErrorLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Feeds each client message to ClientErrorLine together with the translation that provoked it, and
// compares the result with the line where the mistake really stands, counted from 1. The number a
// client prints can differ from that line, so the layout of the texts matters: adding or removing
// a line in a shared one shifts the numbers its cases expect.
TEST(ClientErrorLine, ReadsTheLineEachClientNames) {
  // The psql and isql messages are built from this path, and the same string goes into the call; a
  // message naming a different path must give no line. The sqlite3 messages carry no path and
  // count by their line number alone.
  const std::string file = "/w/p/v021.sql";
  struct Case {
    std::string Name;
    std::string Translation;
    std::string Errors;
    // nullopt means that nothing in the message can be tied to the translated file.
    std::optional<int> Line;
  };
  const std::string table = "create table t(id int);\nselect 1;\ncreate table r(a int,,\n b int);\n";
  const std::string function = "select 1;\ncreate or replace function g() returns int as $$\n"
                               "begin\n  return 1,,;\nend $$ language plpgsql;\n";
  const std::string isql = "create table t(id int);\ncommit;\nselect 1\nfrom rdb$database;\n"
                           "create table r(a int,,\n b int);\n";
  const std::string isqlBlank = "select 1 from rdb$database;\n\nselect nope\n from rdb$database;\n";
  const std::vector<Case> cases = {
      // psql names the statement's last line; its "LINE k:" shows the line
      // of the error, which is found in the translation.
      {"psql, a table",
       table,
       "psql:" + file + ":4: ERROR:  syntax error at or near \",\"\nLINE 1: create table r(a "
       "int,,\n                             ^\n",
       3},
      {"psql, a function body",
       function,
       "psql:" + file + ":5: ERROR:  syntax error at or near \",\"\nLINE 3:   return 1,,;\n"
       "                   ^\n",
       4},
      {"psql, a long line cut", function,
       "psql:" + file + ":5: ERROR:  x\nLINE 3: ...turn 1,,;\n", 4},
      {"psql, without LINE", table, "psql:" + file + ":4: ERROR:  permission denied\n", 4},
      {"psql, LINE text not in the file", table,
       "psql:" + file + ":4: ERROR:  x\nLINE 1: something else\n", 4},
      // A file the translation reads in turn is not the translated file.
      {"psql, another file", table, "psql:/w/p/other.sql:2: ERROR:  x\n", std::nullopt},
      {"psql, a notice before the error",
       table,
       "psql:" + file + ":1: NOTICE:  relation \"t\" already exists, skipping\npsql:" + file +
           ":4: ERROR:  permission denied\n",
       4},
      {"psql, its own error", table, "psql:" + file + ":2: error: \\i: no such file\n", 2},
      {"sqlite3, parse error",
       table,
       "Parse error near line 3: near \",\": syntax error\n  create table r(a int,,  b int);\n"
       "                       ^--- error here\n",
       3},
      {"sqlite3, runtime error", table, "Runtime error near line 2: no such table: nope\n", 2},
      {"sqlite3, older form", table, "Error: near line 3: near \",\": syntax error\n", 3},
      // isql names where the statement starts and the line within it.
      {"isql, within the statement's first line",
       isql,
       "Statement failed, SQLSTATE = 42000\nDynamic SQL Error\n-SQL error code = -104\n"
       "-Token unknown - line 1, column 22\n-,\nAt line 5 in file " +
           file + "\n",
       5},
      {"isql, blank lines before the statement",
       isqlBlank,
       "Statement failed, SQLSTATE = 42S22\nDynamic SQL Error\n-SQL error code = -206\n"
       "-Column unknown\n-NOPE\n-At line 1, column 8\nAt line 2 in file " +
           file + "\n",
       3},
      // "After line N": the statement follows line N.
      {"isql, after line", isql, "Statement failed\nAfter line 4 in file " + file + "\n", 5},
      {"isql, after line 0, within the statement",
       "\nCREATE OR ALTER VIEW V AS\nSELECT c.no_such_column\nFROM c;\n",
       "Statement failed, SQLSTATE = 42S22\nunsuccessful metadata update\n-CREATE OR ALTER VIEW "
       "V failed\n-Dynamic SQL Error\n-SQL error code = -206\n-Column unknown\n"
       "-C.NO_SUCH_COLUMN\n-At line 2, column 16\nAfter line 0 in file " +
           file + "\n",
       3},
      {"isql, a line past the file", "", "-At line 2, column 1\nAt line 7 in file " + file + "\n",
       7},
      {"isql, a comment before the statement",
       "-- the audit table\nCREATE TABLE audit (\n  id INTEGER NOT NULL,\n"
       "  happened_at TIMESTAMP NOT NULL,,\n  note VARCHAR(100)\n);\n",
       "Statement failed, SQLSTATE = 42000\nDynamic SQL Error\n-SQL error code = -104\n"
       "-Token unknown - line 3, column 33\n-,\nAt line 3 in file " +
           file + "\n",
       4},
      {"isql, a procedure's body after SET TERM",
       "SET TERM ^ ;\nCREATE OR ALTER PROCEDURE p\nAS\n\nBEGIN\n  INSERT INTO t (a)\n"
       "  VALUES (:a),,\n  RETURNING id;\nEND^\n",
       "Statement failed, SQLSTATE = 42000\nDynamic SQL Error\n-SQL error code = -104\n"
       "-Token unknown - line 6, column 15\n-,\nAt line 7 in file " +
           file + "\n",
       7},
      {"isql, another file", isql, "At line 4 in file /w/p/x.sql\n", std::nullopt},
      {"nothing a client names", table, "ERROR: out of memory\n", std::nullopt},
      {"CR LF lines", table, "Parse error near line 3: x\r\n", 3},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so the case name is what tells the failing
  // rows apart.
  for (const Case& c : cases)
    EXPECT_EQ(ClientErrorLine(c.Errors, file, c.Translation), c.Line) << c.Name;
}

} // namespace

// What a session says to each client: file names quoted as each client
// undoes them (or refused), the marks, the terminator a Firebird script
// leaves, and the client's output split at the marks.
#include "compile/ClientSession.h"
#include "compile/SessionDialect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TSessionDialect Dialect(const std::string& name) {
  return TSessionDialect{name, "start", "read #file_name# now", "mark #MARK#"};
}

TEST(SessionDialect, FileNamesAreQuotedAsEachClientUndoesThem) {
  struct Case {
    std::string dialect, path;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {"psql", "/p/a.sql", "\\i '/p/a.sql'\n"},
      {"psql", "/p/it's.sql", "\\i '/p/it''s.sql'\n"},
      {"psql", "C:\\p\\a b.sql", "\\i 'C:\\\\p\\\\a b.sql'\n"},
      {"psql", "/p/\"q\".sql", "\\i '/p/\"q\".sql'\n"},
      {"psql", "/p/:x`y`.sql", "\\i '/p/:x`y`.sql'\n"},
      {"psql", "/p/\xC3\xBC.sql", "\\i '/p/\xC3\xBC.sql'\n"},
      {"sqlite3", "/p/a b.sql", ".read \"/p/a b.sql\"\n"},
      {"sqlite3", "/p/it's.sql", ".read \"/p/it's.sql\"\n"},
      {"sqlite3", "/p/\"q\".sql", ".read \"/p/\\\"q\\\".sql\"\n"},
      {"sqlite3", "C:\\p\\n.sql", ".read \"C:\\\\p\\\\n.sql\"\n"},
      {"sqlite3", "/p/\xC3\xBC.sql", ".read \"/p/\xC3\xBC.sql\"\n"},
      {"sqlite3", "|rm x", std::nullopt},
      {"isql", "/p/it's a.sql", "INPUT \"/p/it's a.sql\";\n"},
      {"isql", "C:\\p\\a.sql", "INPUT \"C:\\p\\a.sql\";\n"},
      {"isql", "/p/\"q\".sql", std::nullopt},
      {"generic", "/p/a.sql", "read /p/a.sql now\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionReadText(Dialect(c.dialect), c.path), c.read) << c.dialect << " " << c.path;
  // A line break would end the command early in every client, and no other
  // control character is trusted.
  for (const std::string dialect : {"psql", "sqlite3", "isql", "generic"})
    for (const std::string path : {"/p/a\nb.sql", "/p/a\rb.sql", "/p/a\tb.sql", "/p/a\x7f.sql"})
      EXPECT_EQ(SessionReadText(Dialect(dialect), path), std::nullopt) << dialect;
}

TEST(SessionDialect, StartAndMarkTexts) {
  struct Case {
    std::string dialect, start, mark;
  };
  const std::vector<Case> cases = {
      {"psql", "\\set ON_ERROR_STOP 1\n", "\\echo M1\n"},
      {"sqlite3", ".bail on\n", ".output stdout\n.print M1\n"},
      {"isql", "SET HEADING OFF;\n", "SELECT 'M1' FROM RDB$DATABASE;\n"},
      {"generic", "start\n", "mark M1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionStartText(Dialect(c.dialect)), c.start) << c.dialect;
    EXPECT_EQ(SessionMarkText(Dialect(c.dialect), "M1"), c.mark) << c.dialect;
  }
  EXPECT_EQ(SessionStartText(TSessionDialect{"generic", "", "r", "m"}), "");
  // Only isql prints blank lines around its mark and needs a terminator
  // set back.
  EXPECT_TRUE(SessionMarkHasBlankLines(Dialect("isql")));
  EXPECT_FALSE(SessionMarkHasBlankLines(Dialect("psql")));
  EXPECT_EQ(SessionRestoreText(Dialect("isql"), "^"), "SET TERM ;^\n");
  EXPECT_EQ(SessionRestoreText(Dialect("isql"), ";"), "");
  EXPECT_EQ(SessionRestoreText(Dialect("psql"), "^"), "");
}

TEST(SessionDialect, TerminatorLeftByAFirebirdScript) {
  struct Case {
    std::string script, terminator;
  };
  const std::vector<Case> cases = {
      {"", ";"},
      {"create table t (a int);\n", ";"},
      {"SET TERM ^ ;\ncreate procedure p as begin exit; end^\n", "^"},
      {"set term ^ ;\nx^\nSET TERM ; ^\nselect 1 from rdb$database;\n", ";"},
      {"SET TERMINATOR !! ;\nx!!\n", "!!"},
      // Inside comments and quotes nothing counts.
      {"/* SET TERM ^ ; */\nselect 1 from rdb$database;\n", ";"},
      {"-- SET TERM ^ ;\nselect 1;\n", ";"},
      {"select 'SET TERM ^ ;' from rdb$database;\n", ";"},
      {"select 'it''s; SET TERM ^ ;' from rdb$database;\n", ";"},
      // Not a terminator statement.
      {"SET TERMS ^ ;\n", ";"},
      {"SET TERM ^ x;\n", ";"},
      // The last statement left unfinished changes nothing.
      {"SET TERM ^ ;\nSET TERM ; ", "^"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionTerminatorAfter(c.script, ";"), c.terminator) << c.script;
  EXPECT_EQ(SessionTerminatorAfter("SET TERM ; ^\n", "^"), ";");
}

TEST(SessionDialect, MarkLines) {
  EXPECT_TRUE(IsSessionMarkLine("M1", "M1"));
  EXPECT_TRUE(IsSessionMarkLine("M1 ", "M1"));
  EXPECT_TRUE(IsSessionMarkLine("M1\r", "M1"));
  EXPECT_FALSE(IsSessionMarkLine("M1x", "M1"));
  EXPECT_FALSE(IsSessionMarkLine(" M1", "M1"));
  EXPECT_FALSE(IsSessionMarkLine("M", "M1"));
  EXPECT_FALSE(IsSessionMarkLine("", "M1"));
}

// Feeds output in the pieces given; returns what was shown and whether the
// mark came.
std::pair<std::string, bool> Split(bool blankLines, const std::vector<std::string>& pieces,
                                   const std::string& mark = "MK") {
  TSessionOutput output(blankLines);
  output.Expect(mark);
  std::string shown;
  bool found = false;
  for (const std::string& piece : pieces)
    found = output.Take(piece, shown) || found;
  return {shown, found};
}

// Every split of the text into two pieces gives the same result as the
// whole.
void ExpectSameInPieces(bool blankLines, const std::string& text, const std::string& shown,
                        bool found) {
  EXPECT_EQ(Split(blankLines, {text}), std::make_pair(shown, found)) << text;
  for (std::size_t i = 0; i <= text.size(); ++i)
    EXPECT_EQ(Split(blankLines, {text.substr(0, i), text.substr(i)}), std::make_pair(shown, found))
        << text << " at " << i;
  std::vector<std::string> bytes;
  for (char c : text)
    bytes.emplace_back(1, c);
  EXPECT_EQ(Split(blankLines, bytes), std::make_pair(shown, found)) << text << " bytewise";
}

TEST(SessionOutput, OutputBeforeTheMarkIsShownWithoutIt) {
  struct Case {
    bool blankLines;
    std::string output, shown;
    bool found;
  };
  const std::vector<Case> cases = {
      {false, "MK\n", "", true},
      {false, "a\nb\nMK\n", "a\nb\n", true},
      {false, "a\nMK \r\n", "a\n", true},
      // Not the mark: a longer line, a mark inside a line, no line end yet.
      {false, "MKX\nMK\n", "MKX\n", true},
      {false, "x MK\n", "x MK\n", false},
      {false, "a\nMK", "a\n", false},
      {false, "prompt> ", "prompt> ", false},
      // isql: a blank line before the mark and one after belong to it.
      {true, "\nMK \n\n", "", true},
      {true, "row\n\nMK \n\n", "row\n", true},
      {true, "row\n\n\nMK \n\n", "row\n\n", true},
      {true, "row\n\n", "row\n", false},
  };
  for (const Case& c : cases)
    ExpectSameInPieces(c.blankLines, c.output, c.shown, c.found);
}

TEST(SessionOutput, WhatFollowsAMarkIsKeptForTheNext) {
  TSessionOutput output(true);
  output.Expect("M1");
  std::string shown;
  EXPECT_TRUE(output.Take("a\n\nM1 \n\nb\n\nM2 \n", shown));
  EXPECT_EQ(shown, "a\n");
  output.Expect("M2");
  shown.clear();
  EXPECT_TRUE(output.Take("", shown));
  EXPECT_EQ(shown, "b\n");
  // The blank line after M2 has not come yet: it is dropped when it does.
  output.Expect("M3");
  shown.clear();
  EXPECT_FALSE(output.Take("\nc\n", shown));
  EXPECT_EQ(shown, "c\n");
}

} // namespace

// The registry's SQL texts and the reading of what the database prints
// back: values become literals that mean themselves in every dialect, and
// an answer is read whole or not at all, whatever frame the client puts
// around it.
#include "compile/Registry.h"
#include "compile/RegistryOutput.h"
#include "compile/RunOnceReview.h"
#include "util/Console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using enum TRegistryDialect;

// The name is matched exactly and in its own case: SQLITE3 is no dialect although sqlite3 is one.
// An unknown or empty name gives nullopt rather than a default dialect, so a caller has to handle
// a session without a registry.
TEST(Registry, DialectsByTheSessionsName) {
  EXPECT_EQ(RegistryDialectOf("sqlite3"), Sqlite3);
  EXPECT_EQ(RegistryDialectOf("psql"), Psql);
  EXPECT_EQ(RegistryDialectOf("isql"), Isql);
  // A generic session keeps no registry.
  EXPECT_EQ(RegistryDialectOf("generic"), std::nullopt);
  EXPECT_EQ(RegistryDialectOf("SQLITE3"), std::nullopt);
  EXPECT_EQ(RegistryDialectOf(""), std::nullopt);
}

// SqlLiteral doubles each single quote in every dialect. Psql also gets the E prefix and doubled
// backslashes, and both are needed together: for the text \'; DROP TABLE t; -- doubling the quote
// alone would give E'\''; and there the backslash takes the first quote, the second ends the
// string, and the DROP runs as a statement.
TEST(Registry, LiteralsMeanTheirTextInEveryDialect) {
  struct Case {
    TRegistryDialect Dialect;
    std::string Text;
    std::string Literal;
  };
  // Texts and literals are shown through C++ escaping, which halves the backslashes: the Psql text
  // "a\\" is the letter and one backslash, and its literal E'a\\' holds two.
  const std::vector<Case> cases = {
      {Sqlite3, "src/a.mql", "'src/a.mql'"},
      {Sqlite3, "it's", "'it''s'"},
      // sqlite3 and Firebird take a backslash as it stands.
      {Sqlite3, "a\\b", "'a\\b'"},
      {Isql, "x'); DROP TABLE t; --", "'x''); DROP TABLE t; --'"},
      {Isql, "a\\b", "'a\\b'"},
      // An escape string means the same whatever standard_conforming_strings
      // says: the backslash is doubled, not left to end the quote.
      {Psql, "a\\", "E'a\\\\'"},
      {Psql, "\\'; DROP TABLE t; --", "E'\\\\''; DROP TABLE t; --'"},
      {Psql, "", "E''"},
      {Sqlite3, "caf\xC3\xA9", "'caf\xC3\xA9'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SqlLiteral(c.Dialect, c.Text), c.Literal) << c.Text;
}

// RegistryTextProblem answers with a message, empty when the text is fit. The loop compares only
// emptiness, so the wording may change without touching these cases. The limit is inclusive: with
// 200 given, 200 letters pass and 201 do not.
TEST(Registry, TextsTheDatabaseCannotTakeAreNamed) {
  struct Case {
    std::string Text;
    bool Accepted;
  };
  // The text with a zero byte is built with an explicit length of 3, since a std::string made from
  // the bare literal would end at the zero and become the acceptable "a".
  const std::vector<Case> cases = {
      {"shop", true},
      {"src/a b|c;d.mql", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      // A line break would end the client's command line in the middle of
      // the literal.
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"a\x7F", false},
      // Not UTF-8: a Latin-1 byte, an overlong slash, a surrogate, cut short.
      {"caf\xE9", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xC3", false},
      {std::string(201, 'a'), false},
      {std::string(200, 'a'), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RegistryTextProblem(c.Text, 200).empty(), c.Accepted) << c.Text;
}

// Texts that only inform, such as a user name, must not stop a receipt, so what does not fit is
// replaced by a question mark or cut off instead of being refused.
TEST(Registry, InformativeTextsAreMadeFitNotRefused) {
  struct Case {
    std::string Text;
    std::size_t Max;
    std::string Fit;
  };
  // The limit counts bytes, not characters. "ab\xC3\xBC" is three characters but four bytes;
  // cutting at 3 would leave a lone C3, which is not UTF-8, so the whole character goes and "ab"
  // remains.
  const std::vector<Case> cases = {
      {"ann", 10, "ann"},
      // A Windows user name in the ANSI code page (windows-1252).
      {"J\xFCrgen", 10, "J?rgen"},
      {"J\xC3\xBCrgen", 10, "J\xC3\xBCrgen"},
      {"a\nb\tc", 10, "a?b?c"},
      // Cut at a character's start, never inside one.
      {"ab\xC3\xBC", 3, "ab"},
      {"abcdef", 4, "abcd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistryInformativeText(c.Text, c.Max), c.Fit) << c.Text;
    // Ties the two functions together: whatever RegistryInformativeText makes must pass
    // RegistryTextProblem under the same limit. A change to the rules of one has to be carried
    // over to the other.
    EXPECT_EQ(RegistryTextProblem(RegistryInformativeText(c.Text, c.Max), c.Max), "") << c.Text;
  }
}

// Names go into the SQL as bare identifiers, so the accepted form is narrow: lower-case letters,
// digits and underscores, with no digit in front. Upper case is refused because databases fold
// unquoted names differently, PostgreSQL to lower and Firebird to upper case. The alphabet with
// its 26 letters still fits; with one character more it does not.
TEST(Registry, TableNamesNeedNoQuoting) {
  for (const char* name : {"kxr2_received", "_r", "shop2", "abcdefghijklmnopqrstuvwxyz"})
    EXPECT_TRUE(IsRegistryTableName(name)) << name;
  for (const char* name :
       {"", "Kxr2", "2shop", "a-b", "a b", "a;drop", "\"x\"", "abcdefghijklmnopqrstuvwxyz_"})
    EXPECT_FALSE(IsRegistryTableName(name)) << name;
}

// Project and source both contain a quote, so a value pasted in between plain quotes would show up
// as 'it's' and break the statement.
TEST(Registry, EveryValueOfAReceiptIsALiteral) {
  TRegistryRow row{.Project = "it's",
                   .Source = "src/o'brien.mql",
                   .Digest = std::string(32, 'a'),
                   .Size = 12,
                   .RunOnce = true,
                   .ReceivedAt = "2027-01-04T21:00:00Z",
                   .ReceivedBy = "ann",
                   .ReceivedOn = "host",
                   .Kxr2Version = "1.0.3"};
  for (TRegistryDialect dialect : {Sqlite3, Psql, Isql}) {
    const std::string sql = RegistryReceiptSql(dialect, "kxr2_received", row);
    // The expected text comes from SqlLiteral itself, so this shows only that the receipt uses it;
    // whether the literals are right is settled by the test of the literals above.
    EXPECT_NE(sql.find(SqlLiteral(dialect, row.Project)), std::string::npos) << sql;
    EXPECT_NE(sql.find(SqlLiteral(dialect, row.Source)), std::string::npos) << sql;
    EXPECT_EQ(sql.find("'it's'"), std::string::npos) << sql;
  }
}

// An answer as sqlite3 prints it in its default list form.
std::string RowLine(const std::vector<std::string>& fields) {
  // Fields are separated by single blanks, which is unambiguous because hex contains none.
  // RegistryFieldHex encodes an x in front of the value, so an empty value is still the token 78
  // and not a gap. The tests below cut this line at fixed offsets and depend on its exact layout.
  std::string line = "KXR2R";
  for (const std::string& field : fields)
    line += " " + RegistryFieldHex(field);
  return line + " KXR2Z\n";
}

std::vector<std::string> RowFields(const std::string& source, const std::string& digest,
                                   const std::string& version = "1") {
  // The order is that of the columns in an answer, and the tests replace fields by index: 0 is the
  // format version, 1 the project, 3 the digest, 4 the size, 5 the run-once flag.
  return {version, "shop", source, digest, "12", "1", "2027-01-04T21:00:00Z", "ann", "h", "1.0.3"};
}

const std::string DigestA(32, 'a');

TEST(RegistryOutput, AnswersReadWhateverFrameTheClientPutsAround) {
  // The value holds a blank, a bar and a line break, each of which a client's frame could also
  // contain. As hex it is 786120627c630a64: 78 for the leading x, then the seven bytes of the
  // text.
  const std::string hex = RegistryFieldHex("a b|c\nd");
  struct Case {
    std::string Name;
    std::string Output;
  };
  // In the isql form the tag and its value stand on separate lines, each behind the column name
  // KXR2F, so the reader must join them across lines. The other forms keep tag and value on one
  // line inside bars, quotes or headings.
  const std::vector<Case> cases = {
      {"list", "KXR2C " + hex + "\nKXR2E 1\n"},
      {"headers on", "kxr2\nKXR2C " + hex + "\nkxr2\nKXR2E 1\n"},
      {"box", "\xE2\x94\x82 KXR2C " + hex + " \xE2\x94\x82\n\xE2\x94\x82 KXR2E 1 \xE2\x94\x82\n"},
      {"csv quotes", "\"KXR2C " + hex + "\"\r\n\"KXR2E 1\"\r\n"},
      {"isql list form",
       "\nKXR2F                           KXR2C\nKXR2F                           " + hex +
           "\n\n\n\nKXR2F      KXR2E\nKXR2F      1\n\n"},
      {"lower-case hex", "KXR2C 786120627c630a64\nKXR2E 1\n"},
  };
  for (const Case& c : cases) {
    // The arguments ask for KXR2C lines of one field, with no closing KXR2Z expected; rows are
    // read with true, as theirs end in that tag.
    const auto lines = ReadRegistryAnswer(c.Output, "KXR2C", 1, false);
    ASSERT_TRUE(lines) << c.Name;
    ASSERT_EQ(lines->size(), 1u) << c.Name;
    EXPECT_EQ((*lines)[0][0], "a b|c\nd") << c.Name;
  }
}

// The end line KXR2E with its count is what proves an answer whole: it must come once, come last,
// and give the number of lines before it. A client that dies midway therefore yields nullopt and
// not a shorter list that looks complete.
TEST(RegistryOutput, AnAnswerCutShortOrMiscountedIsNone) {
  const std::string row = RowLine(RowFields("a.mql", DigestA));
  struct Case {
    std::string Name;
    std::string Output;
  };
  // The offsets follow from RowLine. The last 7 characters are the blank, KXR2Z and the line
  // break; 20 also take the last field, 1.0.3, as 12 hex digits and its blank. The first 8 are the
  // tag, a blank and the 78 of the first field's x, so "61" in their place makes 6131, which
  // decodes to "a1" without the x, and "786" makes the five digits 78631.
  const std::vector<Case> cases = {
      {"no end line", row},
      {"count too high", row + "KXR2E 2\n"},
      {"count too low", row + row + "KXR2E 1\n"},
      {"row cut short", row.substr(0, row.size() - 20) + "\nKXR2E 1\n"},
      {"closing tag missing", row.substr(0, row.size() - 7) + "\nKXR2E 1\n"},
      {"field without its x", "KXR2R 61" + row.substr(8) + "KXR2E 1\n"},
      {"odd hex", "KXR2R 786" + row.substr(8) + "KXR2E 1\n"},
      {"a line after the end", "KXR2E 0\n" + row},
      {"two end lines", row + "KXR2E 1\nKXR2E 1\n"},
      {"count not a number", row + "KXR2E x1\n"},
      {"another answer's tag", row + "KXR2C 78\nKXR2E 1\n"},
      {"nothing", ""},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ReadRegistryAnswer(c.Output, "KXR2R", RegistryColumnCount, true)) << c.Name;
  // The unaltered row is accepted with the same arguments, so the refusals above come from the
  // alterations. An end line counting 0 is a valid empty answer, unlike no output at all.
  EXPECT_TRUE(ReadRegistryAnswer(row + "KXR2E 1\n", "KXR2R", RegistryColumnCount, true));
  EXPECT_TRUE(ReadRegistryAnswer("KXR2E 0\n", "KXR2R", RegistryColumnCount, true));
}

// A newer format is reported in Newer as well as in Problem, so a caller can tell a row written by
// a later kxr2 from a damaged one. Version 2 sets it; version 0 is merely a problem.
TEST(RegistryOutput, RowsAreCheckedFieldByField) {
  struct Case {
    std::string Name;
    std::string Output;
    bool Read;
    bool Newer;
  };
  const std::string good = RowLine(RowFields("a.mql", DigestA));
  auto with = [&](std::size_t field, const std::string& value) {
    std::vector<std::string> fields = RowFields("b.mql", DigestA);
    fields[field] = value;
    return RowLine(fields);
  };
  // Every count here agrees with its rows, so the frame is sound and a refusal can only come from
  // the fields. The last case counts 2 correctly and fails because one source may have only one
  // row.
  const std::vector<Case> cases = {
      {"two rows", good + RowLine(RowFields("b.mql", std::string(32, 'b'))) + "KXR2E 2\n", true,
       false},
      {"a newer format", with(0, "2") + "KXR2E 1\n", false, true},
      {"format 0", with(0, "0") + "KXR2E 1\n", false, false},
      {"another project", with(1, "other") + "KXR2E 1\n", false, false},
      {"short digest", with(3, "abc") + "KXR2E 1\n", false, false},
      {"upper-case digest", with(3, std::string(32, 'A')) + "KXR2E 1\n", false, false},
      {"size not a number", with(4, "-1") + "KXR2E 1\n", false, false},
      {"run-once flag 2", with(5, "2") + "KXR2E 1\n", false, false},
      {"one source twice", good + good + "KXR2E 2\n", false, false},
  };
  for (const Case& c : cases) {
    const TRegistryRows rows = ReadRegistryRows(c.Output, "shop");
    EXPECT_EQ(rows.Problem.empty(), c.Read) << c.Name << ": " << rows.Problem;
    EXPECT_EQ(rows.Newer, c.Newer) << c.Name;
  }
  const TRegistryRows rows = ReadRegistryRows(good + "KXR2E 1\n", "shop");
  ASSERT_EQ(rows.Rows.size(), 1u);
  EXPECT_EQ(rows.Rows[0], (TRegistryRow{.FormatVersion = 1,
                                        .Project = "shop",
                                        .Source = "a.mql",
                                        .Digest = DigestA,
                                        .Size = 12,
                                        .RunOnce = true,
                                        .ReceivedAt = "2027-01-04T21:00:00Z",
                                        .ReceivedBy = "ann",
                                        .ReceivedOn = "h",
                                        .Kxr2Version = "1.0.3"}));
}

// Order does not matter, but each column must be there exactly once and no other beside it.
TEST(RegistryOutput, TheColumnSetIsExactlyTheRegistrysOwn) {
  std::vector<std::string> own(RegistryColumns, RegistryColumns + RegistryColumnCount);
  EXPECT_TRUE(IsRegistryColumnSet(own));
  std::vector<std::string> reversed(own.rbegin(), own.rend());
  EXPECT_TRUE(IsRegistryColumnSet(reversed));
  std::vector<std::string> extra = own;
  extra.push_back("note");
  EXPECT_FALSE(IsRegistryColumnSet(extra));
  std::vector<std::string> missing(own.begin() + 1, own.end());
  EXPECT_FALSE(IsRegistryColumnSet(missing));
  // This list has the right length again, but lacks the first column and names project twice, so
  // comparing sizes would not be enough. It works only while project is not the first of
  // RegistryColumns; otherwise the push would restore the full set.
  std::vector<std::string> twice = missing;
  twice.push_back("project");
  EXPECT_FALSE(IsRegistryColumnSet(twice));
  // Firebird answers its names in upper case.
  const auto columns = ReadRegistryColumns("KXR2C " + RegistryFieldHex("PROJECT") + "\nKXR2E 1\n");
  // ReadRegistryColumns does the folding to lower case, and returns a single name without
  // complaint: judging the set is left to IsRegistryColumnSet.
  ASSERT_TRUE(columns);
  EXPECT_EQ(*columns, std::vector<std::string>{"project"});
}

// ReviewRunOnce compares the project's listed run-once sources, in their order, with the rows
// received. Size is 1 throughout, so only the digest letter decides whether a source is the same.
TEST(RunOnceReview, ChangedNewOutOfOrderUnlistedAndRenamed) {
  auto row = [](const std::string& source, char digit) {
    return TRegistryRow{.Project = "shop",
                        .Source = source,
                        .Digest = std::string(32, digit),
                        .Size = 1,
                        .RunOnce = true};
  };
  auto listed = [](const std::string& source, char digit) {
    return TListedRunOnce{source, std::string(32, digit), 1};
  };
  struct Case {
    std::string Name;
    std::vector<TListedRunOnce> Listed;
    std::vector<TRegistryRow> Rows;
    std::set<std::string> Accepted;
    TRunOnceReview Review;
  };
  // Lists not named in an expected review are empty. Pairs put the new source first: {"0", "1"}
  // means that 0 is new and stands before the received 1, the nearest one and not 2; {"one", "1"}
  // means that one was received as 1. A source without a digest cannot be matched to an old row,
  // so the old name counts as unlisted.
  const std::vector<Case> cases = {
      {"all received, unchanged", {listed("1", 'a'), listed("2", 'b')},
       {row("1", 'a'), row("2", 'b')}, {}, {}},
      {"a new one at the end", {listed("1", 'a'), listed("2", 'b')}, {row("1", 'a')}, {}, {}},
      // Every changed one is named, not the first alone.
      {"two changed", {listed("1", 'x'), listed("2", 'y'), listed("3", 'c')},
       {row("1", 'a'), row("2", 'b'), row("3", 'c')}, {}, {.Changed = {"1", "2"}}},
      {"a changed one accepted", {listed("1", 'x'), listed("2", 'y')},
       {row("1", 'a'), row("2", 'b')}, {"2"}, {.Changed = {"1"}}},
      {"new before received", {listed("0", 'z'), listed("1", 'a'), listed("2", 'b')},
       {row("1", 'a'), row("2", 'b')}, {}, {.OutOfOrder = {{"0", "1"}}}},
      {"no longer listed", {listed("2", 'b')}, {row("1", 'a'), row("2", 'b')}, {},
       {.Unlisted = {"1"}}},
      // The same translation under a new name, the old one gone: renamed,
      // not new, so neither out of order nor run again.
      {"renamed", {listed("one", 'a'), listed("2", 'b')}, {row("1", 'a'), row("2", 'b')}, {},
       {.Renamed = {{"one", "1"}}}},
      // The old name still listed: the same text twice is a new source.
      {"copied, not renamed", {listed("1", 'a'), listed("one", 'a')}, {row("1", 'a')}, {}, {}},
      {"not translated: no rename known", {TListedRunOnce{"one", std::nullopt, 0}},
       {row("1", 'a')}, {}, {.Unlisted = {"1"}}},
  };
  for (const Case& c : cases) {
    const TRunOnceReview review = ReviewRunOnce(c.Listed, c.Rows, c.Accepted);
    EXPECT_EQ(review.Changed, c.Review.Changed) << c.Name;
    EXPECT_EQ(review.OutOfOrder, c.Review.OutOfOrder) << c.Name;
    EXPECT_EQ(review.Unlisted, c.Review.Unlisted) << c.Name;
    EXPECT_EQ(review.Renamed, c.Review.Renamed) << c.Name;
  }
}

// An empty refusal means the run may go on. The flag allows sources out of order and is passed as
// false first, to show that changed sources hide the ordering complaint until they are settled.
TEST(RunOnceReview, RefusalsNameEveryChangedSourceAndTheWayOut) {
  TRunOnceReview review{.Changed = {"m/1.mql", "m/2.mql"}, .OutOfOrder = {{"m/0.mql", "m/1.mql"}}};
  const std::string eol = LineBreak();
  // Changed sources come first, all of them.
  EXPECT_EQ(RunOnceRefusal(review, false, "prod", "/p/shop.xml"),
            "Run-once sources were received by the database of target prod and have changed "
            "since (accept a new translation without running it with /mark and /only naming the "
            "source):" +
                eol + "  m/1.mql" + eol + "  m/2.mql");
  // With the changed sources gone, the same review now yields the ordering refusal, and with the
  // flag true none at all.
  review.Changed.clear();
  EXPECT_EQ(RunOnceRefusal(review, false, "prod", "/p/shop.xml"),
            "Run-once source m/0.mql is new to the database of target prod but listed before "
            "m/1.mql, which it received already; allow that with outOfOrder=\"true\" on the "
            "registry in project file /p/shop.xml");
  EXPECT_EQ(RunOnceRefusal(review, true, "prod", "/p/shop.xml"), "");
  review.Unlisted = {"m/old.mql"};
  review.Renamed = {{"m/new.mql", "m/was.mql"}};
  // Notices only inform. The review still holds its out-of-order pair here, yet only the unlisted
  // and the renamed source are told, in that order.
  EXPECT_EQ(RunOnceNotices(review, "prod"),
            (std::vector<std::string>{
                "Run-once source m/old.mql was received by the database of target prod and is "
                "no longer listed",
                "Run-once source m/new.mql was received by the database of target prod as "
                "m/was.mql: not run again"}));
}

// Listed sources come first in their listed order, then rows whose source is no longer listed.
// When and by whom is told only for an unchanged run-once source and for an unlisted one.
TEST(RunOnceReview, StatusTellsWhatTheDatabaseHolds) {
  auto row = [](const std::string& source, char digit, bool once) {
    return TRegistryRow{.Project = "shop",
                        .Source = source,
                        .Digest = std::string(32, digit),
                        .Size = 1,
                        .RunOnce = once,
                        .ReceivedAt = "2027-01-04T21:00:00Z",
                        .ReceivedBy = "ann",
                        .ReceivedOn = "ci-3"};
  };
  // Against the rows below, v matches, p has x where b was received, n has no row, m matches and
  // is run-once, and c has z against c. A changed source reads the same whether it is run-once or
  // not.
  const std::vector<TListedSource> listed = {
      {"v.mql", std::string(32, 'a'), 1, false},
      {"p.mql", std::string(32, 'x'), 1, false},
      {"n.mql", std::string(32, 'n'), 1, false},
      {"m.mql", std::string(32, 'm'), 1, true},
      {"c.mql", std::string(32, 'z'), 1, true},
  };
  const std::vector<TRegistryRow> rows = {row("v.mql", 'a', false), row("p.mql", 'b', false),
                                          row("m.mql", 'm', true), row("c.mql", 'c', true),
                                          row("gone.mql", 'g', false)};
  EXPECT_EQ(RegistryStatusLines(listed, rows),
            (std::vector<std::string>{
                "Up to date: v.mql", "Changed since received: p.mql", "Never received: n.mql",
                "Received once: m.mql (2027-01-04T21:00:00Z by ann on ci-3)",
                "Changed since received: c.mql",
                "Received, no longer listed: gone.mql (2027-01-04T21:00:00Z by ann on ci-3)"}));
}

} // namespace

// Where a line of a translation comes from, by the synchronization lines
// GNU m4 writes with -s (the texts below are its output for the sources
// named in them).
#include "util/SyncLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(SyncLines, OriginOfEachLineOfATranslation) {
  // A source that includes a library (its own text on line 6) and calls a
  // one-line and a multi-line macro of it.
  const std::string text = "#line 1 \"f.mql\"\n-- header\n#line 6 \"inc/lib.m4\"\n"
                           "direct text from include line 6;\n#line 3 \"f.mql\"\nselect 1;\n"
                           "create function f1() returns int as $$\n#line 4\nbegin\n#line 4\n"
                           "  return 1,,;\n#line 4\nend $$ language plpgsql;\nselect 2;\n";
  struct Case {
    int Line;
    std::optional<TLineOrigin> Origin; // File, Line, SourceLine, InExpansion
  };
  const std::vector<Case> cases = {
      {1, TLineOrigin{"f.mql", 1, 1, false}},
      // The include came in on the source's line 2.
      {2, TLineOrigin{"inc/lib.m4", 6, 2, false}},
      {3, TLineOrigin{"f.mql", 3, 3, false}},
      {4, TLineOrigin{"f.mql", 4, 4, false}},
      // The lines of a macro's expansion stand where it was called.
      {5, TLineOrigin{"f.mql", 4, 4, true}},
      {6, TLineOrigin{"f.mql", 4, 4, true}},
      {7, TLineOrigin{"f.mql", 4, 4, true}},
      {8, TLineOrigin{"f.mql", 5, 5, false}},
      {9, std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TLineOrigin> origin = OriginOfLine(text, c.Line, "f.mql");
    ASSERT_EQ(origin.has_value(), c.Origin.has_value()) << c.Line;
    if (!origin)
      continue;
    EXPECT_EQ(origin->File, c.Origin->File) << c.Line;
    EXPECT_EQ(origin->Line, c.Origin->Line) << c.Line;
    EXPECT_EQ(origin->SourceLine, c.Origin->SourceLine) << c.Line;
    EXPECT_EQ(origin->InExpansion, c.Origin->InExpansion) << c.Line;
  }
}

TEST(SyncLines, NestedIncludesAndTextWithoutSyncLines) {
  // s.mql includes a.m4 on line 2, which includes b.m4; both print text.
  const std::string text = "#line 1 \"s.mql\"\ns1\n#line 1 \"inc/b.m4\"\ninc b line 1\na1\n"
                           "#line 2\na2\n#line 4 \"inc/a.m4\"\ninc a line 3\n#line 3 \"s.mql\"\n"
                           "s3\na1\n#line 4\na2\ns5\n";
  const std::optional<TLineOrigin> b = OriginOfLine(text, 4, "s.mql");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->File, "inc/b.m4");
  EXPECT_EQ(b->Line, 2);
  EXPECT_EQ(b->SourceLine, 2);
  EXPECT_TRUE(b->InExpansion);
  const std::optional<TLineOrigin> a = OriginOfLine(text, 5, "s.mql");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->File, "inc/a.m4");
  EXPECT_EQ(a->SourceLine, 2);
  const std::optional<TLineOrigin> back = OriginOfLine(text, 9, "s.mql");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->File, "s.mql");
  EXPECT_EQ(back->Line, 5);
  // No synchronization line: the lines are the source's own.
  const std::optional<TLineOrigin> plain = OriginOfLine("a\nb\n", 2, "s.mql");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->File, "s.mql");
  EXPECT_EQ(plain->Line, 2);
  // A translation that begins with an included file's text: the source
  // included it on its first line.
  const std::optional<TLineOrigin> first =
      OriginOfLine("#line 6 \"inc/lib.m4\"\n\n#line 2 \"s.mql\"\n-- x\n", 1, "s.mql");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->File, "inc/lib.m4");
  EXPECT_EQ(first->Line, 6);
  EXPECT_EQ(first->SourceLine, 1);
  const std::optional<TLineOrigin> after =
      OriginOfLine("#line 6 \"inc/lib.m4\"\n\n#line 2 \"s.mql\"\n-- x\n", 2, "s.mql");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->File, "s.mql");
  EXPECT_EQ(after->Line, 2);
  EXPECT_EQ(after->SourceLine, 2);
}

} // namespace

namespace {

// Where a line a macro wrote stands literally: an argument of the call, or
// the macro's body in an included file; nothing when that is not one line.
TEST(SyncLines, LiteralOriginOfALineAMacroWrote) {
  const TReadFile source{"s.mql", "m4_include(`lib.m4')m4_dnl\n"
                                  "FUNCTION(f,\n"
                                  "`  select 1,,;\n"
                                  "  select 2;')\n"
                                  "select 2;\n"
                                  "AUDIT\n"};
  const std::vector<TReadFile> included = {
      {"inc/lib.m4", "m4_define(`FUNCTION', `create function $1() as $$\n"
                     "begin\n"
                     "$2\n"
                     "end $$;')m4_dnl\n"
                     "m4_define(`AUDIT', `create table audit (\n"
                     "  at text not null,,\n"
                     "  note text);')m4_dnl\n"}};
  struct Case {
    std::string Name;
    std::string Text;
    TLineOrigin Origin; // File, Line, SourceLine, InExpansion, ResumeLine
    std::optional<TLineOrigin> Literal;
  };
  const TLineOrigin inFunction{"s.mql", 2, 2, true, 5};
  const std::vector<Case> cases = {
      {"an argument of the call", "  select 1,,;", inFunction, TLineOrigin{"s.mql", 3, 3, false}},
      // "select 2;" stands in the call and after it: the call ends before
      // the line the text goes on at.
      {"an argument, also written after the call", "  select 2;", inFunction,
       TLineOrigin{"s.mql", 4, 4, false}},
      {"the macro's body", "  at text not null,,", {"s.mql", 6, 6, true, 0},
       TLineOrigin{"inc/lib.m4", 6, 6, true}},
      {"the first line of a body", "create table audit (", {"s.mql", 6, 6, false, 0},
       TLineOrigin{"inc/lib.m4", 5, 6, true}},
      {"too short to tell", "begin", inFunction, std::nullopt},
      {"nowhere literally", "create function f() as $$", inFunction, std::nullopt},
      {"the source's own line", "select 2;", {"s.mql", 5, 5, false, 6}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TLineOrigin> literal = LiteralOrigin(c.Text, c.Origin, source, included);
    ASSERT_EQ(literal.has_value(), c.Literal.has_value()) << c.Name;
    if (!literal)
      continue;
    EXPECT_EQ(literal->File, c.Literal->File) << c.Name;
    EXPECT_EQ(literal->Line, c.Literal->Line) << c.Name;
    EXPECT_EQ(literal->SourceLine, c.Literal->SourceLine) << c.Name;
    EXPECT_EQ(literal->InExpansion, c.Literal->InExpansion) << c.Name;
  }
}

// Where the text goes on after an expansion: the call's end.
TEST(SyncLines, ResumeLineAfterAnExpansion) {
  const std::string text = "#line 1 \"s.mql\"\nfirst\n#line 2\nsecond\n#line 5 \"s.mql\"\nafter\n";
  const std::optional<TLineOrigin> second = OriginOfLine(text, 2, "s.mql");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->InExpansion);
  EXPECT_EQ(second->ResumeLine, 5);
  const std::optional<TLineOrigin> last = OriginOfLine(text, 3, "s.mql");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->ResumeLine, 0);
  // Text that goes straight on: the next line.
  const std::optional<TLineOrigin> plain = OriginOfLine("a\nb\n", 1, "s.mql");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ResumeLine, 2);
}

} // namespace

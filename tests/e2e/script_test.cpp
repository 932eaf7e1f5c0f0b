// Script mode: the project script joins the selected translations and
// nothing is compiled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;

// Each test builds a throwaway project, runs the tool on it with /script and checks the exit code
// and the files left behind. The script, p.xml.sql, is made from the translations in project
// order, repeats included, with a line break supplied between two of them only where the earlier
// one lacks it. An entry's script attribute decides whether it is joined; its compile attribute
// does not. The script is replaced as a whole on success and left alone on failure.
TEST(Script, JoinsSelectedTranslationsEachOnLinesOfItsOwn) {
  TestProject p;
  p.Write("a.abc", "alpha\n");
  p.Write("b.abc", "beta\r\nno line end");
  p.Write("c.abc", "gamma\n");
  p.Write("d.abc", "delta\n");
  // The old script is longer than the new one, so overwriting it without truncating would leave x
  // characters at the end and fail the exact comparison below.
  p.Write("p.xml.sql", std::string(500, 'x'));
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt \"#FILE_NAME#\""),
                               .Files = {{"a.abc", ""},
                                         {"b.abc", R"(compile="false")"},
                                         {"c.abc", R"(script="0")"},
                                         {"d.abc", R"(script="true")"},
                                         {"a.abc", ""}}}));
  RunResult r = p.Run({"p.xml", "/script"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            Transcript({"Source file: " + p.Full("a.abc"), "Source file: " + p.Full("b.abc"),
                        "File is set to not compile", "Source file: " + p.Full("c.abc"),
                        "Source file: " + p.Full("d.abc"), "Source file: " + p.Full("a.abc")}));
  // b.abc is joined despite compile="false", and c.abc is left out by script="0". The text of
  // b.abc ends without a break, so it gets CR LF, the style of its only earlier break, before
  // delta.
  EXPECT_EQ(p.Read("p.xml.sql"), "alpha\nbeta\r\nno line end\r\ndelta\nalpha\n");
  // Every entry is translated, left-out ones included; nothing is compiled.
  EXPECT_EQ(p.Read("c.sql"), "gamma\n");
  EXPECT_FALSE(p.Exists("calls.txt"));
  // a.abc is listed twice and so translated twice, yet even the second pass must leave no backup.
  for (const char* bak : {"a.sql.bak", "b.sql.bak", "c.sql.bak", "d.sql.bak"})
    EXPECT_FALSE(p.Exists(bak)) << bak;
}

// The added break copies the last LF or CR LF in the translation, so mixed text follows its final
// break, not its first. With neither present it is LF; a lone CR does not count. Empty text gets
// nothing.
TEST(Script, TranslationWithoutFinalLineBreakGetsOneInItsOwnLineEnds) {
  struct Case {
    const char* Name;
    std::string First;
    std::string Script;
  };
  const std::vector<Case> cases = {
      {"ends in LF", "-- one\n", "-- one\nDROP INDEX x;\n"},
      {"ends in CR LF", "-- one\r\n", "-- one\r\nDROP INDEX x;\n"},
      {"empty", "", "DROP INDEX x;\n"},
      {"no line break at all", "-- SQLite only", "-- SQLite only\nDROP INDEX x;\n"},
      {"LF lines", "-- a\n-- SQLite only", "-- a\n-- SQLite only\nDROP INDEX x;\n"},
      {"CR LF lines", "-- a\r\n-- SQLite only", "-- a\r\n-- SQLite only\r\nDROP INDEX x;\n"},
      {"last break CR LF", "-- a\n-- b\r\n-- c", "-- a\n-- b\r\n-- c\r\nDROP INDEX x;\n"},
      {"last break LF", "-- a\r\n-- b\n-- c", "-- a\r\n-- b\n-- c\nDROP INDEX x;\n"},
      {"lone CR", "-- a\r-- b", "-- a\r-- b\nDROP INDEX x;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.abc", c.First);
    p.Write("b.abc", "DROP INDEX x;\n");
    p.Write("p.xml", ProjectXml({.Files = {{"a.abc", ""}, {"b.abc", ""}}}));
    RunResult r = p.Run({"p.xml", "/script"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The added break belongs to the script only; the translation's own file stays as it was.
    EXPECT_EQ(p.Read("a.sql"), c.First);
    EXPECT_EQ(p.Read("p.xml.sql"), c.Script);
  }
}

// A break is owed only when more text follows, so the final "-- c" stays unterminated while the
// first one gets its LF.
TEST(Script, LastTranslationKeepsItsEnd) {
  TestProject p;
  p.Write("a.abc", "-- a\n");
  p.Write("b.abc", "");
  p.Write("c.abc", "-- c");
  p.Write("p.xml",
          ProjectXml({.Files = {{"c.abc", ""}, {"b.abc", ""}, {"a.abc", ""}, {"c.abc", ""}}}));
  RunResult r = p.Run({"p.xml", "/script"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // The break owed by the first translation comes before the empty one.
  EXPECT_EQ(p.Read("p.xml.sql"), "-- c\n-- a\n-- c");
}

TEST(Script, NothingSelectedGivesAnEmptyScript) {
  const std::vector<std::vector<SourceEntry>> cases = {
      {},
      {{"a.abc", R"(script="0")"}, {"a.abc", R"(compile="0" script="false")"}},
  };
  for (const auto& files : cases) {
    SCOPED_TRACE(files.size());
    TestProject p;
    p.Write("a.abc", "alpha\n");
    p.Write("p.xml.sql", "an older project script\n");
    p.Write("p.xml", ProjectXml({.Files = files}));
    RunResult r = p.Run({"p.xml", "/script"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // An empty selection must still write a file, replacing the older script, so existence is
    // checked apart from content.
    ASSERT_TRUE(p.Exists("p.xml.sql"));
    EXPECT_EQ(p.Read("p.xml.sql"), "");
  }
}

// Processing stops at the missing second entry, so d.abc is never translated and the script from
// before stays intact, without a partial "alpha".
TEST(Script, FailedTranslationKeepsTheEarlierScript) {
  TestProject p;
  p.Write("a.abc", "alpha\n");
  p.Write("d.abc", "delta\n");
  p.Write("p.xml.sql", "earlier script\n");
  p.Write("p.xml", ProjectXml({.Files = {{"a.abc", ""}, {"missing.abc", ""}, {"d.abc", ""}}}));
  RunResult r = p.Run({"p.xml", "/script"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Source file not found: " + p.Full("missing.abc") + "\n");
  EXPECT_EQ(p.Read("p.xml.sql"), "earlier script\n");
  EXPECT_FALSE(p.Exists("d.sql"));
}

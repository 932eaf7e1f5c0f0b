// After a failed compile with the real sqlite3 and m4: the client's error
// reaches standard error unchanged and before kxr2's message, whose last
// line tells where the line sqlite3 named comes from: the source's line,
// the line of a macro's call, or the line of an included file. Finding it
// touches none of the project's files and runs nothing of the source twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// A library with a multi-line macro whose second statement holds an error
// unless its second argument is "table", text of its own on its line 5
// (the source defines what it holds), and a macro whose body holds an
// error on its line 6.
const char* const kLibrary = "m4_define(`MAKE_TABLE', `create table $1_log (\n"
                             "  id integer primary key);\n"
                             "create $2 $1 (id integer);')m4_dnl\n"
                             "m4_define(`ONE', `select 1;')m4_dnl\n"
                             "LIBRARY_TEXT\n"
                             "m4_define(`AUDIT', `create tabel audit (\n"
                             "  at text not null);')m4_dnl\n";

void WriteProject(const TestProject& p, const std::string& source) {
  p.Write("include/lib.m4", kLibrary);
  p.Write("v021.mql", source);
  p.Write("p.xml", ProjectXml({.Options = {"-P"},
                               .CommandLine = R"(sqlite3 -bail "test.db" ".read '#FILE_NAME#'")",
                               .Includes = {"include"},
                               .Files = {{"v021.mql"}}}));
}

TEST(ErrorOrigin, TellsWhereTheLineTheClientNamedComesFrom) {
  ASSERT_FALSE(FindOnPath("sqlite3").empty());
  struct Case {
    std::string Name;
    std::string Source;
    std::string Origin; // the last line, with T, S and I for the files
    int ClientLine;
    int SourceLine;
  };
  const std::vector<Case> cases = {
      {"a line of the source",
       "m4_define(`LIBRARY_TEXT', `')m4_include(`lib.m4')m4_dnl\n"
       "-- reviews\nONE\ncreate table ok (id integer);\n\ncreate tabel review (id integer);\n",
       "Line 6 of T comes from line 6 of S", 6, 6},
      // The line's text stands nowhere as it is: only the call's line is
      // known.
      {"a macro of the included library",
       "m4_define(`LIBRARY_TEXT', `')m4_include(`lib.m4')m4_dnl\n"
       "ONE\nMAKE_TABLE(review, `tabel')\nselect 2;\n",
       "Line 5 of T comes from line 3 of S by a macro called there", 5, 3},
      {"a macro's body in the included library",
       "m4_define(`LIBRARY_TEXT', `')m4_include(`lib.m4')m4_dnl\n-- audit\nAUDIT\n",
       "Line 3 of T comes from line 3 of S by a macro of I line 6", 3, 3},
      {"text of the included library",
       "m4_define(`LIBRARY_TEXT', `create tabel x (id integer);')m4_dnl\n"
       "-- first\nm4_include(`lib.m4')m4_dnl\nselect 2;\n",
       "Line 2 of T comes from line 3 of S by a macro or text of I line 5", 2, 3},
  };
  for (const Case& c : cases) {
    TestProject p;
    WriteProject(p, c.Source);
    const fs::path report = p.Root() / "r.json";
    const RunResult r = p.Run({"p.xml", "/report:" + report.string()});
    ASSERT_EQ(r.ExitCode, 1) << c.Name << r.Err;
    std::string origin = c.Origin;
    for (const auto& [mark, file] : {std::pair<std::string, std::string>{"T", "v021.sql"},
                                     {"S", "v021.mql"},
                                     {"I", "include/lib.m4"}})
      if (const std::size_t at = origin.find(" " + mark); at != std::string::npos)
        origin.replace(at + 1, 1, p.Full(file));
    const std::string failure = "Error translating SQL\nClient exit code: 1\nFile: " +
                                p.Full("v021.sql") + "\n" + origin;
    // sqlite3's own message comes first, as it wrote it.
    EXPECT_TRUE(r.Err.starts_with("Parse error near line " + std::to_string(c.ClientLine) + ":"))
        << c.Name << r.Err;
    EXPECT_TRUE(r.Err.ends_with("\n" + failure + "\n")) << c.Name << r.Err;
    EXPECT_EQ(ReadFile(p.ErrorLog()), failure) << c.Name;
    const nlohmann::json entry = nlohmann::json::parse(ReadFile(report))["entries"][0];
    EXPECT_EQ(entry["client_error_line"], c.ClientLine) << c.Name;
    EXPECT_EQ(entry["error_origin"]["source_line"], c.SourceLine) << c.Name;
    // Nothing of the search is left, and the translated file has no
    // synchronization line.
    EXPECT_EQ(p.Read("v021.sql").find("#line"), std::string::npos) << c.Name;
    for (const std::string name : {"p.xml.client-err", "p.xml.lines", "p.xml.lines-err",
                                   "p.xml.lines-trace"})
      EXPECT_FALSE(p.Exists(name)) << c.Name << " " << name;
  }
}

TEST(ErrorOrigin, RunsNothingOfTheSourceTwiceAndTouchesNoProjectFile) {
  ASSERT_FALSE(FindOnPath("sqlite3").empty());
  TestProject p;
  // A source that runs a command as m4 translates it: the search for the
  // line's origin must not run it again, and tells nothing then.
  WriteProject(p, "m4_define(`LIBRARY_TEXT', `')m4_include(`lib.m4')m4_dnl\n"
                  "m4_syscmd(`echo ran >> ran.txt')m4_dnl\n"
                  "create tabel review (id integer);\n");
  p.Write("M4Trace.log", "an earlier trace\n");
  const RunResult r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_EQ(p.Read("ran.txt"), "ran\n");
  EXPECT_TRUE(r.Err.ends_with("\nFile: " + p.Full("v021.sql") + "\n")) << r.Err;
  EXPECT_EQ(p.Read("M4Trace.log"), "an earlier trace\n");
  EXPECT_EQ(p.Read("M4Error.log"), "");
  EXPECT_EQ(p.Read("v021.sql"), "\ncreate tabel review (id integer);\n");
  for (const std::string name : {"p.xml.client-err", "p.xml.lines", "p.xml.lines-err",
                                 "p.xml.lines-trace"})
    EXPECT_FALSE(p.Exists(name)) << name;
}

} // namespace

// Compiling translations with the SQL client: the command it gets, where it
// runs, and real builds with sqlite3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;

TEST(Compile, ClientGetsThePathForEveryPlaceholderAndRunsInProjectDir) {
  TestProject p;
  p.Write("my a.abc", "a\n");
  // The two placeholders and the variable are spelled in mixed case, so the test also covers
  // matching without regard to case. The space in "my a.abc" shows what the quotes around a
  // placeholder do.
  p.Write("p.xml",
          ProjectXml({.CommandLine = ChildCommand(
                          R"(--record "calls.txt" "#file_name#" #File_Name# %Kxr2_T_Arg% --cwd)"),
                      .Files = {{"my a.abc", ""}}}));
  RunResult r = p.Run({"p.xml", "/trace"}, {{"KXR2_T_ARG", "--out=x"}});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const std::string target = p.Full("my a.sql");
  auto lines = Lines(r.Out);
  // The checks below index from the end of the output, so too few lines must stop the test here.
  ASSERT_GE(lines.size(), 3u);
  // With /trace the expanded command line is printed just before the client's own output, which
  // makes it the last line but one.
  EXPECT_EQ(lines[lines.size() - 2], "\"" + TestChild() + "\" --record \"calls.txt\" \"" + target +
                                         "\" " + target + " --out=x --cwd");
  // The client shares standard output: the directory it prints runs into the
  // outcome line.
  EXPECT_EQ(lines.back(), p.FullDir() + "Processed OK");
  auto calls = RecordedCalls(p.Path("calls.txt"));
  ASSERT_EQ(calls.size(), 1u);
  // The path goes in bare: only the quoted placeholder keeps it whole.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--record", "calls.txt", target, p.Full("my"),
                                                "a.sql", "--out=x", "--cwd"}));
}

// No path is appended when the template has no placeholder, and the quoted empty argument must
// still reach the client as an argument of its own.
TEST(Compile, TemplateWithoutPlaceholderRunsUnchanged) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt \"\" --x"),
                               .Files = {{"a.abc", ""}}}));
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  auto calls = RecordedCalls(p.Path("calls.txt"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--record", "calls.txt", "", "--x"}));
}

// A percent sign in a source's name must not pair with one of the
// template: the template's references are expanded before the translated
// file's name goes in, and the name reaches the client as it is.
TEST(Compile, PercentInFileNameDoesNotPairWithTheTemplate) {
  TestProject p;
  p.Write("promo_50%.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand(
                                   R"(--record "calls.txt" "#FILE_NAME#" %KXR2_T_DB%)"),
                               .Files = {{"promo_50%.abc", ""}}}));
  RunResult r = p.Run({"p.xml"}, {{"KXR2_T_DB", "prod.db"}});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  auto calls = RecordedCalls(p.Path("calls.txt"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--record", "calls.txt",
                                                p.Full("promo_50%.sql"), "prod.db"}));
}

// A project file laid out by an XML editor, each text on its own indented
// line, builds as the same file written on one line; a line break inside
// the client's command is refused before m4 runs.
TEST(Compile, PrettyPrintedProjectFileBuilds) {
  TestProject p;
  p.Write("a.abc", "a\n");
  const std::string client = XmlEscape(ChildCommand("--record calls.txt \"#FILE_NAME#\""));
  const std::string pretty = "<project>\n  <m4Info>\n    <application>\n      m4\n"
                             "    </application>\n    <options>\n      -P\n    </options>\n"
                             "  </m4Info>\n  <isqlInfo>\n    <commandLine>\n      " +
                             client + "\n    </commandLine>\n  </isqlInfo>\n  <sourceFiles>\n"
                             "    <file>a.abc</file>\n  </sourceFiles>\n</project>\n";
  p.Write("p.xml", pretty);
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK"}));
  auto calls = RecordedCalls(p.Path("calls.txt"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--record", "calls.txt", p.Full("a.sql")}));

  std::string broken = pretty;
  broken.replace(broken.find(" --record"), 1, "\n      ");
  p.Write("p.xml", broken);
  p.Write("a.abc", "a, changed\n");
  const auto before = Snapshot(p.Dir());
  r = p.Run({"p.xml"});
  ExpectReportedFailure(p, r,
                        "The <commandLine> of <isqlInfo> holds a line break, which a command "
                        "line cannot pass on, in project file " + p.Full("p.xml"));
  EXPECT_EQ(Snapshot(p.Dir()), before);
}

namespace {

// A project built by the real sqlite3 into test.db in the project directory.
void WriteSqliteProject(const TestProject& p, const std::vector<SourceEntry>& files) {
  // These sources use m4's plain builtin names because the project passes no -P. The include is
  // found through the "macros" directory listed in the project file.
  p.Write("macros/tables.m4", "define(`PEOPLE', `people')dnl\n");
  p.Write("people.abc", "include(`tables.m4')dnl\n"
                        "create table PEOPLE (id integer primary key, name text);\n"
                        "insert into PEOPLE (name) values ('ann'), ('bob');\n");
  // The view reads the people table, so people.abc must come before this entry in a project.
  p.Write("views.abc", "include(`tables.m4')dnl\n"
                       "create view names as select upper(name) as n from PEOPLE;\n");
  // The misspelt keyword is plain text to m4, so this entry translates and then fails in sqlite3.
  p.Write("broken.abc", "create tabel oops (id integer);\n");
  // The relative name test.db works because the client runs in the project directory. -bail stops
  // sqlite3 at the first error, and the inner single quotes keep a path with spaces whole for
  // .read.
  p.Write("p.xml", ProjectXml({.CommandLine = R"(sqlite3 -bail "test.db" ".read '#FILE_NAME#'")",
                               .Includes = {"macros"},
                               .Files = files}));
}

std::string Query(const TestProject& p, const std::string& sql) {
  // Running in the project directory opens the same test.db that the client built.
  RunResult r = RunProgram(FindOnPath("sqlite3"), {"test.db", sql}, p.Dir());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

} // namespace

TEST(Compile, RealSqliteBuildsTheDatabase) {
  // A missing sqlite3 fails the test instead of skipping it.
  ASSERT_FALSE(FindOnPath("sqlite3").empty());
  TestProject p;
  WriteSqliteProject(p, {{"people.abc", ""}, {"views.abc", ""}});
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("people.abc"), "Processed OK",
                               "Source file: " + p.Full("views.abc"), "Processed OK"}));
  // The names come back in upper case through the view, so both entries must have reached the same
  // database.
  EXPECT_EQ(Query(p, "select n from names order by n;"), "ANN\nBOB\n");
}

TEST(Compile, RealSqliteErrorFailsTheRun) {
  ASSERT_FALSE(FindOnPath("sqlite3").empty());
  TestProject p;
  WriteSqliteProject(p, {{"people.abc", ""}, {"broken.abc", ""}, {"views.abc", ""}});
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  // sqlite3's own message names the line; ours names the file and the exit
  // code, and where that line comes from.
  const std::string failure = "Error translating SQL\nClient exit code: 1\nFile: " +
                              p.Full("broken.sql") + "\nLine 1 of " + p.Full("broken.sql") +
                              " comes from line 1 of " + p.Full("broken.abc");
  EXPECT_TRUE(r.Err.ends_with(failure + "\n")) << r.Err;
  EXPECT_EQ(ReadFile(p.ErrorLog()), failure);
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("people.abc"), "Processed OK",
                               "Source file: " + p.Full("broken.abc")}));
  EXPECT_EQ(Query(p, "select count(*) from people;"), "2\n");
  EXPECT_EQ(Query(p, "select count(*) from sqlite_master where name = 'names';"), "0\n");
  EXPECT_FALSE(p.Exists("views.sql"));
}

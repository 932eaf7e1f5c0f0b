// Translation by m4: the command line it gets, and that the project's
// options, include directories and "/debug" really reach it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;

TEST(Translate, TraceShowsTheM4CommandLine) {
  struct Case {
    std::string Name;
    ProjectContent Content;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    std::string Expected; // "<dir>" stands for the project directory
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, R"("m4"  -o"M4Trace.log" "<dir>/a.abc")"},
      {"project options", {.Options = {"-P"}}, {}, {}, R"("m4"  -P -o"M4Trace.log" "<dir>/a.abc")"},
      {"command-line options", {}, {"/m4:-P"}, {}, R"("m4" -P -o"M4Trace.log" "<dir>/a.abc")"},
      {"everything",
       {.Options = {"-DB=2", ""}, .Includes = {"inc", "/opt/kxr2-none", "lib/../inc2"}},
       {"/m4:-DA=1", "/debug"},
       {},
       R"("m4" -DA=1 -DB=2  --define=KXR_DEBUG -I"<dir>/inc" -I"/opt/kxr2-none" -I"<dir>/inc2")"
       R"( -o"M4Trace.log" "<dir>/a.abc")"},
      // An include directory that names a defined variable is refused (a
      // file name must reach m4 as it is); an undefined one stays as written.
      // An option that names a variable that is not set is refused; a text
      // between percent signs that is no variable's name stays as written.
      {"environment references",
       {.Application = "%KXR2_T_M4%",
        .Options = {"-D%Kxr2_T_Opt%", "-DU=%KXR2-T-UNDEFINED%", "-DD=%Y%m%d"},
        .Includes = {"%KXR2_T_UNDEFINED_INC%"}},
       {},
       {{"KXR2_T_M4", "m4"}, {"KXR2_T_OPT", "V=7"}},
       R"("m4"  -DV=7 -DU=%KXR2-T-UNDEFINED% -DD=%Y%m%d -I"<dir>/%KXR2_T_UNDEFINED_INC%")"
       R"( -o"M4Trace.log" "<dir>/a.abc")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.abc", "a\n");
    ProjectContent content = c.Content;
    content.Files = {{"a.abc", R"(compile="false")"}};
    p.Write("p.xml", ProjectXml(content));
    std::vector<std::string> args = {"p.xml", "/trace"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    RunResult r = p.Run(args, c.Env);

    std::string expected = c.Expected;
    for (auto at = expected.find("<dir>"); at != std::string::npos; at = expected.find("<dir>"))
      expected.replace(at, 5, p.FullDir());
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    auto lines = Lines(r.Out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Source file: " + p.Full("a.abc"));
    EXPECT_EQ(lines[lines.size() - 2], expected);
    EXPECT_EQ(lines.back(), "File is set to not compile");
    EXPECT_EQ(p.Read("a.sql"), "a\n");
  }
}

TEST(Translate, DebugDefinesTheDebugMacro) {
  struct Case {
    std::vector<std::string> Args;
    std::string Translation;
  };
  // The last case also shows that the switch is taken in another letter case and together with
  // /script.
  const std::vector<Case> cases = {
      {{"p.xml"}, "DEBUG OFF\n"},
      {{"p.xml", "/debug"}, "DEBUG ON\n"},
      {{"p.xml", "/Debug", "/script"}, "DEBUG ON\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    TestProject p;
    p.Write("a.abc", "ifdef(`KXR_DEBUG', `DEBUG ON', `DEBUG OFF')\n");
    p.Write("p.xml", ProjectXml({.Files = {{"a.abc", R"(compile="false")"}}}));
    RunResult r = p.Run(c.Args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(p.Read("a.sql"), c.Translation);
  }
}

TEST(Translate, OptionsAndIncludeDirectoriesReachM4) {
  TestProject p;
  p.Write("lib1/common.m4", "from lib1\n");
  // common.m4 is in both directories with different text, so the output tells which was searched
  // first; only2.m4 proves that the second is searched too.
  p.Write("lib 2/common.m4", "from lib2\n");
  p.Write("lib 2/only2.m4", "only in lib2\n");
  p.Write("my a.abc", "m4_include(`common.m4')m4_include(`only2.m4')GREETING NAME\n");
  // The include directories are searched in project order, a relative one
  // against the project directory; blanks in paths stay inside one argument.
  p.Write("p.xml", ProjectXml({.Options = {"-DNAME=world"},
                               .Includes = {"lib1", p.Full("lib 2")},
                               .Files = {{"my a.abc", R"(compile="false")"}}}));
  // Without -P reaching m4, m4_include would stay plain text. GREETING comes from the command line
  // and NAME from the project, so both ways of passing options are covered.
  RunResult r = p.Run({"p.xml", "/m4:-P", "/m4:-DGREETING=hello"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(p.Read("my a.sql"), "from lib1\nonly in lib2\nhello world\n");
  EXPECT_EQ(p.Read("M4Error.log"), "");
}

TEST(Translate, M4ErrorLogHoldsTheLastTranslationOnly) {
  struct Case {
    std::vector<std::string> Sources;
    std::string ErrorLog;
  };
  // errprint adds no newline and dnl swallows the one after it, so the log holds exactly the
  // message and the translation only X1.
  const std::string first = "errprint(`first problem')dnl\nX1\n";
  const std::string second = "errprint(`second problem')dnl\nX2\n";
  const std::string clean = "X3\n";
  // The second source either replaces the first one's message with its own or, having none, must
  // leave the log empty.
  const std::vector<Case> cases = {
      {{first, second}, "second problem"},
      {{first, clean}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ErrorLog);
    TestProject p;
    ProjectContent content;
    for (std::size_t i = 0; i < c.Sources.size(); ++i) {
      std::string name = "e" + std::to_string(i) + ".abc";
      p.Write(name, c.Sources[i]);
      content.Files.push_back({name, R"(compile="false")"});
    }
    p.Write("p.xml", ProjectXml(content));
    RunResult r = p.Run({"p.xml"});
    // Complaints alone do not fail a translation; m4's exit code does.
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // What m4 writes to its standard error belongs in M4Error.log and must not show up here.
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(p.Read("e0.sql"), "X1\n");
    EXPECT_EQ(p.Read("M4Error.log"), c.ErrorLog);
  }
}

// Reading m4's report of what it reads, the options whose effects are
// known, the arguments of the reporting run and where m4 looks for a name:
// a wrong answer here lets a translation be reused after a change.
#include "pipeline/M4Report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(M4Report, LinesOfTheReport) {
  struct Case {
    std::string Name;
    std::string Text;
    bool Prefixed;
    bool Tainted;
    Names Expected;
  };
  const std::vector<Case> cases = {
      {"source read, nothing else",
       "m4debug: input read from /p/s.mql\nm4debug: input exhausted\n",
       false,
       false,
       {"/p/s.mql"}},
      // A file found in a search directory counts by the name looked for;
      // its "input read from" line names the file built, which is no
      // second name.
      {"found by a search",
       "m4debug: input read from s.mql\n"
       "m4debug: path search for `a.m4' found `inc1/a.m4'\n"
       "m4debug: input read from inc1/a.m4\n"
       "m4trace: -1- include(a.m4)\n"
       "m4debug: input reverted to s.mql, line 2\n",
       false,
       false,
       {"s.mql", "a.m4"}},
      // A failed sinclude leaves only its trace; an undivert of a file in the
      // current directory too.
      {"sinclude of a missing file, undivert of a file",
       "m4trace: -1- sinclude(missing.m4)\nm4trace: -1- undivert(u.txt)\n",
       false,
       false,
       {"missing.m4", "u.txt"}},
      {"prefixed names", "m4trace: -2- m4_sinclude(x.m4)\n", true, false, {"x.m4"}},
      {"unprefixed name under -P is not ours", "m4trace: -1- sinclude(x.m4)\n", true, true, {}},
      {"include without arguments", "m4trace: -1- include\n", false, false, {}},
      // Builtins that were replaced by a stop.
      {"esyscmd called", "m4trace: -1- esyscmd(echo hi)\n", false, true, {}},
      {"syscmd called", "m4trace: -1- syscmd(touch x)\n", false, true, {}},
      {"mkstemp called", "m4trace: -1- mkstemp(tmpXXXXXX)\n", false, true, {}},
      {"debugfile called bare", "m4trace: -1- debugfile\n", false, true, {}},
      {"builtin called", "m4trace: -1- m4_builtin(esyscmd, x)\n", true, true, {}},
      // Builtins reached by name run without a trace of their own.
      {"defn of a replaced builtin", "m4trace: -2- defn(esyscmd)\n", false, true, {}},
      {"defn of sinclude", "m4trace: -2- defn(sinclude)\n", false, true, {}},
      {"defn of a prefixed replaced builtin", "m4trace: -2- m4_defn(m4_syscmd)\n", true, true, {}},
      {"indir of undivert", "m4trace: -1- indir(undivert, u.txt)\n", false, true, {}},
      {"defn of a user macro", "m4trace: -2- defn(my_include_guard)\n", false, false, {}},
      // Raw arguments holding ", " cannot be told apart.
      {"two undiverted files", "m4trace: -1- undivert(a.txt, b.txt)\n", false, true, {}},
      {"an unknown line", "hello\n", false, true, {}},
      {"an empty line (a hidden trace)", "m4debug: input read from s.mql\n\n", false, true, {}},
      {"a trace line cut short", "m4trace: -1- include(a\n", false, true, {}},
      {"reverted without a line number",
       "m4debug: input reverted to s.mql, line x\n",
       false,
       true,
       {}},
      {"path search line malformed", "m4debug: path search for `a' found `b\n", false, true, {}},
      {"path search naming two results",
       "m4debug: path search for `a' found `b' found `c'\n",
       false,
       true,
       {}},
      {"a name looked for twice counts once",
       "m4trace: -1- sinclude(a)\nm4trace: -1- sinclude(a)\n",
       false,
       false,
       {"a"}},
  };
  for (const Case& c : cases) {
    const TM4Report report = ReadM4Report(c.Text, c.Prefixed);
    EXPECT_EQ(report.Tainted, c.Tainted) << c.Name;
    if (!c.Tainted) {
      EXPECT_EQ(report.Names, c.Expected) << c.Name;
    }
  }
}

TEST(M4Report, FoundFilesAreKeptForTheCheckOfTheSearch) {
  const TM4Report report =
      ReadM4Report("m4debug: path search for `b.m4' found `inc2/b.m4'\n", false);
  ASSERT_EQ(report.Found.size(), 1u);
  EXPECT_EQ(report.Found[0].first, "b.m4");
  EXPECT_EQ(report.Found[0].second, "inc2/b.m4");
}

TEST(M4Report, OptionsWhoseEffectsAreKnown) {
  struct Case {
    Names Options;
    bool Understood;
    bool Prefixed;
    Names Dirs;
  };
  const std::vector<Case> cases = {
      {{}, true, false, {}},
      {{"-P"}, true, true, {}},
      {{"--prefix-builtins", "-Q", "-E", "-s", "-g", "-i"}, true, true, {}},
      {{"-PQ", "-Dx=1", "-D", "y", "-Ux", "-L50", "-H", "509"}, true, true, {}},
      {{"-PDx=1"}, true, true, {}},
      {{"-Ia", "-I", "b", "--include=c", "--include", "d"}, true, false, {"a", "b", "c", "d"}},
      {{"--define=x=1", "--undefine=y", "--nesting-limit=9", "--hashsize=7"}, true, false, {}},
      {{"prelude.m4"}, true, false, {}},
      // Options that change what m4 reads or writes, its debug output, or
      // its reading of the rest.
      {{"-dai"}, false, false, {}},
      {{"-tfoo"}, false, false, {}},
      {{"--trace=foo"}, false, false, {}},
      {{"-oX.log"}, false, false, {}},
      {{"--debugfile=X"}, false, false, {}},
      {{"--error-output=X"}, false, false, {}},
      {{"-Ffrozen"}, false, false, {}},
      {{"-Rfrozen"}, false, false, {}},
      {{"-G"}, false, false, {}},
      {{"-Wre"}, false, false, {}},
      {{"-l80"}, false, false, {}},
      {{"-e"}, false, false, {}},
      {{"-"}, false, false, {}},
      {{"--"}, false, false, {}},
      {{"--warn-macro-sequence"}, false, false, {}},
      {{"--incl=abbreviated"}, false, false, {}},
      {{"-Dm4exit=x"}, false, false, {}},
      {{"--undefine=m4_m4exit"}, false, false, {}},
      {{"-D"}, false, false, {}},
  };
  for (const Case& c : cases) {
    Names argv = {"m4"};
    argv.insert(argv.end(), c.Options.begin(), c.Options.end());
    argv.push_back("-oM4Trace.log");
    argv.push_back("/p/s.mql");
    const TM4Arguments read = ReadM4Arguments(argv, "M4Trace.log");
    std::string shown;
    for (const std::string& o : c.Options)
      shown += o + " ";
    EXPECT_EQ(read.Understood, c.Understood) << shown;
    if (c.Understood) {
      EXPECT_EQ(read.Prefixed, c.Prefixed) << shown;
      EXPECT_EQ(read.IncludeDirs, c.Dirs) << shown;
    }
  }
  // The tool's own trace file and source must close the command.
  EXPECT_FALSE(ReadM4Arguments({"m4", "-oOther.log", "/p/s.mql"}, "M4Trace.log").Understood);
  EXPECT_FALSE(ReadM4Arguments({"m4"}, "M4Trace.log").Understood);
}

TEST(M4Report, VersionsWhoseReportsAreKnown) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"m4 (GNU M4) 1.4.19", true},
      {"m4 (GNU M4) 1.4.13", true},
      {"m4 (GNU M4) 1.4.12", false},
      {"m4 (GNU M4) 1.4.9", false},
      {"m4 (GNU M4) 1.9b", false},
      {"m4 (GNU M4) 2.0", false},
      {"m4 (GNU M4) 1.4.18-dirty", true},
      {"m4 (some other m4) 1.4.19", false},
      {"", false},
      {"GNU M4 1.4.19", false},
  };
  for (const auto& [line, accepted] : cases)
    EXPECT_EQ(AcceptedM4Version(line), accepted) << line;
}

TEST(M4Report, ReportingArgumentsStopWhatCannotBeFollowed) {
  const Names plain = ReportArguments(false, "/p/d.log");
  EXPECT_EQ(plain[0], "--debugfile=/p/d.log");
  EXPECT_EQ(plain[1], "-daip");
  auto has = [](const Names& args, const std::string& item) {
    return std::find(args.begin(), args.end(), item) != args.end();
  };
  for (const char* name : {"syscmd", "esyscmd", "maketemp", "mkstemp", "builtin", "debugfile",
                           "debugmode", "traceon", "traceoff", "dumpdef"}) {
    EXPECT_TRUE(has(plain, std::string("-t") + name)) << name;
    EXPECT_TRUE(has(plain, std::string("-D") + name + "=m4exit(97)")) << name;
  }
  for (const char* name : {"include", "sinclude", "undivert", "defn", "indir"})
    EXPECT_TRUE(has(plain, std::string("-t") + name)) << name;
  const Names prefixed = ReportArguments(true, "d.log");
  EXPECT_TRUE(has(prefixed, "-tm4_include"));
  EXPECT_TRUE(has(prefixed, "-Dm4_esyscmd=m4_m4exit(97)"));
}

TEST(M4Report, WhereM4LooksForAName) {
  EXPECT_EQ(SearchCandidates("a.m4", {"inc1", "inc2/", "."}),
            (Names{"a.m4", "inc1/a.m4", "inc2/a.m4", "./a.m4"}));
  EXPECT_EQ(SearchCandidates("/abs/a.m4", {"inc1"}), (Names{"/abs/a.m4"}));
  EXPECT_EQ(SearchCandidates("sub/a.m4", {}), (Names{"sub/a.m4"}));
  EXPECT_EQ(SplitM4Path("a::b"), (Names{"a", ".", "b"}));
  EXPECT_EQ(SplitM4Path(""), (Names{"."}));
}

} // namespace

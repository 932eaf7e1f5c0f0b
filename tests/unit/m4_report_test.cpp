// Reading m4's report of what it reads, the options whose effects are
// known, the arguments of the reporting run and where m4 looks for a name:
// a wrong answer here lets a translation be reused after a change.
#include "records/M4Report.h"

#include <gtest/gtest.h>

#include <set>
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
      // The three lines of a traced call: seen, arguments collected, done.
      {"found by a search",
       "m4debug: input read from s.mql\n"
       "m4trace: -1- include ...\n"
       "m4trace: -1- include(a.m4) -> ???\n"
       "m4debug: path search for `a.m4' found `inc1/a.m4'\n"
       "m4debug: input read from inc1/a.m4\n"
       "m4trace: -1- include(...)\n"
       "m4debug: input reverted to s.mql, line 2\n",
       false,
       false,
       {"s.mql", "a.m4"}},
      // A failed sinclude leaves only its trace; an undivert of a file in the
      // current directory too.
      {"sinclude of a missing file, undivert of a file",
       "m4trace: -1- sinclude ...\nm4trace: -1- sinclude(missing.m4) -> ???\n"
       "m4trace: -1- sinclude(...)\n"
       "m4trace: -1- undivert ...\nm4trace: -1- undivert(u.txt) -> ???\n"
       "m4trace: -1- undivert(...)\n",
       false,
       false,
       {"missing.m4", "u.txt"}},
      {"prefixed names", "m4trace: -2- m4_sinclude(x.m4) -> ???\n", true, false, {"x.m4"}},
      {"unprefixed name under -P is not ours",
       "m4trace: -1- sinclude(x.m4) -> ???\n",
       true,
       true,
       {}},
      {"include without arguments",
       "m4trace: -1- include ...\nm4trace: -1- include -> ???\nm4trace: -1- include\n",
       false,
       false,
       {}},
      {"the line of a call done alone", "m4trace: -1- sinclude(...)\n", false, false, {}},
      {"a call done of another macro", "m4trace: -1- len(...)\n", false, true, {}},
      {"a call seen of another macro", "m4trace: -1- len ...\n", false, true, {}},
      // A trace line as m4 writes it without "c": not what the reporting run
      // asks for.
      {"a call traced after it ran", "m4trace: -1- include(a.m4)\n", false, true, {}},
      // Builtins bound to the stop: the line of the collected arguments is
      // the last m4 writes, and the line of the name seen taints on its own.
      {"esyscmd called",
       "m4trace: -1- esyscmd ...\nm4trace: -1- esyscmd(echo hi) -> ???",
       false,
       true,
       {}},
      {"esyscmd seen", "m4trace: -1- esyscmd ...\n", false, true, {}},
      {"syscmd called", "m4trace: -1- syscmd(touch x) -> ???\n", false, true, {}},
      {"mkstemp called", "m4trace: -1- mkstemp(tmpXXXXXX) -> ???\n", false, true, {}},
      {"debugfile called bare", "m4trace: -1- debugfile -> ???\n", false, true, {}},
      {"builtin called", "m4trace: -1- m4_builtin(esyscmd, x) -> ???\n", true, true, {}},
      // Builtins reached by name run without a trace of their own.
      {"defn of a stopped builtin", "m4trace: -2- defn(esyscmd) -> ???\n", false, true, {}},
      {"defn of sinclude", "m4trace: -2- defn(sinclude) -> ???\n", false, true, {}},
      {"defn of a prefixed stopped builtin",
       "m4trace: -2- m4_defn(m4_syscmd) -> ???\n",
       true,
       true,
       {}},
      {"indir of undivert", "m4trace: -1- indir(undivert, u.txt) -> ???\n", false, true, {}},
      {"defn of a user macro", "m4trace: -2- defn(my_include_guard) -> ???\n", false, false, {}},
      // Raw arguments holding ", " cannot be told apart.
      {"two undiverted files", "m4trace: -1- undivert(a.txt, b.txt) -> ???\n", false, true, {}},
      {"an unknown line", "hello\n", false, true, {}},
      {"an empty line (a hidden trace)", "m4debug: input read from s.mql\n\n", false, true, {}},
      {"a trace line cut short", "m4trace: -1- include(a\n", false, true, {}},
      {"arguments on two lines", "m4trace: -1- include(a\nb) -> ???\n", false, true, {}},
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
       "m4trace: -1- sinclude(a) -> ???\nm4trace: -1- sinclude(a) -> ???\n",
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

// Which names m4 opened a file for, against the names it looked for and
// missed: a file it opened that is gone afterwards is a change, a name it
// missed that is still missing is none.
TEST(M4Report, NamesOpenedApartFromNamesMissed) {
  struct Case {
    std::string Name;
    std::string Text;
    std::set<std::string> Opened;
  };
  const std::vector<Case> cases = {
      {"the source and a file found as given",
       "m4debug: input read from /p/s.mql\nm4trace: -1- include(c.m4) -> ???\n"
       "m4debug: input read from c.m4\n",
       {"/p/s.mql", "c.m4"}},
      {"a file found in a search directory, by the name looked for",
       "m4trace: -1- include(a.m4) -> ???\n"
       "m4debug: path search for `a.m4' found `inc1/a.m4'\n"
       "m4debug: input read from inc1/a.m4\n",
       {"a.m4"}},
      {"a sinclude that found nothing", "m4trace: -1- sinclude(missing.m4) -> ???\n", {}},
      {"an undivert of a file in the current directory",
       "m4trace: -1- undivert(u.txt) -> ???\n",
       {"u.txt"}},
      {"an undivert of a file found in a search directory",
       "m4trace: -1- undivert(u2.txt) -> ???\n"
       "m4debug: path search for `u2.txt' found `inc2/u2.txt'\n",
       {"u2.txt"}},
      {"undiverts of diversions",
       "m4trace: -1- undivert(1) -> ???\nm4trace: -1- undivert(-2) -> ???\n"
       "m4trace: -1- undivert(+3) -> ???\nm4trace: -1- undivert -> ???\n",
       {}},
      {"an undivert of a file named like a sign", "m4trace: -1- undivert(+) -> ???\n", {"+"}},
  };
  for (const Case& c : cases) {
    const TM4Report report = ReadM4Report(c.Text, false);
    EXPECT_FALSE(report.Tainted) << c.Name;
    EXPECT_EQ(report.Opened, c.Opened) << c.Name;
  }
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
      // The stop is m4's exit builtin itself: no definition reaches it.
      {{"-Dm4exit=x", "--undefine=m4_m4exit"}, true, false, {}},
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

const char* const kStoppedNames[] = {"syscmd",    "esyscmd",   "maketemp", "mkstemp",  "builtin",
                                     "debugfile", "debugmode", "traceon",  "traceoff", "dumpdef"};

TEST(M4Report, ReportingArgumentsStopWhatCannotBeFollowed) {
  const Names plain = ReportArguments(false, "/p/d.log", "/p/p.xml.deps-state");
  EXPECT_EQ(plain[0], "--debugfile=/p/d.log");
  EXPECT_EQ(plain[1], "-dacip");
  EXPECT_EQ(plain[2], "--reload-state=/p/p.xml.deps-state");
  auto has = [](const Names& args, const std::string& item) {
    return std::find(args.begin(), args.end(), item) != args.end();
  };
  for (const char* name : kStoppedNames)
    EXPECT_TRUE(has(plain, std::string("-t") + name)) << name;
  for (const char* name : {"include", "sinclude", "undivert", "defn", "indir"})
    EXPECT_TRUE(has(plain, std::string("-t") + name)) << name;
  // Nothing is defined: a definition is a text, which a source can undo.
  for (const std::string& item : plain)
    EXPECT_FALSE(item.starts_with("-D")) << item;
  const Names prefixed = ReportArguments(true, "d.log", "s");
  EXPECT_TRUE(has(prefixed, "-tm4_include"));
  EXPECT_TRUE(has(prefixed, "-tm4_esyscmd"));
  EXPECT_EQ(FreezeArguments(false, "/p/s"), (Names{"--freeze-state=/p/s"}));
  EXPECT_EQ(FreezeArguments(true, "/p/s"), (Names{"-P", "--freeze-state=/p/s"}));
}

// The state m4 starts with, as GNU m4 1.4.19 writes it (in part): builtins
// under their names, and texts.
std::string Builtin(const std::string& name, const std::string& builtin,
                    const std::string& lineEnd = "\n") {
  return "F" + std::to_string(name.size()) + "," + std::to_string(builtin.size()) + lineEnd + name +
         builtin + lineEnd;
}
std::string FrozenState(bool prefixed, const std::string& lineEnd = "\n") {
  const std::string p = prefixed ? "m4_" : "";
  std::string text = "# This is a frozen state file generated by GNU M4 1.4.19" + lineEnd + "V1" +
                     lineEnd + Builtin(p + "define", "define", lineEnd);
  for (const char* name : kStoppedNames)
    text += Builtin(p + name, name, lineEnd);
  text += "T" + std::to_string(p.size() + 7) + ",0" + lineEnd + p + "__gnu__" + lineEnd;
  text += Builtin(p + "m4exit", "m4exit", lineEnd) + "# End of frozen state file" + lineEnd;
  return text;
}

TEST(M4Report, TheStateThatStopsTheReportingRun) {
  for (const bool prefixed : {false, true}) {
    for (const std::string lineEnd : {"\n", "\r\n"}) {
      SCOPED_TRACE(std::string(prefixed ? "-P" : "plain") + (lineEnd == "\n" ? " LF" : " CR LF"));
      const std::string p = prefixed ? "m4_" : "";
      std::string expected = FrozenState(prefixed, lineEnd);
      for (const char* name : kStoppedNames) {
        const std::string from = Builtin(p + name, name, lineEnd);
        expected.replace(expected.find(from), from.size(), Builtin(p + name, "m4exit", lineEnd));
      }
      EXPECT_EQ(StoppingState(FrozenState(prefixed, lineEnd), prefixed), expected);
    }
  }
  // Anything but such a state gives none: then no reporting run is made.
  const std::string state = FrozenState(false);
  auto without = [&](const std::string& part) {
    std::string text = state;
    text.erase(text.find(part), part.size());
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"empty", ""},
      {"the other prefix", FrozenState(true)},
      {"no version", without("V1\n")},
      {"another version", std::string(state).replace(state.find("V1"), 2, "V2")},
      {"a stopped builtin missing", without(Builtin("esyscmd", "esyscmd"))},
      {"the exit builtin missing", without(Builtin("m4exit", "m4exit"))},
      {"a stopped builtin twice", state + Builtin("syscmd", "syscmd")},
      {"a stopped name bound to another builtin",
       std::string(state).replace(state.find(Builtin("syscmd", "syscmd")),
                                  Builtin("syscmd", "syscmd").size(), Builtin("syscmd", "eval"))},
      {"quotes changed", state + "Q1,1\n[]\n"},
      {"a diversion", state + "D1,2\nab\n"},
      {"cut short", state.substr(0, state.size() - 30)},
      {"a length past the end", state + "T9,9\nab\n"},
      {"a record without its line end", state + "T1,0\nx"},
      {"a length not a number", state + "Tx,0\nx\n"},
  };
  for (const auto& [name, text] : refused)
    EXPECT_EQ(StoppingState(text, false), "") << name;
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

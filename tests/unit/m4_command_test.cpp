// The m4 command text for one source: its pieces in their order, full paths,
// quoting, and environment references expanded in the program and options.
#include "records/M4Command.h"
#include "files/RunFiles.h"
#include "util/Paths.h"

#include "ConfigSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using unit::ConfigTest;
using unit::Strings;

// The project file of a case: m4 program, options and include directories.
std::string Project(const std::string& application, const Strings& options,
                    const Strings& includes) {
  // The values go into the XML unescaped, so a case must not pass text holding "<" or "&".
  std::string xml = "<project><m4Info><application>" + application + "</application>";
  for (const std::string& o : options)
    xml += "<options>" + o + "</options>";
  xml += "</m4Info><includes>";
  for (const std::string& i : includes)
    xml += "<include>" + i + "</include>";
  return xml + "</includes></project>";
}

// The project with a client for the default target and two named targets,
// each with its own m4 options or none.
std::string WithTargets(std::string xml, const std::string& var = "UNSET") {
  xml.insert(xml.find("</project>"),
             "<isqlInfo><commandLine>c</commandLine><m4Options>-DSCHEMA=dev</m4Options>"
             "<m4Options>-DOWNER=%" + var +
                 "%</m4Options></isqlInfo>"
                 "<targets><target name=\"prod\"><commandLine>p</commandLine>"
                 "<m4Options>-DSCHEMA=prod</m4Options></target>"
                 "<target name=\"test\"><commandLine>t</commandLine></target></targets>");
  return xml;
}

// Adds the quotes only; a quote inside the text would not be escaped.
std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

TEST_F(ConfigTest, M4CommandTextTable) {
  const std::string var = unit::UniqueName("M4CMD");
  unit::EnvVar value(var, "expanded");
  const std::string source = ExpandFileName("src.mql");
  const std::string trace = " -o" + Quoted("M4Trace.log") + " " + Quoted(source);
  const std::string inc = ExpandFileName("inc");
  const std::string abs = ExpandFileName("..");
  struct Case {
    std::string name;
    std::string project;
    Strings switches;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Empty options still give their blank: two blanks before -o.
      {"bare", Project("m4", {}, {}), {}, Quoted("m4") + " " + trace},
      {"options from the command line and the project file",
       Project("m4", {"-P"}, {}),
       {"/m4:-Q", "/m4:-DX=a b"},
       Quoted("m4") + " -Q -DX=a b -P" + trace},
      {"debug comes after the options and before the includes",
       Project("m4", {"-P"}, {"inc"}),
       {"/debug"},
       Quoted("m4") + "  -P --define=KXR_DEBUG -I" + Quoted(inc) + trace},
      {"include directories as full paths, in order",
       Project("m4", {}, {"inc", abs, "inc"}),
       {},
       Quoted("m4") + "  -I" + Quoted(inc) + " -I" + Quoted(abs) + " -I" + Quoted(inc) + trace},
      {"the program as configured, references expanded anywhere",
       Project("%" + var + "%/m4", {"-D%" + var + "%"}, {}),
       {},
       Quoted("expanded/m4") + "  -Dexpanded" + trace},
      // (A name of a variable's shape that is not set is refused while
      // loading; this one is taken as meant literally.)
      {"a reference to an undefined variable stays",
       Project("m4", {"-D%" + var + "-UNDEFINED%"}, {}),
       {},
       Quoted("m4") + "  -D%" + var + "-UNDEFINED%" + trace},
      // The target's own options follow the project's, before the debug
      // definition: the default target's from "isqlInfo", a named one's
      // from its declaration, none from another target.
      {"the default target's m4 options",
       WithTargets(Project("m4", {"-P"}, {"inc"}), var),
       {"/debug"},
       Quoted("m4") + "  -P -DSCHEMA=dev -DOWNER=expanded --define=KXR_DEBUG -I" +
           Quoted(inc) + trace},
      {"a named target's m4 options",
       WithTargets(Project("m4", {"-P"}, {})),
       {"/target:prod"},
       Quoted("m4") + "  -P -DSCHEMA=prod" + trace},
      {"a named target without m4 options",
       WithTargets(Project("m4", {"-P"}, {})),
       {"/target:test"},
       Quoted("m4") + "  -P" + trace},
  };
  for (const Case& c : cases) {
    Strings args = c.switches;
    const auto config = Load(c.project, args);
    EXPECT_EQ(M4CommandText(*config, "src.mql", M4TraceFileName), c.expected) << c.name;
  }
}

// A percent sign in a name reaches m4 as it is: references are expanded in
// the program and the options alone, each on its own, so that neither a
// name nor the text between a name and another name or option can turn
// into a variable's value.
TEST_F(ConfigTest, M4CommandTextExpandsNoName) {
  const std::string var = unit::UniqueName("M4PCT");
  unit::EnvVar value(var, "expanded");
  // Variables named by the text between two percent signs of the command.
  const std::string optionToSource = " -o" + Quoted("M4Trace.log") + " \"" + ExpandFileName("x");
  unit::EnvVar optionToSourceValue(optionToSource, "ACROSS");
  const std::string includeToSource =
      "c\" -o" + Quoted("M4Trace.log") + " \"" + AddPathDelimiter(GetCurrentDir());
  unit::EnvVar includeToSourceValue(includeToSource, "ACROSS");
  struct Case {
    std::string name;
    std::string project;
    std::string source;
    std::string expected;
  };
  const std::string trace = " -o" + Quoted("M4Trace.log") + " ";
  const std::vector<Case> cases = {
      {"a lone percent sign in the options and one in the source",
       Project("m4", {"-Dp=%"}, {}), "x%.mql",
       Quoted("m4") + "  -Dp=%" + trace + Quoted(ExpandFileName("x%.mql"))},
      {"a percent sign in an include directory and one in the source",
       Project("m4", {}, {"in%c"}), "%.mql",
       Quoted("m4") + "  -I" + Quoted(ExpandFileName("in%c")) + trace +
           Quoted(ExpandFileName("%.mql"))},
      {"the program and the options expanded each on its own",
       Project("m4%", {"-D%" + var + "%"}, {}), "a.mql",
       Quoted("m4%") + "  -Dexpanded" + trace + Quoted(ExpandFileName("a.mql"))},
  };
  for (const Case& c : cases) {
    const auto config = Load(c.project);
    EXPECT_EQ(M4CommandText(*config, c.source, M4TraceFileName), c.expected) << c.name;
    const TM4SourceCommand command(*config, M4TraceFileName, AddPathDelimiter(GetCurrentDir()));
    EXPECT_EQ(command.TextFor(c.source), c.expected) << c.name;
  }
}

TEST_F(ConfigTest, M4CommandTextNamesTheTraceFileGiven) {
  const auto config = Load(Project("m4", {}, {}));
  // Nothing is created under this path; the test compares text alone.
  const std::string privateTrace = ExpandFileName("private") + PathDelimiter + "1.trace";
  // A source that is already a full path must come back unchanged.
  EXPECT_EQ(M4CommandText(*config, ExpandFileName("a.mql"), privateTrace),
            Quoted("m4") + "  -o" + Quoted(privateTrace) + " " + Quoted(ExpandFileName("a.mql")));
}

// The command of many sources with one trace file, its head made once, is
// byte for byte the text M4CommandText makes of each source: with the
// head's expansion, with references of the source's own, and with a
// reference that begins in the head and ends in the source's item.
TEST_F(ConfigTest, SourceCommandIsM4CommandText) {
  const std::string var = unit::UniqueName("M4SRC");
  unit::EnvVar value(var, "expanded");
  // The text between the percent sign the options end with and the one in
  // the source "x%.mql" names a variable: the whole text is expanded.
  const std::string across = " -o" + Quoted("M4Trace.log") + " \"" + ExpandFileName("x");
  unit::EnvVar acrossValue(across, "ACROSS");
  const std::vector<std::pair<std::string, Strings>> projects = {
      {Project("m4", {"-P"}, {"inc", "../other"}), {}},
      {Project("m4", {}, {}), {"/debug"}},
      {Project("%" + var + "%/m4", {"-D%" + var + "%"}, {}), {}},
      {Project("m4", {"-Dp=%"}, {}), {}},
      {Project("m4", {}, {"d\xc3\xa9j\xc3\xa0"}), {}},
  };
  const std::vector<std::string> sources = {
      "src.mql",
      "my dir/a b.mql",
      "sub/../sub/./x.mql",
      ExpandFileName("abs.mql"),
      "d\"q.mql", // refused before a run; the text is still the same
      "%" + var + "%.mql",
      "%" + var + "_UNDEFINED%.mql",
      "50%.mql",
      "x%.mql",
      "\xc3\xa9t\xc3\xa9.mql",
  };
  const std::string privateTrace = ExpandFileName("private") + PathDelimiter + "1.trace";
  for (const auto& [project, switches] : projects) {
    const auto config = Load(project, switches);
    for (const std::string& trace : {std::string(M4TraceFileName), privateTrace}) {
      const TM4SourceCommand command(*config, trace, AddPathDelimiter(GetCurrentDir()));
      for (const std::string& source : sources)
        EXPECT_EQ(command.TextFor(source), M4CommandText(*config, source, trace))
            << project << " " << source << " " << trace;
    }
  }
}

} // namespace

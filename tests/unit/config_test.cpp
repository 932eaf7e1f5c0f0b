// The configuration object: switches and "/m4:" options from the command
// line, the project file's directory, and the project-file rules.
#include "common/KXRExceptions.h"
#include "config/KXRConfig.h"
#include "config/XmlReader.h"
#include "util/CommandLine.h"
#include "util/Processors.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using unit::CatchFailure;
using unit::WriteFile;

using Strings = std::vector<std::string>;

TCommandLine MakeCommandLine(const Strings& args) {
  TCommandLine cl;
  cl.Args.push_back("kxr2");
  cl.Text = "kxr2";
  for (const auto& a : args) {
    cl.Args.push_back(a);
    cl.Text += " " + a;
  }
  return cl;
}

// Each test runs in a fresh temporary directory, which it leaves again.
class ConfigTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(chdir(t.Path().c_str()), 0); }

  // Builds the configuration from the arguments (after the program's name),
  // catching what it prints on standard output.
  std::unique_ptr<TKXRConfig> Make(const Strings& args, std::string* out = nullptr) {
    return MakeFrom(MakeCommandLine(args), out);
  }
  std::unique_ptr<TKXRConfig> MakeFrom(const TCommandLine& cl, std::string* out = nullptr) {
    unit::CaptureFd capture(1);
    auto config = std::make_unique<TKXRConfig>(cl);
    const std::string text = capture.Stop();
    if (out)
      *out = text;
    return config;
  }
  // Loads a project file of the given content from the temporary directory.
  std::unique_ptr<TKXRConfig> Load(const std::string& xml, const Strings& more = {}) {
    WriteFile(t / "p.xml", xml);
    Strings args{"p.xml"};
    args.insert(args.end(), more.begin(), more.end());
    return Make(args);
  }
  // The failure (class name, message) of loading a project file.
  std::pair<std::string, std::string> LoadFailure(const std::string& xml) {
    return CatchFailure<Exception>([&] { Load(xml); });
  }

  unit::TempDir t;
  unit::CwdGuard guard; // declared after t: the directory is left first
};

Strings Names(const TKXRConfig& c) {
  Strings names;
  for (int i = 0; i < c.SourceFiles->Count(); ++i)
    names.push_back(c.SourceFiles->Items(i).FileName);
  return names;
}

// ------------------------------------------------------------ command line

TEST_F(ConfigTest, NoArgumentFailsWithTheFourLineUsage) {
  std::string out = "untouched";
  const auto failure = CatchFailure<Exception>([&] {
    unit::CaptureFd capture(1);
    try {
      TKXRConfig config(MakeCommandLine({}));
    } catch (...) {
      out = capture.Stop();
      throw;
    }
  });
  EXPECT_EQ(failure.first, "EKXRException");
  EXPECT_EQ(failure.second, "Invalid command line\r\n"
                            "\r\n"
                            "Usage: \r\n"
                            "  kxr2[.exe] <KXR2 project file> [options]");
  EXPECT_EQ(out, "");
  EXPECT_EQ(std::filesystem::current_path().string(), t.Path());
}

TEST_F(ConfigTest, MissingProjectFileNamesTheFileNamePartOnly) {
  std::filesystem::create_directories(t / "sub/dir.xml");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"none.xml", "none.xml"},         {"sub/none.xml", "none.xml"},
      {t / "sub/none.xml", "none.xml"}, {"sub/dir.xml", "dir.xml"}, // a directory does not count
      {"nodir/none.xml", "none.xml"},
  };
  for (const auto& [arg, shown] : cases) {
    ASSERT_EQ(chdir(t.Path().c_str()), 0);
    // A copy: clang before 16 cannot capture a structured binding.
    const std::string projectArg = arg;
    const auto failure = CatchFailure<Exception>([&] { Make({projectArg}); });
    EXPECT_EQ(failure.first, "EKXRException") << arg;
    EXPECT_EQ(failure.second, "Project file not found: " + shown) << arg;
  }
}

TEST_F(ConfigTest, ProjectPathDirectoryPartBecomesCurrent) {
  std::filesystem::create_directory(t / "sub");
  WriteFile(t / "sub/p.xml",
            "<project><isqlInfo><commandLine>in sub</commandLine></isqlInfo></project>");
  WriteFile(t / "p.xml",
            "<project><isqlInfo><commandLine>in top</commandLine></isqlInfo></project>");

  struct Case {
    std::string from, arg, cwd, fileName, commandLine;
  };
  const std::vector<Case> cases = {
      {t.Path(), "p.xml", t.Path(), "p.xml", "in top"},
      {t.Path(), "sub/p.xml", t / "sub", "p.xml", "in sub"},
      {"/", t / "sub/p.xml", t / "sub", "p.xml", "in sub"},
      {t / "sub", "../p.xml", t.Path(), "p.xml", "in top"},
      {t.Path(), "./sub/../sub/p.xml", t / "sub", "p.xml", "in sub"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chdir(c.from.c_str()), 0);
    auto config = Make({c.arg});
    EXPECT_EQ(std::filesystem::current_path().string(), c.cwd) << c.arg;
    EXPECT_EQ(config->ProjectPath, c.arg);
    EXPECT_EQ(config->ProjectFileName, c.fileName) << c.arg;
    EXPECT_EQ(config->ISQLInfo->CommandLine, c.commandLine) << c.arg;
  }

  // A directory part that cannot be entered fails as a missing file does;
  // the p.xml of the current directory is never read in its place.
  ASSERT_EQ(chdir(t.Path().c_str()), 0);
  const auto failure = CatchFailure<Exception>([&] { Make({"nodir/p.xml"}); });
  EXPECT_EQ(failure.first, "EKXRException");
  EXPECT_EQ(failure.second, "Project file not found: p.xml");
  EXPECT_EQ(std::filesystem::current_path().string(), t.Path());
}

TEST_F(ConfigTest, SwitchesTable) {
  WriteFile(t / "p.xml", "<project/>");
  struct Case {
    Strings args;
    bool debug, trace, build, script;
  };
  const std::vector<Case> cases = {
      {{"p.xml"}, false, false, false, false},
      {{"p.xml", "/DEBUG", "/Script", "/trace"}, true, true, false, true},
      {{"p.xml", "/build"}, false, false, true, false},
      {{"p.xml", "/BuIlD", "/build", "/debug", "/debug"}, true, false, true, false},
      {{"p.xml", "/script", "/build"}, false, false, true, true},
      // Not switches: other prefixes, longer or shorter words, blanks.
      {{"p.xml", "-debug", "/debugx", "/debug:1", "debug", "/ debug", "/debug ", "//debug",
        "/m4:/debug", "/tracE\xC4", "/bui", "/scripts", "\\build"},
       false,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    auto config = Make(c.args);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(config->DebugMode, c.debug) << args;
    EXPECT_EQ(config->TraceMode, c.trace) << args;
    EXPECT_EQ(config->BuildMode, c.build) << args;
    EXPECT_EQ(config->ScriptMode, c.script) << args;
  }
}

TEST_F(ConfigTest, TraceLinesEchoTheCommandLineAndSwitches) {
  WriteFile(t / "p.xml", "<project/>");
  TCommandLine cl;
  cl.Args = {"./kxr2", "p.xml", "/DEBUG", "/Script", "/trace", "/m4:-P"};
  cl.Text = "./kxr2 p.xml /DEBUG \"/Script\" /trace /m4:-P";
  std::string out;
  auto config = MakeFrom(cl, &out);
  EXPECT_EQ(out, "M4 options: -P\r\n"
                 "CmdLine=./kxr2 p.xml /DEBUG \"/Script\" /trace /m4:-P\r\n"
                 "Trace=TRUE\r\n"
                 "Debug=TRUE\r\n"
                 "Build=FALSE\r\n"
                 "Script=TRUE\r\n");

  // Without "/trace" nothing is echoed.
  auto quiet = Make({"p.xml", "/debug", "/build"}, &out);
  EXPECT_EQ(out, "");
}

TEST_F(ConfigTest, JobsSwitch) {
  WriteFile(t / "p.xml", "<project/>");
  struct Case {
    Strings args;
    int jobs;
  };
  const std::vector<Case> cases = {
      {{"p.xml"}, 1},
      {{"p.xml", "/jobs:4"}, 4},
      {{"p.xml", "/JOBS:2", "/build"}, 2},
      {{"p.xml", "/Jobs:1"}, 1},
      {{"p.xml", "/jobs:007"}, 7},
      {{"p.xml", "/jobs:256"}, TKXRConfig::MaxJobs},
      {{"p.xml", "/jobs:3", "/jobs:5"}, 5}, // the last one counts
      {{"p.xml", "/jobs"}, std::min(ProcessorCount(), TKXRConfig::MaxJobs)},
      // Not the switch: ignored like any unknown option.
      {{"p.xml", "/jobsx", "/jobs4", "-jobs:4", "/job:4", "/m4:/jobs:4"}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Make(c.args)->Jobs, c.jobs) << ::testing::PrintToString(c.args);

  for (const std::string bad :
       {"/jobs:0", "/jobs:-1", "/jobs:", "/jobs:x", "/jobs:4x", "/jobs: 4", "/jobs:+4", "/jobs:2.5",
        "/jobs:257", "/JOBS:99999999999999999999"}) {
    const auto failure = CatchFailure<Exception>([&] { Make({"p.xml", "/build", bad}); });
    EXPECT_EQ(failure.first, "EKXRException") << bad;
    EXPECT_EQ(failure.second,
              "Invalid switch " + bad + ": the number of jobs must be a whole number from 1 to 256")
        << bad;
  }
}

TEST_F(ConfigTest, TraceShowsJobsOnlyForAParallelRun) {
  WriteFile(t / "p.xml", "<project/>");
  const std::string switches = "Trace=TRUE\r\nDebug=FALSE\r\nBuild=FALSE\r\nScript=FALSE\r\n";
  std::string out;
  Make({"p.xml", "/trace", "/jobs:3"}, &out);
  EXPECT_EQ(out, "CmdLine=kxr2 p.xml /trace /jobs:3\r\n" + switches + "Jobs=3\r\n");
  Make({"p.xml", "/jobs:1", "/trace"}, &out);
  EXPECT_EQ(out, "CmdLine=kxr2 p.xml /jobs:1 /trace\r\n" + switches);
}

TEST_F(ConfigTest, M4OptionsFromTheCommandLine) {
  WriteFile(t / "p.xml", "<project/>");
  struct Case {
    Strings args;
    std::string options;
  };
  const std::vector<Case> cases = {
      {{"p.xml"}, ""},
      {{"p.xml", "/m4:-P", "/M4:-DX=1"}, "-P -DX=1"},
      {{"p.xml", "/m4:"}, ""},
      {{"p.xml", "/m4:", "/m4:", "/m4:-P"}, "-P"},
      {{"p.xml", "/m4:-DX=a b"}, "-DX=a b"},
      {{"p.xml", "/m4:  -Q\t", "/m4:"}, "-Q"},
      {{"p.xml", "/m4:\x01-P\x1F"}, "-P"},
      {{"p.xml", "/m4:-P", "/debug", "/m4:", "/m4:-Q"}, "-P  -Q"},
      {{"p.xml", "/m4", "m4:-P", "-m4:-P", "/m4-P"}, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    auto config = Make(c.args, &out);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(config->M4Info->Options, c.options) << args;
    EXPECT_EQ(out, c.options.empty() ? "" : "M4 options: " + c.options + "\r\n") << args;
    EXPECT_EQ(config->M4Info->Application, "") << args;
  }
}

TEST_F(ConfigTest, FirstArgumentIsAlwaysTheProjectFile) {
  // Even when it looks like an option: "/m4:-X" names the file "m4:-X" in
  // the directory "/"; no option is collected, so only the trace is printed.
  std::string out = "untouched";
  const auto failure = CatchFailure<Exception>([&] {
    unit::CaptureFd capture(1);
    try {
      TKXRConfig config(MakeCommandLine({"/m4:-X", "/trace"}));
    } catch (...) {
      out = capture.Stop();
      throw;
    }
  });
  EXPECT_EQ(failure.second, "Project file not found: m4:-X");
  EXPECT_EQ(out, "CmdLine=kxr2 /m4:-X /trace\r\nTrace=TRUE\r\nDebug=FALSE\r\nBuild=FALSE\r\n"
                 "Script=FALSE\r\n");
}

TEST(CommandLine, ProcessCommandLineQuotesWhereNeeded) {
  const char* argv[] = {"./kxr2", "p.xml", "/m4:-DX=a b", "", "x\ty", "/trace"};
  const TCommandLine cl = ProcessCommandLine(6, argv);
  EXPECT_EQ(cl.Args, (Strings{"./kxr2", "p.xml", "/m4:-DX=a b", "", "x\ty", "/trace"}));
  EXPECT_EQ(cl.Text, "./kxr2 p.xml \"/m4:-DX=a b\" \"\" \"x\ty\" /trace");
}

// ------------------------------------------------------------- project file

TEST_F(ConfigTest, ProjectFileSections) {
  WriteFile(t / "p.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a project -->
<project>
  <m4Info>
    <application>/usr/bin/m4</application>
    <options>-P</options>
  </m4Info>
  <isqlInfo>
    <commandLine>sqlite3 -bail db.sqlite ".read '#FILE_NAME#'"</commandLine>
  </isqlInfo>
  <includes>
    <include>lib</include>
    <include>/shared/macros</include>
  </includes>
  <sourceFiles>
    <file compile="false">tables.abc</file>
    <file script="0">procs.abc</file>
    <file>views.abc</file>
  </sourceFiles>
</project>
)");
  std::string out;
  auto c = Make({"p.xml", "/m4:-DX=1"}, &out);
  EXPECT_EQ(out, "M4 options: -DX=1\r\n");
  EXPECT_EQ(c->M4Info->Application, "/usr/bin/m4");
  EXPECT_EQ(c->M4Info->Options, "-DX=1 -P");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "sqlite3 -bail db.sqlite \".read '#FILE_NAME#'\"");
  EXPECT_EQ(c->Includes->List, (Strings{"lib", "/shared/macros"}));
  ASSERT_EQ(c->SourceFiles->Count(), 3);
  const auto& e = *c->SourceFiles;
  EXPECT_EQ(e.Items(0).FileName, "tables.abc");
  EXPECT_FALSE(e.Items(0).Compile);
  EXPECT_TRUE(e.Items(0).Script);
  EXPECT_EQ(e.Items(1).FileName, "procs.abc");
  EXPECT_TRUE(e.Items(1).Compile);
  EXPECT_FALSE(e.Items(1).Script);
  EXPECT_EQ(e.Items(2).FileName, "views.abc");
  EXPECT_TRUE(e.Items(2).Compile);
  EXPECT_TRUE(e.Items(2).Script);
}

TEST_F(ConfigTest, EmptyRootLoadsNothing) {
  for (const std::string xml : {"<project/>", "<project></project>", "<project>\n  \n</project>"}) {
    auto c = Load(xml);
    EXPECT_EQ(c->M4Info->Application, "") << xml;
    EXPECT_EQ(c->M4Info->Options, "") << xml;
    EXPECT_EQ(c->ISQLInfo->CommandLine, "") << xml;
    EXPECT_TRUE(c->Includes->List.empty()) << xml;
    EXPECT_EQ(c->SourceFiles->Count(), 0) << xml;
  }
}

TEST_F(ConfigTest, RootNamePlaysNoPart) {
  for (const std::string root : {"project", "x", "m4Info", "sourceFiles", "p:q"}) {
    auto c = Load("<" + root +
                  " xmlns:p='urn:p'><m4Info><application>m4</application></m4Info>"
                  "<sourceFiles><file>a.abc</file></sourceFiles></" +
                  root + ">");
    EXPECT_EQ(c->M4Info->Application, "m4") << root;
    EXPECT_EQ(Names(*c), Strings{"a.abc"}) << root;
  }
}

TEST_F(ConfigTest, RepeatedSectionsAndElementsAccumulate) {
  auto c = Load(R"(<project>
  <m4Info><application>first</application><options>-A</options></m4Info>
  <isqlInfo><commandLine>c1</commandLine><commandLine>c2</commandLine></isqlInfo>
  <m4Info><options></options><application>second</application><options>-B</options></m4Info>
  <includes><include>i1</include></includes>
  <includes><include/><include>i1</include></includes>
  <sourceFiles><file>a.abc</file></sourceFiles>
  <sourceFiles><file>a.abc</file><file compile="0">b.abc</file></sourceFiles>
</project>)",
                {"/m4:-P"});
  EXPECT_EQ(c->M4Info->Application, "second");
  // One blank before each "options" text, the empty one included.
  EXPECT_EQ(c->M4Info->Options, "-P -A  -B");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "c2");
  EXPECT_EQ(c->Includes->List, (Strings{"i1", "", "i1"}));
  EXPECT_EQ(Names(*c), (Strings{"a.abc", "a.abc", "b.abc"}));
  EXPECT_FALSE(c->SourceFiles->Items(2).Compile);

  // Without "/m4:" options the first "options" text still gets its blank.
  auto d = Load("<project><m4Info><options>-P</options></m4Info></project>");
  EXPECT_EQ(d->M4Info->Options, " -P");
}

TEST_F(ConfigTest, OnlyExactNamesAreRead) {
  auto c = Load(R"(<project xmlns:k="urn:k">
  <M4info><application>bad</application></M4info>
  <m4info><application>bad</application></m4info>
  <SourceFiles><file>bad1.abc</file></SourceFiles>
  <k:sourceFiles><file>bad2.abc</file></k:sourceFiles>
  <sourceFiles k:compile="0">
    <File>bad3.abc</File><k:file>bad4.abc</k:file><FILE/><files>bad5.abc</files>
    <file>good.abc</file>
    <unknown>a<!-- never read -->b<x/></unknown>
    <!-- a comment -->
    <?other data?>
    loose text
  </sourceFiles>
  <m4Info><Application>bad</Application><OPTIONS>-bad</OPTIONS><application>m4</application></m4Info>
  <isqlInfo><commandline>bad</commandline><CommandLine>bad</CommandLine></isqlInfo>
  <includes><Include>bad</Include><k:include>bad</k:include></includes>
  <other><file>x<!-- never read --></file></other>
  loose text
</project>)");
  EXPECT_EQ(c->M4Info->Application, "m4");
  EXPECT_EQ(c->M4Info->Options, "");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "");
  EXPECT_TRUE(c->Includes->List.empty());
  EXPECT_EQ(Names(*c), Strings{"good.abc"});
}

TEST_F(ConfigTest, ElementTextRules) {
  const std::string notSingle = "Element does not contain a single text node";
  struct Case {
    std::string element;
    std::string name; // the entry's file name, or the message of EXMLDocError
    bool fails;
  };
  const std::vector<Case> cases = {
      {"<file>a.abc</file>", "a.abc", false},
      {"<file><![CDATA[a.abc]]></file>", "a.abc", false},
      {"<file><![CDATA[<a> & b]]></file>", "<a> & b", false},
      {"<file>a &amp; b&lt;c&#65;</file>", "a & b<cA", false},
      {"<file/>", "", false},
      {"<file></file>", "", false},
      {"<file>   </file>", "", false},
      {"<file>\n\t \r\n</file>", "", false},
      // Only blanks, tabs and line ends are white space; a CDATA section is
      // kept whatever it holds.
      {"<file>\xC2\xA0</file>", "\xC2\xA0", false},
      {"<file><![CDATA[ ]]></file>", " ", false},
      {"<file>a.abc<!-- c --></file>", notSingle, true},
      {"<file><!-- c -->a.abc</file>", notSingle, true},
      {"<file><!-- c --></file>", notSingle, true},
      {"<file>  <!-- c -->  </file>", notSingle, true},
      {"<file><x/></file>", notSingle, true},
      {"<file>a<x>b</x></file>", notSingle, true},
      {"<file><?pi data?></file>", notSingle, true},
      {"<file><![CDATA[a]]><![CDATA[b]]></file>", notSingle, true},
      {"<file>a<![CDATA[b]]></file>", notSingle, true},
  };
  for (const auto& c : cases) {
    const std::string xml = "<project><sourceFiles>" + c.element + "</sourceFiles></project>";
    if (c.fails) {
      const auto failure = LoadFailure(xml);
      EXPECT_EQ(failure.first, "EXMLDocError") << c.element;
      EXPECT_EQ(failure.second, c.name) << c.element;
    } else {
      try {
        auto config = Load(xml);
        EXPECT_EQ(Names(*config), Strings{c.name}) << c.element;
      } catch (const Exception& e) {
        ADD_FAILURE() << c.element << " raised " << e.ClassName() << ": " << e.Message();
      }
    }
  }

  // The same rule for every value element that is read.
  for (const std::string section : {"<m4Info><application>m4<!--c--></application></m4Info>",
                                    "<m4Info><options><x/></options></m4Info>",
                                    "<isqlInfo><commandLine>a<b/></commandLine></isqlInfo>",
                                    "<includes><include><!--c--></include></includes>"}) {
    const auto failure = LoadFailure("<project>" + section + "</project>");
    EXPECT_EQ(failure.first, "EXMLDocError") << section;
    EXPECT_EQ(failure.second, notSingle) << section;
  }
}

TEST_F(ConfigTest, ProcessingInstructionsWithKnownTargets) {
  auto c = Load(R"(<project>
  <m4Info><?application /usr/bin/m4?><?options -P?></m4Info>
  <isqlInfo><?commandLine sqlite3 #FILE_NAME#?></isqlInfo>
  <includes><?include lib?></includes>
  <sourceFiles><file>x.abc</file><?file a.abc?><?File b.abc?><?other c.abc?></sourceFiles>
</project>)");
  EXPECT_EQ(c->M4Info->Application, "/usr/bin/m4");
  EXPECT_EQ(c->M4Info->Options, " -P");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "sqlite3 #FILE_NAME#");
  EXPECT_EQ(c->Includes->List, Strings{"lib"});
  ASSERT_EQ(Names(*c), (Strings{"x.abc", "a.abc"}));
  EXPECT_TRUE(c->SourceFiles->Items(1).Compile);
  EXPECT_TRUE(c->SourceFiles->Items(1).Script);
}

TEST_F(ConfigTest, FlagAttributes) {
  struct Case {
    std::string attributes;
    bool compile, script;
    std::string badValue; // non-empty: EConvertError for this value
  };
  const std::vector<Case> cases = {
      {"", true, true, ""},
      {R"(compile="false")", false, true, ""},
      {R"(script="0")", true, false, ""},
      {R"(compile="" script="")", true, true, ""},
      {R"(compile=" 0 " script="-1")", false, true, ""},
      {R"(compile="FALSE" script="True")", false, true, ""},
      {R"(compile="0.0" script="0e5")", false, false, ""},
      {R"(compile="2" script="1")", true, true, ""},
      // Other attributes, wrong-case names included, are ignored.
      {R"(Compile="false" SCRIPT="0" other="x")", true, true, ""},
      // The first bad flag decides: "compile" is read before "script",
      // whatever their order in the element.
      {R"(compile="yes")", true, true, "yes"},
      {R"(compile="yes" script="on")", true, true, "yes"},
      {R"(script="on" compile="maybe")", true, true, "maybe"},
      {R"(compile="1" script="on")", true, true, "on"},
      {R"(compile=" true")", true, true, " true"},
      {R"(script="off")", true, true, "off"},
  };
  for (const auto& c : cases) {
    const std::string xml =
        "<project><sourceFiles><file " + c.attributes + ">a.abc</file></sourceFiles></project>";
    if (!c.badValue.empty()) {
      const auto failure = LoadFailure(xml);
      EXPECT_EQ(failure.first, "EConvertError") << c.attributes;
      EXPECT_EQ(failure.second, "'" + c.badValue + "' is not a valid boolean value")
          << c.attributes;
      continue;
    }
    auto config = Load(xml);
    ASSERT_EQ(config->SourceFiles->Count(), 1) << c.attributes;
    EXPECT_EQ(config->SourceFiles->Items(0).Compile, c.compile) << c.attributes;
    EXPECT_EQ(config->SourceFiles->Items(0).Script, c.script) << c.attributes;
  }

  // The flags are read before the name: a bad flag wins over a bad text.
  const auto failure = LoadFailure(
      "<project><sourceFiles><file compile='no'>a<!--c--></file></sourceFiles></project>");
  EXPECT_EQ(failure.first, "EConvertError");
  EXPECT_EQ(failure.second, "'no' is not a valid boolean value");
}

TEST_F(ConfigTest, ParseFailureNamesLineAndItsStart) {
  const std::string line3 =
      "<sourceFiles><file>0123456789012345678901234567890123456789XYZ</fil></sourceFiles>";
  struct Case {
    std::string content;
    std::string line; // "Line: <n>"
    std::string text; // the first 40 characters of that line
  };
  const std::vector<Case> cases = {
      {"<?xml version=\"1.0\"?>\n<project>\n" + line3 + "\n</project>\n", "Line: 3",
       line3.substr(0, 40)},
      // CR LF line ends: the line's text holds no line break.
      {"<project>\r\n  <a></b>\r\n</project>\r\n", "Line: 2", "  <a></b>"},
      {"", "Line: 1", ""},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.content;
    const std::string& m = failure.second;
    const auto first = m.find("\r\n");
    ASSERT_NE(first, std::string::npos) << m;
    const std::string reason = m.substr(0, first);
    EXPECT_FALSE(reason.empty()) << m;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << m;
    EXPECT_EQ(m, reason + "\r\n" + c.line + "\r\n" + c.text) << c.content;
  }
}

TEST_F(ConfigTest, MalformedProjectFilesFailWithReasonLineAndItsStart) {
  struct Case {
    std::string name;
    std::string content;
    std::string reason;
    int line;
    std::string text; // the start of the offending line, as UTF-8
  };
  const std::string xmlDecl1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
  const std::vector<Case> cases = {
      {"bare ampersand", "<project>\n  <file>a & b</file>\n</project>",
       "not well-formed (invalid token)", 2, "  <file>a & b</file>"},
      {"undefined entity", "<project>\n<file>&nbsp;</file>\n</project>", "undefined entity", 2,
       "<file>&nbsp;</file>"},
      {"two root elements", "<project/>\n<project/>\n", "junk after document element", 2,
       "<project/>"},
      {"duplicate attribute", "<project>\n<file compile=\"0\" compile=\"1\">a</file>\n</project>",
       "duplicate attribute", 2, "<file compile=\"0\" compile=\"1\">a</file>"},
      {"'<' in an attribute value", "<project>\n<file compile=\"<\">a</file>\n</project>",
       "not well-formed (invalid token)", 2, "<file compile=\"<\">a</file>"},
      {"control character", "<project>\n<file>a\x01</file>\n</project>",
       "not well-formed (invalid token)", 2, "<file>a\x01</file>"},
      {"invalid UTF-8", "<project>\n<file>caf\xC3(</file>\n</project>",
       "not well-formed (invalid token)", 2, "<file>caf\xEF\xBF\xBD(</file>"},
      {"text after the root", "<project/>\ntext\n", "junk after document element", 2, "text"},
      {"late XML declaration", "\n<?xml version=\"1.0\"?>\n<project/>",
       "XML or text declaration not at start of entity", 2, "<?xml version=\"1.0\"?>"},
      {"unclosed root", "<project>\n<file/>\n", "no element found", 3, ""},
      {"empty file", "", "no element found", 1, ""},
      {"mismatched end tag, CR line ends", "<project>\r<a></b>\r</project>", "mismatched tag", 2,
       "<a></b>"},
      {"byte without a character in windows-1252",
       xmlDecl1252 + "<project>\n<file>a\x81</file>\n</project>", "not well-formed (invalid token)",
       3, "<file>a\xEF\xBF\xBD</file>"},
      {"multi-byte code page", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<project/>",
       "unknown encoding", 1, "<?xml version=\"1.0\" encoding=\"Shift_JIS\""},
      {"unknown code page", "<?xml version=\"1.0\" encoding=\"x-none\"?>\n<project/>",
       "unknown encoding", 1, "<?xml version=\"1.0\" encoding=\"x-none\"?>"},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.name;
    EXPECT_EQ(failure.second, c.reason + "\r\nLine: " + std::to_string(c.line) + "\r\n" + c.text)
        << c.name;
  }
}

// UTF-16 bytes of a text, optionally after a byte order mark.
std::string Utf16(const std::u16string& text, bool littleEndian, bool bom) {
  std::string bytes;
  auto put = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    bytes += littleEndian ? lo : hi;
    bytes += littleEndian ? hi : lo;
  };
  if (bom)
    put(0xFEFF);
  for (char16_t u : text)
    put(u);
  return bytes;
}

TEST_F(ConfigTest, ParseFailureShowsTheLineStartAsUtf8InEveryEncoding) {
  const std::string e40 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i)
      s += "\xC3\xA9"; // é
    return s;
  }();
  const std::string e37 = e40.substr(0, 37 * 2);
  struct Case {
    std::string name;
    std::string content;
    int line;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Forty characters, not bytes; a character is never cut.
      {"UTF-8", "<p>\n<a>" + e40 + "</b>\n</p>", 2, "<a>" + e37},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF<p></q>", 1, "<p></q>"},
      {"windows-1252",
       "<?xml version='1.0' encoding='windows-1252'?>\n<p>\n<a>" + std::string(50, '\xE9') +
           "</b>\n</p>",
       3, "<a>" + e37},
      {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><p>\n<a>\xE9\xFF</b></p>", 2,
       "<a>\xC3\xA9\xC3\xBF</b></p>"},
      {"UTF-16LE with byte order mark",
       Utf16(u"<p>\r\n<a>\u00E9\u20AC\U0001F600</b>\r\n</p>", true, true), 2,
       "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</b>"},
      {"UTF-16BE without byte order mark", Utf16(u"<p><a>\u20AC</b></p>", false, false), 1,
       "<p><a>\xE2\x82\xAC</b></p>"},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.name;
    EXPECT_EQ(failure.second, "mismatched tag\r\nLine: " + std::to_string(c.line) + "\r\n" + c.text)
        << c.name;
  }
}

TEST_F(ConfigTest, EncodingsReachTheProgramAsUtf8) {
  auto declared = [](const std::string& encoding, const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<project><sourceFiles><file>" +
           name + "</file></sourceFiles></project>";
  };
  const std::u16string project16 = u"<project><sourceFiles><file>caf\u00E9 \u20AC.abc</file>"
                                   u"</sourceFiles></project>";
  struct Case {
    std::string name;
    std::string content;
    std::string fileName; // UTF-8
  };
  const std::string cafeEuro = "caf\xC3\xA9 \xE2\x82\xAC.abc";
  const std::vector<Case> cases = {
      {"UTF-8 undeclared",
       "<project><sourceFiles><file>" + cafeEuro + "</file></sourceFiles></project>", cafeEuro},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF" + declared("UTF-8", cafeEuro), cafeEuro},
      {"UTF-16LE with byte order mark", Utf16(project16, true, true), cafeEuro},
      {"UTF-16BE with byte order mark", Utf16(project16, false, true), cafeEuro},
      {"UTF-16 declared, no byte order mark",
       Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + project16, true, false), cafeEuro},
      {"US-ASCII", declared("US-ASCII", "a.abc"), "a.abc"},
      {"ISO-8859-1", declared("ISO-8859-1", "caf\xE9.abc"), "caf\xC3\xA9.abc"},
      {"windows-1252", declared("windows-1252", "caf\xE9 \x80.abc"), cafeEuro},
      {"Windows-1252 in other letter case", declared("WINDOWS-1252", "\x80"), "\xE2\x82\xAC"},
      {"windows-1250", declared("windows-1250", "\x9A"), "\xC5\xA1"},   // š
      {"windows-1251", declared("windows-1251", "\xC4"), "\xD0\x94"},   // Д
      {"KOI8-R", declared("KOI8-R", "\xC4"), "\xD0\xB4"},               // д
      {"CP866", declared("CP866", "\x80"), "\xD0\x90"},                 // А
      {"ISO-8859-15", declared("ISO-8859-15", "\xA4"), "\xE2\x82\xAC"}, // €
  };
  for (const auto& c : cases) {
    try {
      auto config = Load(c.content);
      EXPECT_EQ(Names(*config), Strings{c.fileName}) << c.name;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.name << " raised " << e.ClassName() << ": " << e.Message();
    }
  }
}

TEST_F(ConfigTest, InternalEntitiesAreExpanded) {
  auto c = Load(R"(<?xml version="1.0"?>
<!DOCTYPE project [
  <!ENTITY own "inner">
  <!ENTITY twice "&own;-&own;">
  <!ENTITY off "false">
  <!ENTITY entry "<file script='0'>c.abc</file>">
]>
<project><sourceFiles>
  <file compile="&off;">&own;.abc</file>
  <file>&twice;.abc</file>
  &entry;
</sourceFiles></project>)");
  ASSERT_EQ(Names(*c), (Strings{"inner.abc", "inner-inner.abc", "c.abc"}));
  EXPECT_FALSE(c->SourceFiles->Items(0).Compile);
  EXPECT_FALSE(c->SourceFiles->Items(2).Script);
}

TEST_F(ConfigTest, ExternalEntitiesAndDtdsAreNeverLoaded) {
  WriteFile(t / "secret.txt", "SECRET");
  // Were this file read, every "file" would default to compile="false"
  // and "&own;" would read as the secret.
  WriteFile(t / "ext.dtd", "<!ATTLIST file compile CDATA \"false\">\n<!ENTITY own \"SECRET\">\n");
  const std::string body = "<project><sourceFiles><file>a.abc</file></sourceFiles></project>";

  // A DTD outside the document is passed over.
  for (const std::string doctype :
       {"<!DOCTYPE project SYSTEM \"ext.dtd\">",
        "<!DOCTYPE project [<!ENTITY % pe SYSTEM \"ext.dtd\"> %pe;]>"}) {
    auto c = Load(doctype + "\n" + body);
    ASSERT_EQ(Names(*c), Strings{"a.abc"}) << doctype;
    EXPECT_TRUE(c->SourceFiles->Items(0).Compile) << doctype;
  }

  // An entity whose text lies outside the document fails the load.
  struct Case {
    std::string content;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"<!DOCTYPE project [<!ENTITY ext SYSTEM \"secret.txt\">]>\n"
       "<project><sourceFiles><file>&ext;</file></sourceFiles></project>",
       "error in processing external entity reference"},
      {"<!DOCTYPE project [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>\n"
       "<project><sourceFiles><file>&ext;</file></sourceFiles></project>",
       "error in processing external entity reference"},
      {"<!DOCTYPE project [<!ENTITY ext SYSTEM \"secret.txt\">]>\n"
       "<project><sourceFiles><file compile=\"&ext;\">a</file></sourceFiles></project>",
       "reference to external entity in attribute"},
      {"<!DOCTYPE project SYSTEM \"ext.dtd\">\n"
       "<project><sourceFiles><file>&own;</file></sourceFiles></project>",
       "undefined entity"},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.content;
    EXPECT_TRUE(failure.second.starts_with(c.reason + "\r\nLine: 2\r\n")) << failure.second;
    EXPECT_EQ(failure.second.find("SECRET"), std::string::npos) << failure.second;
    EXPECT_EQ(failure.second.find("root:"), std::string::npos) << failure.second;
  }
}

TEST_F(ConfigTest, EntityAmplificationIsRefused) {
  std::string entities = "<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 10; ++i)
    entities += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
      std::string refs;
      for (int k = 0; k < 10; ++k)
        refs += "&l" + std::to_string(i - 1) + ";";
      return refs;
    }() + "\">\n";
  const std::string doctype = "<!DOCTYPE project [\n" + entities + "]>\n";
  for (const std::string body : {"<project><sourceFiles><file>&l10;</file></sourceFiles></project>",
                                 "<project><sourceFiles><file compile=\"&l10;\">a</file>"
                                 "</sourceFiles></project>"}) {
    const auto failure = LoadFailure(doctype + body);
    EXPECT_EQ(failure.first, "EDOMParseError") << body;
    EXPECT_TRUE(failure.second.starts_with(
        "limit on input amplification factor (from DTD and entities) breached\r\n"))
        << failure.second.substr(0, 200);
  }
}

TEST_F(ConfigTest, DeeplyNestedDocumentLoadsAndIsFreed) {
  constexpr int depth = 500000;
  std::string nested;
  nested.reserve(depth * 7 + 20);
  for (int i = 0; i < depth; ++i)
    nested += "<x>";
  nested += "deep";
  for (int i = 0; i < depth; ++i)
    nested += "</x>";

  {
    TXmlDocument doc;
    doc.LoadFromText(nested);
    TXmlNode node = doc.DocumentElement();
    int levels = 1;
    for (std::vector<TXmlNode> kids = node.Children(); !kids.empty() && kids[0].Name() == "x";
         kids = node.Children()) {
      node = kids[0];
      ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(node.Text(), "deep");
  }

  auto c = Load("<project><other>" + nested +
                "</other><sourceFiles><file>a.abc</file></sourceFiles></project>");
  EXPECT_EQ(Names(*c), Strings{"a.abc"});
}

// ---------------------------------------------------------- the XML reader

TEST(XmlReader, NodesOfEveryKindInDocumentOrder) {
  TXmlDocument doc;
  doc.LoadFromText("<r a=\"1\" e=\"\">\n  <!--c-->\n  <?file a.abc?>\n  <x>t</x>\n  text\n"
                   "  <y/><![CDATA[ cd ]]></r>");
  const TXmlNode root = doc.DocumentElement();
  EXPECT_EQ(root.Name(), "r");
  EXPECT_EQ(root.Attribute("a"), "1");
  EXPECT_EQ(root.Attribute("e"), "");
  EXPECT_EQ(root.Attribute("A"), "");
  EXPECT_EQ(root.Attribute("missing"), "");
  const std::vector<TXmlNode> kids = root.Children();
  ASSERT_EQ(kids.size(), 6u); // white space alone makes no node
  EXPECT_EQ(kids[0].Name(), "");
  EXPECT_EQ(kids[1].Name(), "file");
  EXPECT_EQ(kids[1].Text(), "a.abc");
  EXPECT_EQ(kids[1].Attribute("a"), "");
  EXPECT_EQ(kids[2].Name(), "x");
  EXPECT_EQ(kids[2].Text(), "t");
  EXPECT_EQ(kids[3].Name(), "");
  EXPECT_EQ(kids[4].Name(), "y");
  EXPECT_EQ(kids[4].Text(), "");
  EXPECT_TRUE(kids[4].Children().empty());
  EXPECT_EQ(kids[5].Name(), "");
  const auto failure = CatchFailure<Exception>([&] { root.Text(); });
  EXPECT_EQ(failure.first, "EXMLDocError");
  EXPECT_EQ(failure.second, "Element does not contain a single text node");
}

// The parsed tree in one line: E(name attr=value)[children], T(text),
// C(cdata), M(comment), P(target|data).
std::string Describe(const TXmlNodeData& node) {
  switch (node.Kind) {
  case TXmlNodeKind::Text:
    return "T(" + node.Value + ")";
  case TXmlNodeKind::CData:
    return "C(" + node.Value + ")";
  case TXmlNodeKind::Comment:
    return "M(" + node.Value + ")";
  case TXmlNodeKind::ProcessingInstruction:
    return "P(" + node.Name + "|" + node.Value + ")";
  case TXmlNodeKind::Element:
    break;
  }
  std::string text = "E(" + node.Name;
  for (const auto& [name, value] : node.Attributes)
    text += " " + name + "=" + value;
  text += ")[";
  for (const auto& child : node.Children)
    text += Describe(*child);
  return text + "]";
}

TEST(XmlReader, TreeHoldsEveryNodeKindWithJoinedText) {
  struct Case {
    std::string xml;
    std::string tree;
  };
  const std::vector<Case> cases = {
      // Character data split by references and line ends is one text node;
      // line ends are normalised to LF; attribute values are normalised.
      {"<r>\r\n  a &amp;\r\n  b&#65;&lt;</r>", "E(r)[T(\n  a &\n  bA<)]"},
      {"<r a='x&#10;y' b=\"1\tz\"/>", "E(r a=x\ny b=1 z)[]"},
      // Text, CDATA sections, comments and processing instructions stay
      // separate nodes in document order; empty ones count too.
      {"<r>t<![CDATA[ <c> ]]><![CDATA[]]>u<!--m--><!----><?pi  d e ?><?e?>v</r>",
       "E(r)[T(t)C( <c> )C()T(u)M(m)M()P(pi|d e )P(e|)T(v)]"},
      // White space alone between nodes makes no node.
      {"<r>\n <a/>\n\t<b> </b>\r\n</r>", "E(r)[E(a)[]E(b)[]]"},
      // What lies outside the root element is not part of the tree.
      {"<?xml version='1.0'?><!--before--><?pi x?>\n<r/><!--after--><?pi y?>\n", "E(r)[]"},
      // Names as written, namespace prefixes included.
      {"<k:r xmlns:k='urn:k' k:a='1'><k:s/></k:r>", "E(k:r xmlns:k=urn:k k:a=1)[E(k:s)[]]"},
  };
  for (const auto& c : cases) {
    const auto root = ParseXmlDocument(c.xml);
    ASSERT_TRUE(root) << c.xml;
    EXPECT_EQ(Describe(*root), c.tree) << c.xml;
  }
}

TEST(XmlReader, ParseFailureFromText) {
  TXmlDocument doc;
  const auto failure = CatchFailure<Exception>([&] { doc.LoadFromText("<a>\n<b>\n</a>"); });
  EXPECT_EQ(failure.first, "EDOMParseError");
  EXPECT_NE(failure.second.find("\r\nLine: "), std::string::npos) << failure.second;
}

} // namespace

// The program shell seen from outside: banner, command line, project file,
// failure reports, the error log and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const std::string kUsageFailure =
    "Invalid command line\n\nUsage: \n  kxr2[.exe] <KXR2 project file> [options]";

// Checks a run that failed with message: nothing but the banner on standard
// output, the message on standard error and in the error log.
void ExpectConfigFailure(const TestProject& p, const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.Out, Banner());
  ExpectReportedFailure(p, r, message);
}

} // namespace

TEST(Shell, NoArgumentShowsUsage) {
  TestProject p;
  RunResult r = p.Run({});
  ExpectConfigFailure(p, r, kUsageFailure);
}

TEST(Shell, ErrorLogLiesBesideTheRealExecutable) {
  TestProject p;
  fs::create_directories(p.Root() / "alias");
  fs::create_symlink(p.Binary(), p.Root() / "alias" / "kxr2");
  RunResult r = RunProgram((p.Root() / "alias" / "kxr2").string(), {}, p.Dir());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadFile(p.ErrorLog()), kUsageFailure);
  EXPECT_FALSE(fs::exists(p.Root() / "alias" / "Error.log"));
}

TEST(Shell, MissingProjectFileNamesItsFileNamePart) {
  struct Case {
    std::vector<std::string> Args;
    std::string Shown;
  };
  // "/debug" in first place is the project file; on POSIX its directory part
  // is "/" and its file-name part "debug". p.xml exists but is only an
  // ignored option there.
  const std::vector<Case> cases = {
      {{"missing.xml"}, "missing.xml"},
      {{"sub/missing.xml"}, "missing.xml"},
      {{"dir.xml"}, "dir.xml"},
      {{"/debug", "p.xml"}, "debug"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TestProject p;
    fs::create_directories(p.Path("sub"));
    fs::create_directories(p.Path("dir.xml"));
    p.Write("p.xml", "<project/>");
    RunResult r = p.Run(c.Args);
    ExpectConfigFailure(p, r, "Project file not found: " + c.Shown);
  }
}

TEST(Shell, MalformedXmlReportsReasonLineAndExcerpt) {
  TestProject p;
  const std::string badLine = "    <file compile=\"true\">a_long_source_name_here.abc</fil>";
  p.Write("p.xml", "<project>\n  <sourceFiles>\n" + badLine + "\n  </sourceFiles>\n</project>\n");
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, Banner());
  const std::string prefix = "EDOMParseError: ";
  const std::string tail = "\nLine: 3\n" + badLine.substr(0, 40);
  ASSERT_TRUE(r.Err.starts_with(prefix)) << r.Err;
  ASSERT_TRUE(r.Err.ends_with(tail + "\n")) << r.Err;
  std::string reason = r.Err.substr(prefix.size(), r.Err.size() - prefix.size() - tail.size() - 1);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  EXPECT_EQ(ReadFile(p.ErrorLog()), r.Err.substr(0, r.Err.size() - 1));
}

TEST(Shell, WindowsCodePageProjectFileNamesFilesInUtf8) {
  // A project file saved on Windows in windows-1252: "café €" is
  // "caf\xE9 \x80" there, and the file on disk has the UTF-8 name.
  const std::string name = "caf\xC3\xA9 \xE2\x82\xAC";
  TestProject p;
  fs::create_directories(p.Path("inc " + name));
  p.Write("inc " + name + "/m.m4", "define(`GREETING', `hello')dnl\n");
  p.Write(name + ".abc", "include(`m.m4')GREETING\n");
  p.Write("p.xml",
          "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
          "<project>\r\n"
          "  <m4Info><application>m4</application></m4Info>\r\n"
          "  <includes><include>inc caf\xE9 \x80</include></includes>\r\n"
          "  <sourceFiles><file compile=\"false\">caf\xE9 \x80.abc</file></sourceFiles>\r\n"
          "</project>\r\n");
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out,
            Transcript({"Source file: " + p.Full(name + ".abc"), "File is set to not compile"}));
  EXPECT_EQ(p.Read(name + ".sql"), "hello\n");
}

TEST(Shell, BadFlagValueFails) {
  struct Case {
    std::string Attributes;
    std::string Value;
  };
  const std::vector<Case> cases = {
      {R"(compile="yes")", "yes"},
      {R"(script="on")", "on"},
      {R"(compile=" true")", " true"},
      {R"(compile="no" script="off")", "no"},
      {R"(compile="1" script="1,5")", "1,5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Attributes);
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.Files = {{"a.abc", ""}, {"a.abc", c.Attributes}}}));
    RunResult r = p.Run({"p.xml"});
    ExpectConfigFailure(p, r, "EConvertError: '" + c.Value + "' is not a valid boolean value");
    // The failure comes while the project file is read: nothing translated.
    EXPECT_FALSE(p.Exists("a.sql"));
  }
}

TEST(Shell, ValueElementWithoutSingleTextFails) {
  const std::vector<std::string> sections = {
      "<sourceFiles><file>a.abc<!-- note --></file></sourceFiles>",
      "<sourceFiles><file><name>a.abc</name></file></sourceFiles>",
      "<m4Info><application>m4<?x y?></application></m4Info>",
      "<includes><include>lib<b/>more</include></includes>",
  };
  for (const auto& section : sections) {
    SCOPED_TRACE(section);
    TestProject p;
    p.Write("p.xml", "<project>" + section + "</project>");
    RunResult r = p.Run({"p.xml"});
    ExpectConfigFailure(p, r, "EXMLDocError: Element does not contain a single text node");
  }
}

TEST(Shell, FlagValuesDecideCompileAndScript) {
  struct Case {
    std::string Name;
    std::string Attributes;
    bool Compile;
    bool Script;
  };
  const std::vector<Case> cases = {
      {"c0.abc", R"(compile="0")", false, true},
      {"c1.abc", R"(compile="false")", false, true},
      {"c2.abc", R"(compile="FALSE")", false, true},
      {"c3.abc", R"(compile="0.0")", false, true},
      {"c4.abc", R"(compile=" -0 ")", false, true},
      {"c5.abc", R"(compile="")", true, true},
      {"c6.abc", R"(compile="-1")", true, true},
      {"c7.abc", R"(compile="2")", true, true},
      {"c8.abc", R"(compile="True")", true, true},
      {"c9.abc", R"(compile="1e3" other="0")", true, true},
      {"s0.abc", R"(script="0")", true, false},
      {"s1.abc", R"(script="fAlSe")", true, false},
      {"s2.abc", R"(script="1")", true, true},
      {"s3.abc", R"(compile="0" script="0")", false, false},
  };
  TestProject p;
  ProjectContent content;
  std::vector<std::string> lines;
  std::string script;
  for (const auto& c : cases) {
    std::string stem = c.Name.substr(0, 2);
    p.Write(c.Name, stem + "\n");
    content.Files.push_back({c.Name, c.Attributes});
    lines.push_back("Source file: " + p.Full(c.Name));
    if (!c.Compile)
      lines.push_back("File is set to not compile");
    if (c.Script)
      script += stem + "\n";
  }
  p.Write("p.xml", ProjectXml(content));
  RunResult r = p.Run({"p.xml", "/script"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript(lines));
  EXPECT_EQ(p.Read("p.xml.sql"), script);
}

TEST(Shell, TraceEchoesCommandLineAndSwitches) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Lines; // after the banner; "<exe>" is the program
  };
  const std::vector<Case> cases = {
      {{"p.xml", "/trace"},
       {"CmdLine=<exe> p.xml /trace", "Trace=TRUE", "Debug=FALSE", "Build=FALSE", "Script=FALSE"}},
      {{"p.xml", "/DEBUG", "/Script", "/trace"},
       {"CmdLine=<exe> p.xml /DEBUG /Script /trace", "Trace=TRUE", "Debug=TRUE", "Build=FALSE",
        "Script=TRUE"}},
      {{"p.xml", "-debug", "/debugx", "/debug:1", "/trace", "/trace", "/BUILD"},
       {"CmdLine=<exe> p.xml -debug /debugx /debug:1 /trace /trace /BUILD", "Trace=TRUE",
        "Debug=FALSE", "Build=TRUE", "Script=FALSE"}},
      {{"p.xml", "/m4:-P", "/M4:-DX=1", "/trace", "/m4:-DY=a b", "", "/m4:"},
       {"M4 options: -P -DX=1 -DY=a b",
        "CmdLine=<exe> p.xml /m4:-P /M4:-DX=1 /trace \"/m4:-DY=a b\" \"\" /m4:", "Trace=TRUE",
        "Debug=FALSE", "Build=FALSE", "Script=FALSE"}},
      {{"p.xml", "/m4:", "/m4", "/M4:-DZ"}, {"M4 options: -DZ"}},
      {{"p.xml", "/m4:"}, {}},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.Args)
      args += " [" + a + "]";
    SCOPED_TRACE(args);
    TestProject p;
    p.Write("p.xml", "<project/>");
    RunResult r = p.Run(c.Args);
    std::vector<std::string> lines;
    for (auto line : c.Lines) {
      if (auto at = line.find("<exe>"); at != std::string::npos)
        line.replace(at, 5, p.Binary().string());
      lines.push_back(line);
    }
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, Transcript(lines));
  }
}

TEST(Shell, CompletedRunKeepsEarlierErrorLogAndClearsProjectOne) {
  TestProject p;
  const std::string earlier = "Error translating SQL\nfrom an earlier run";
  WriteFile(p.ErrorLog(), earlier);
  p.Write("Error.log", "stale project log");
  p.Write("a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.Files = {{"a.abc", R"(compile="false")"}}}));
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "File is set to not compile"}));
  EXPECT_EQ(ReadFile(p.ErrorLog()), earlier);
  EXPECT_FALSE(p.Exists("Error.log"));
}

TEST(Shell, LaterFailureRewritesErrorLogWhole) {
  TestProject p;
  ASSERT_EQ(p.Run({}).ExitCode, 1);
  ASSERT_EQ(ReadFile(p.ErrorLog()), kUsageFailure);
  RunResult r = p.Run({"x.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadFile(p.ErrorLog()), "Project file not found: x.xml");
}

// On POSIX the tool's own lines end with LF alone, on both streams and in
// the error log, so that line tools take them as the platform's own lines:
// grep's "found$" matches, a shell's read gets no trailing CR. The runs cover
// the kinds of lines: a traced run that finds no changes, a failure of three
// lines (the client's), a failing m4 whose complaint a dry run passes on,
// and the help.
TEST(Shell, OwnLinesEndWithLineFeedAlone) {
  TestProject p;
  const auto expectLfLines = [](const std::string& text, const char* what) {
    EXPECT_EQ(text.find('\r'), std::string::npos) << what << ": " << text;
    EXPECT_TRUE(text.empty() || text.ends_with("\n")) << what << ": " << text;
  };
  // The lines grep -c 'found$' counts: split at LF, ending in "found".
  const auto linesEndingInFound = [](const std::string& text) {
    int count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      count += line.ends_with("found") ? 1 : 0;
    return count;
  };
  p.Write("a.abc", "a\n");
  p.Write("b.abc", "b\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--fail-if \"#FILE_NAME#\" BOOM"),
                               .Files = {{"a.abc"}, {"b.abc"}}}));
  for (int run = 1; run <= 2; ++run)
    ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0) << "run " << run;

  RunResult r = p.Run({"p.xml", "/trace"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  expectLfLines(r.Out, "traced run");
  EXPECT_EQ(linesEndingInFound(r.Out), 2) << r.Out;
  EXPECT_NE(r.Out.find("\nTrace=TRUE\n"), std::string::npos) << r.Out;

  p.Write("b.abc", "BOOM\n");
  r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 1);
  expectLfLines(r.Out, "client failure: standard output");
  expectLfLines(r.Err, "client failure: standard error");
  const std::string log = ReadFile(p.ErrorLog());
  EXPECT_EQ(log, "Error translating SQL\nClient exit code: 1\nFile: " + p.Full("b.sql"));
  EXPECT_EQ(r.Err, log + "\n");

  p.Write("b.abc", "errprint(`m4 complains\n')m4exit(2)\n");
  r = p.Run({"p.xml", "/dry", "/jobs:2"});
  ASSERT_EQ(r.ExitCode, 1);
  expectLfLines(r.Out, "m4 failure: standard output");
  // What m4 said is part of the message, its line break the tool's.
  EXPECT_EQ(r.Err, ReadFile(p.ErrorLog()) + "\n");
  EXPECT_TRUE(r.Err.ends_with(":\nm4 complains\n")) << r.Err;
  EXPECT_EQ(ReadFile(p.ErrorLog()).find('\r'), std::string::npos);

  r = p.Run({"--help"});
  ASSERT_EQ(r.ExitCode, 0);
  expectLfLines(r.Out, "help");
}

TEST(Shell, DirectoryPartOfProjectPathBecomesProjectDirectory) {
  struct Case {
    std::string Arg;
    std::string Where; // project directory relative to proj/, "" for proj/ itself
  };
  TestProject p;
  const std::vector<Case> cases = {
      {"p.xml", ""},
      {"sub/p.xml", "sub"},
      {"./sub/../sub/p.xml", "sub"},
      {p.Full("sub/p.xml"), "sub"},
  };
  const std::string xml = ProjectXml({.Files = {{"a.abc", ""}}});
  p.Write("p.xml", xml);
  p.Write("a.abc", "top\n");
  p.Write("sub/p.xml", xml);
  p.Write("sub/a.abc", "sub\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arg);
    std::string dir = c.Where.empty() ? "" : c.Where + "/";
    for (const char* stale : {"p.xml.sql", "sub/p.xml.sql", "M4Error.log", "sub/M4Error.log"})
      fs::remove(p.Path(stale));
    RunResult r = p.Run({c.Arg, "/script"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full(dir + "a.abc")}));
    ASSERT_TRUE(p.Exists(dir + "p.xml.sql"));
    EXPECT_EQ(p.Read(dir + "p.xml.sql"), c.Where.empty() ? "top\n" : "sub\n");
    EXPECT_TRUE(p.Exists(dir + "M4Error.log"));
    EXPECT_NE(p.Exists("p.xml.sql"), p.Exists("sub/p.xml.sql"));
  }

  // A directory part that cannot be entered fails as a missing project file
  // does: the file of that name in the current directory is never built.
  for (const char* stale : {"p.xml.sql", "sub/p.xml.sql", "M4Error.log", "sub/M4Error.log"})
    fs::remove(p.Path(stale));
  const RunResult r = p.Run({"nodir/p.xml", "/script"});
  ExpectReportedFailure(p, r, "Project file not found: p.xml");
  EXPECT_EQ(r.Out, Banner());
  EXPECT_FALSE(p.Exists("p.xml.sql"));
  EXPECT_FALSE(p.Exists("M4Error.log"));
}

TEST(Shell, FailedBannerWriteEndsWithExitCodeOne) {
  TestProject p;
  p.Write("p.xml", "<project/>");
  RunResult r = RunProgramTo("/dev/full", p.Binary().string(), {"p.xml"}, p.Dir());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_FALSE(r.Err.empty());
  // The banner comes before failures are reported the usual way, so no error
  // log is written.
  EXPECT_FALSE(fs::exists(p.ErrorLog()));
}

TEST(Shell, ErrorLogWithoutProcIsPlacedFromTheProgramName) {
  // /proc is hidden by an empty file system in a mount namespace of the run
  // alone; the executable is then located from argv[0] and PATH as they were
  // at start-up.
  const std::string unshare = FindOnPath("unshare");
  const std::string bash = FindOnPath("bash");
  if (unshare.empty() || bash.empty() ||
      RunProgram(unshare,
                 {"-m", "--propagation", "private", "mount", "-t", "tmpfs", "none", "/proc"}, "/")
              .ExitCode != 0)
    GTEST_SKIP() << "needs unshare, bash and the right to mount in a mount namespace";
  struct Case {
    std::string Name;
    std::string Exec; // the bash exec command, run in the test root
    bool Found;
  };
  const std::vector<Case> cases = {
      {"relative path", "exec bin/kxr2 proj/missing.xml", true},
      {"name along PATH", "exec kxr2 proj/missing.xml", true},
      {"name found nowhere", "exec -a kxr2-ghost bin/kxr2 proj/missing.xml", false},
  };
  const bool rootLogBefore = fs::exists("/Error.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    const std::string script = "mount -t tmpfs none /proc && cd \"$1\" && " + c.Exec;
    RunResult r = RunProgram(
        unshare, {"-m", "--propagation", "private", bash, "-c", script, "bash", p.Root().string()},
        "/", {{"PATH", p.BinDir().string() + ":/usr/bin:/bin"}});
    const std::string message = "Project file not found: missing.xml";
    EXPECT_EQ(r.ExitCode, 1);
    if (c.Found) {
      EXPECT_EQ(r.Err, message + "\n");
      ASSERT_TRUE(fs::exists(p.ErrorLog()));
      EXPECT_EQ(ReadFile(p.ErrorLog()), message);
    } else {
      // No place for the log is known: the failure says so after the message.
      EXPECT_EQ(r.Err, message + "\nkxr2: run aborted: EFCreateError: Cannot create file "
                                 "\"Error.log\". The executable's directory is unknown\n");
      EXPECT_FALSE(fs::exists(p.ErrorLog()));
    }
    EXPECT_FALSE(fs::exists(p.Root() / "Error.log"));
    EXPECT_FALSE(fs::exists(p.Path("Error.log")));
    if (!rootLogBefore) {
      EXPECT_FALSE(fs::exists("/Error.log"));
    }
  }
}

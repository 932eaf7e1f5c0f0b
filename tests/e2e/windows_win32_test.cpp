// End-to-end runs of kxr2.exe on Windows (under wine in CI), on temporary
// projects. m4 is played by the cross-built stand-in (tests/support/
// m4stub.cpp) and the SQL client by the test child, since wine cannot wait
// for Linux programs.
#include "E2ESupportWin32.h"

#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// A project p.xml with the m4 stand-in, the include directory "include",
// the given entries and a client that records its calls in calls.txt and
// then runs with the given further arguments.
void WriteProject(const TestProject& p, const std::vector<SourceEntry>& files,
                  const std::string& clientArgs = "") {
  ProjectContent content;
  content.Application = M4;
  content.Includes = {"include"};
  content.Files = files;
  content.CommandLine =
      ChildCommand("--record \"" + p.Full("calls.txt") + "\" " + clientArgs + " \"#FILE_NAME#\"");
  p.Write("p.xml", ProjectXml(content));
}

std::vector<std::vector<std::string>> Calls(const TestProject& p) {
  return RecordedCalls(p.Path("calls.txt"));
}

TEST(WindowsRun, CompileAndChangeDetection) {
  TestProject p;
  p.Write("include/defs.m4", "-- shared definitions\r\n");
  p.Write("src/a.mql", "include(defs.m4)\r\nCREATE TABLE t (id INT);\r\n");
  WriteProject(p, {{"src\\a.mql"}});
  const std::string source = p.Full("src/a.mql");
  const std::string target = p.Full("src/a.sql");
  const std::string compiled = Transcript({"Source file: " + source, "Processed OK"});
  const std::string unchanged = Transcript({"Source file: " + source, "No changes found"});
  const std::string translation = "-- shared definitions\r\nCREATE TABLE t (id INT);\r\n";

  // A new source is compiled in its first two runs; the second writes the
  // ".bak" companion, so the third finds no changes.
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, compiled);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(p.Read("src/a.sql"), translation);
  EXPECT_FALSE(p.Exists("src/a.sql.bak"));
  EXPECT_FALSE(p.Exists("src/a.sql.tmp"));
  r = p.Run({"p.xml"});
  EXPECT_EQ(r.Out, compiled);
  EXPECT_EQ(p.Read("src/a.sql.bak"), translation);
  r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, unchanged);
  ASSERT_EQ(Calls(p).size(), 2u);
  EXPECT_EQ(Calls(p)[0].back(), target);

  // A change is compiled in the run that makes it and in the next one.
  p.Write("src/a.mql", "CREATE TABLE t (id INT, name TEXT);\r\n");
  EXPECT_EQ(p.Run({"p.xml"}).Out, compiled);
  EXPECT_EQ(p.Run({"p.xml"}).Out, compiled);
  EXPECT_EQ(p.Run({"p.xml"}).Out, unchanged);
  EXPECT_EQ(p.Run({"p.xml", "/BUILD"}).Out, compiled);
  EXPECT_EQ(Calls(p).size(), 5u);
  EXPECT_FALSE(p.Exists("Error.log"));
}

TEST(WindowsRun, ScriptJoinsTheTranslationsAndCompilesNothing) {
  TestProject p;
  p.Write("a.mql", "a1\r\n");
  p.Write("b.mql", "b1");
  p.Write("c.mql", "c1\n");
  p.Write("d.mql", "d1\n");
  WriteProject(p,
               {{"a.mql"}, {"b.mql", "compile=\"false\""}, {"c.mql", "script=\"0\""}, {"d.mql"}});
  p.Write("p.xml.sql", "an older and longer project script");

  const RunResult r = p.Run({"p.xml", "/script"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), "Source file: " + p.Full("b.mql"),
                               "File is set to not compile", "Source file: " + p.Full("c.mql"),
                               "Source file: " + p.Full("d.mql")}));
  // A translation without a final line break gets one before the next, so
  // that statements are never run together; b has no line break of its own
  // to follow, so it gets LF.
  EXPECT_EQ(p.Read("p.xml.sql"), "a1\r\nb1\nd1\n");
  EXPECT_TRUE(Calls(p).empty());
  EXPECT_EQ(p.Read("c.sql"), "c1\n");
}

TEST(WindowsRun, TraceShowsTheCommandLines) {
  TestProject p;
  fs::create_directories(p.Path("include"));
  p.Write("s.mql", "level LEVEL, debug [KXR_DEBUG]\n");
  WriteProject(p, {{"s.mql"}}, "--exit 0");
  const std::vector<std::string> args = {"p.xml", "/trace", "/Debug", "/m4:-DLEVEL=2", "/x y"};

  const RunResult r = p.Run(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  const std::string m4Command = "\"" + M4 + "\" -DLEVEL=2 --define=KXR_DEBUG -I\"" +
                                p.Full("include") + "\" -o\"M4Trace.log\" \"" + p.Full("s.mql") +
                                "\"";
  const std::string clientCommand =
      ChildCommand("--record \"" + p.Full("calls.txt") + "\" --exit 0 \"" + p.Full("s.sql") + "\"");
  EXPECT_EQ(Lines(r.Out), (std::vector<std::string>{
                              "KXR2 1.0.3 (Kestrax 2)",
                              "Console build tool for macro-expanded SQL sources",
                              "",
                              "M4 options: -DLEVEL=2",
                              // The command line exactly as the system holds it.
                              "CmdLine=" + CommandLineText(p.Binary().string(), args),
                              "Trace=TRUE",
                              "Debug=TRUE",
                              "Build=FALSE",
                              "Script=FALSE",
                              "Source file: " + p.Full("s.mql"),
                              m4Command,
                              clientCommand,
                              "Processed OK",
                          }));
  EXPECT_EQ(p.Read("s.sql"), "level 2, debug []\n");
  // What the macro processor received, one argument a line.
  EXPECT_EQ(p.Read("M4Trace.log"), "-DLEVEL=2\n--define=KXR_DEBUG\n-I" + p.Full("include") +
                                       "\n-oM4Trace.log\n" + p.Full("s.mql") + "\n");
}

// An include directory written with a trailing backslash, a drive's root
// among them, reaches m4 as one argument each: the C runtime that splits
// m4's command line would read a backslash before the closing quote as an
// escaped quote and join the arguments that follow.
TEST(WindowsRun, IncludeDirectoriesEndingInABackslash) {
  TestProject p;
  p.Write("lib/defs.m4", "-- from lib\r\n");
  p.Write("s.mql", "include(defs.m4)\r\nCREATE TABLE t;\r\n");
  ProjectContent content;
  content.Application = M4;
  content.Includes = {"lib\\", "Z:\\"};
  content.Files = {{"s.mql"}};
  content.CommandLine = ChildCommand("--exit 0");
  p.Write("p.xml", ProjectXml(content));

  const RunResult r = p.Run({"p.xml", "/trace"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  const std::string m4Command = "\"" + M4 + "\"  -I\"" + p.Full("lib") +
                                "\\\\\" -I\"Z:\\\\\" -o\"M4Trace.log\" \"" + p.Full("s.mql") + "\"";
  EXPECT_NE(r.Out.find("\r\n" + m4Command + "\r\n"), std::string::npos) << r.Out;
  // What the macro processor received, one argument a line.
  EXPECT_EQ(p.Read("M4Trace.log"),
            "-I" + p.Full("lib") + "\\\n-IZ:\\\n-oM4Trace.log\n" + p.Full("s.mql") + "\n");
  EXPECT_EQ(p.Read("s.sql"), "-- from lib\r\nCREATE TABLE t;\r\n");
}

TEST(WindowsRun, EnvironmentReferencesAreExpanded) {
  TestProject p;
  p.Write("s.mql", "x\n");
  WriteProject(p, {{"s.mql"}}, "--fail-if \"%KXR2_E2E_FILE%\" stop");
  p.Write("flag.txt", "go on");
  RunResult r = p.Run({"p.xml", "/trace"}, {{"kxr2_e2e_file", p.Full("flag.txt")}});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("--fail-if \"" + p.Full("flag.txt") + "\" stop"), std::string::npos)
      << r.Out;
  p.Write("flag.txt", "stop");
  r = p.Run({"p.xml", "/build"}, {{"KXR2_E2E_FILE", p.Full("flag.txt")}});
  ExpectReportedFailure(p, r,
                        "Error translating SQL\r\nClient exit code: 1\r\nFile: " + p.Full("s.sql"));
}

TEST(WindowsRun, ClientFailureLeavesTheEntryToCompile) {
  TestProject p;
  p.Write("s.mql", "v1\n");
  WriteProject(p, {{"s.mql"}}, "--fail-if \"" + p.Full("s.sql") + "\" v2");
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  p.Write("s.mql", "v2\n");

  const RunResult r = p.Run({"p.xml"});
  const std::string failure =
      "Error translating SQL\r\nClient exit code: 1\r\nFile: " + p.Full("s.sql");
  ExpectReportedFailure(p, r, failure);
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("s.mql")}));
  EXPECT_FALSE(p.Exists("s.sql.bak"));
  EXPECT_FALSE(p.Exists("s.sql.tmp"));

  // A later run that completes leaves the error log alone.
  p.Write("s.mql", "v1\n");
  EXPECT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  EXPECT_EQ(ReadFile(p.ErrorLog()), failure);
}

TEST(WindowsRun, FailuresAreReportedOnce) {
  TestProject p;
  p.Write("a.mql", "a\n");
  WriteProject(p, {{"a.mql"}, {"missing.mql"}, {"never.mql"}});

  // A missing source ends the run at its entry.
  RunResult r = p.Run({"p.xml"});
  ExpectReportedFailure(p, r, "Source file not found: " + p.Full("missing.mql"));
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), "Processed OK",
                               "Source file: " + p.Full("missing.mql")}));
  EXPECT_FALSE(p.Exists("never.sql"));

  // No argument: the usage text.
  r = p.Run({});
  ExpectReportedFailure(p, r,
                        "Invalid command line\r\n\r\nUsage: \r\n  kxr2[.exe] <KXR2 project file> "
                        "[options]");
  EXPECT_EQ(r.Out, Banner());

  // A missing project file is named without its directory.
  r = p.Run({"sub\\none.xml"});
  ExpectReportedFailure(p, r, "Project file not found: none.xml");
}

TEST(WindowsRun, ProjectDirectoryIsEnteredFromTheArgument) {
  TestProject p;
  p.Write("s.mql", "s\n");
  WriteProject(p, {{"s.mql"}});
  const RunResult r = RunProgram(p.Binary().string(), {"proj\\p.xml"}, p.Root());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("s.mql"), "Processed OK"}));
  EXPECT_EQ(p.Read("s.sql"), "s\n");
  EXPECT_TRUE(p.Exists("M4Error.log"));
}

// MSXML reports the failure; under wine its reason is "error" and line 0,
// so only the failure kind and the message layout are checked.
TEST(WindowsRun, MalformedProjectFile) {
  TestProject p;
  p.Write("p.xml", "<project><sourceFiles><file>a & b</file></sourceFiles></project>");
  const RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, Banner());
  EXPECT_TRUE(r.Err.starts_with("EDOMParseError: ")) << r.Err;
  EXPECT_NE(r.Err.find("\r\nLine: "), std::string::npos) << r.Err;
  ASSERT_TRUE(fs::exists(p.ErrorLog()));
  EXPECT_EQ(ReadFile(p.ErrorLog()) + "\r\n", r.Err);
}

TEST(WindowsRun, MacroProcessorThatCannotBeStarted) {
  TestProject p;
  p.Write("s.mql", "s\n");
  ProjectContent content;
  content.Application = "C:\\kxr2-nonexistent\\m4.exe";
  content.Files = {{"s.mql"}};
  p.Write("p.xml", ProjectXml(content));
  const RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  const std::string command =
      "\"C:\\kxr2-nonexistent\\m4.exe\"  -o\"M4Trace.log\" \"" + p.Full("s.mql") + "\"";
  EXPECT_TRUE(r.Err.starts_with("Error creating process. Error code: ")) << r.Err;
  EXPECT_TRUE(r.Err.ends_with("\r\nName: \r\nCommand line: " + command + "\r\n")) << r.Err;
  EXPECT_EQ(ReadFile(p.ErrorLog()) + "\r\n", r.Err);
  // The redirection files were created before the failed start, empty.
  EXPECT_EQ(p.Read("s.sql"), "");
  EXPECT_EQ(p.Read("M4Error.log"), "");
}

// Files held open by another program: Windows refuses to delete or
// rewrite them. A translated file or companion held so is refused before
// its entry is touched (its ".tmp" companion, a second name of the same
// file, could not be deleted either); the project script, written at the
// end, fails with the system's report.
TEST(WindowsRun, FilesHeldOpenElsewhere) {
  TestProject p;
  p.Write("s.mql", "s\n");
  WriteProject(p, {{"s.mql"}});
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  ASSERT_TRUE(p.Exists("s.sql.bak"));
  p.Write("s.mql", "changed\n");

  // Opened for reading, sharing reading only: as an editor or a database
  // tool holds a file.
  for (const char* held : {"s.sql", "s.sql.bak"}) {
    SCOPED_TRACE(held);
    const auto before = Snapshot(p.Root(), {"bin"});
    HANDLE h = CreateFileA(p.Full(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const RunResult r = p.Run({"p.xml"});
    CloseHandle(h);
    ExpectReportedFailure(
        p, r, "Translated file or companion is held open by another program: " + p.Full(held));
    EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("s.mql")}));
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
    EXPECT_FALSE(p.Exists("s.sql.tmp"));
  }
  EXPECT_EQ(Calls(p).size(), 2u);
  // Once let go, the change goes through.
  EXPECT_EQ(p.Run({"p.xml"}).ExitCode, 0);
  EXPECT_EQ(Calls(p).size(), 3u);
  ASSERT_EQ(p.Run({"p.xml", "/script"}).ExitCode, 0);

  {
    // The project script cannot be rewritten.
    HANDLE h = CreateFileA(p.Full("p.xml.sql").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const RunResult r = p.Run({"p.xml", "/script"});
    CloseHandle(h);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(
        r.Err.starts_with("EFCreateError: Cannot create file \"" + p.Full("p.xml.sql") + "\". "))
        << r.Err;
    EXPECT_EQ(p.Read("p.xml.sql"), "changed\n");
  }
}

// File names ignore letter case on Windows: a source whose name ends in
// "SQL" is its own translation and is refused before anything is touched.
TEST(WindowsRun, SourceThatIsItsOwnTranslationInAnyCase) {
  TestProject p;
  p.Write("Proc.SQL", "precious source\n");
  WriteProject(p, {{"Proc.SQL"}});
  const RunResult r = p.Run({"p.xml"});
  ExpectReportedFailure(
      p, r, "Source file would be overwritten by its translation: " + p.Full("Proc.SQL"));
  EXPECT_EQ(p.Read("Proc.SQL"), "precious source\n");
  EXPECT_FALSE(p.Exists("Proc.SQL.tmp"));
}

} // namespace

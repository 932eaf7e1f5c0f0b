// "--help", "/?" and "--version" of kxr2.exe (under wine in CI): answered
// alone on standard output, naming the plain-text manual of the ZIP package,
// unless a file of that name makes the argument a project file.
#include "E2ESupportWin32.h"

#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

TEST(WindowsHelp, HelpAndVersionAreAnsweredAloneAndLogNothing) {
  TestProject p;
  for (const std::string spelling : {"/?", "--help", "-H"}) {
    SCOPED_TRACE(spelling);
    ExpectHelp(p.Run({spelling}), "kxr2.txt beside kxr2.exe (the ZIP package)");
  }
  const RunResult r = p.Run({"--Version"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, Lines(Banner()).front() + "\r\n");
  EXPECT_FALSE(fs::exists(p.ErrorLog()));
}

TEST(WindowsHelp, AFileOfThatNameIsBuiltAsAProjectFile) {
  TestProject p;
  p.Write("a.mql", "SELECT 1;\r\n");
  ProjectContent content;
  content.Application = M4;
  content.CommandLine = ChildCommand("--record \"" + p.Full("calls.txt") + "\"");
  content.Files = {{"a.mql"}};
  p.Write("-h", ProjectXml(content));
  const RunResult r = p.Run({"-h"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), "Processed OK"}));
  EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), 1u);
}

} // namespace

// After a failed compile on Windows (under wine in CI): what the client
// writes to standard error reaches the console unchanged and before kxr2's
// message, while the client keeps the console for its output; kxr2 reads
// the line it names and tells where it comes from. m4 is played by the
// cross-built stand-in, which writes no synchronization lines: every line
// is the source's own.
#include "E2ESupportWin32.h"

#include <string>

namespace {

using namespace e2e;

TEST(WindowsErrorOrigin, TheClientsErrorPassesThroughAndNamesItsLine) {
  TestProject p;
  p.Write("v021.mql", "-- reviews\r\ncreate tabel review (id integer);\r\n");
  ProjectContent content;
  content.Application = M4;
  content.CommandLine = ChildCommand("--out \"to the console \" --err \"Parse error near line 2: "
                                     "near tabel: syntax error\" --exit 1 \"#FILE_NAME#\"");
  content.Files = {{"v021.mql"}};
  p.Write("p.xml", ProjectXml(content));
  const RunResult r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 1) << r.Err;
  const std::string failure = "Error translating SQL\r\nClient exit code: 1\r\nFile: " +
                              p.Full("v021.sql") + "\r\nLine 2 of " + p.Full("v021.sql") +
                              " comes from line 2 of " + p.Full("v021.mql");
  EXPECT_EQ(r.Err, "Parse error near line 2: near tabel: syntax error" + failure + "\r\n");
  EXPECT_EQ(ReadFile(p.ErrorLog()), failure);
  EXPECT_NE(r.Out.find("to the console "), std::string::npos) << r.Out;
  for (const std::string name : {"p.xml.client-err", "p.xml.lines", "p.xml.lines-err",
                                 "p.xml.lines-trace"})
    EXPECT_FALSE(p.Exists(name)) << name;
}

} // namespace

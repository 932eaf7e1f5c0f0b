// A client session on Windows (under wine in CI): one stand-in client reads
// every file through its standard input, its output is shown without the
// marks, and one that ends inside a file fails that file. m4 is played by
// the cross-built stand-in.
#include "E2ESupportWin32.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

void WriteSessionProject(const TestProject& p) {
  fs::create_directories(p.Path("db"));
  std::string xml = ProjectXml({.Application = M4, .Files = {{"a.mql"}, {"b.mql"}, {"c.mql"}}});
  xml.insert(xml.find("</project>"),
             "<isqlInfo><session dialect=\"generic\"><commandLine>" +
                 XmlEscape(ChildCommand("--pid \"" + p.Path("starts").string() + "\" --session \"" +
                                        p.Path("db").string() + "\"")) +
                 "</commandLine><read>read #FILE_NAME#</read><mark>mark #MARK#</mark></session>"
                 "</isqlInfo>\r\n");
  p.Write("p.xml", xml);
}

TEST(SessionWin32, OneClientReadsEveryFile) {
  TestProject p;
  WriteSessionProject(p);
  p.Write("a.mql", "out:from a\r\n");
  p.Write("b.mql", "B\r\n");
  p.Write("c.mql", "out:from c\r\n");
  const RunResult r = p.Run({"p.xml"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Source file: " + p.Full("a.mql") +
                       "\r\nout:from a\r\nProcessed OK\r\n"
                       "Source file: " +
                       p.Full("b.mql") + "\r\nProcessed OK\r\nSource file: " + p.Full("c.mql") +
                       "\r\nout:from c\r\nProcessed OK\r\n"),
            std::string::npos)
      << r.Out;
  EXPECT_EQ(p.Read("db/b.sql"), "B\r\n");
  const std::string starts = p.Read("starts");
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1);
}

TEST(SessionWin32, AClientEndingInsideAFileFailsThatFile) {
  TestProject p;
  WriteSessionProject(p);
  p.Write("a.mql", "A\r\n");
  p.Write("b.mql", "fail:\r\n");
  p.Write("c.mql", "C\r\n");
  const RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err,
            "Error translating SQL\r\nClient exit code: 1\r\nFile: " + p.Full("b.sql") + "\r\n");
  EXPECT_FALSE(p.Exists("db/c.sql"));
}

} // namespace

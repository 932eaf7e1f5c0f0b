// kxr2.exe ended from outside: the children it started end with it, since
// they run in a job object that ends them when the tool's process is gone.
#include "E2ESupportWin32.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;

// Whether the process ends within a few seconds.
bool EndsSoon(long pid) {
  for (int tries = 0; tries < 500; ++tries) {
    if (!ProcessAlive(pid))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(WindowsSignal, ChildrenEndWithTheTool) {
  // The client waits for a file that never comes, for at most 10 s.
  TestProject p;
  p.Write("a.mql", "CREATE TABLE t (id INT);\r\n");
  ProjectContent content;
  content.Application = M4;
  content.Files = {{"a.mql"}};
  content.CommandLine = ChildCommand("--pid \"" + p.Full("client.pid") + "\" --wait-for \"" +
                                     p.Full("never.txt") + "\"");
  p.Write("p.xml", ProjectXml(content));

  BackgroundRun run(p, {"p.xml"});
  const std::vector<std::string> client = WaitForLines(p.Path("client.pid"), 1);
  ASSERT_EQ(client.size(), 1u);
  const long clientPid = std::stol(client[0]);
  EXPECT_TRUE(ProcessAlive(clientPid));
  run.Kill();
  run.Finish();
  EXPECT_TRUE(EndsSoon(clientPid)) << "the client outlived kxr2.exe";
}

} // namespace

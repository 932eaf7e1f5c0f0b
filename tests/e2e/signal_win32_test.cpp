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

// A project whose client waits for a file that never comes (for at most
// 10 s), after it wrote its process id to client.pid.
void WriteSlowClientProject(const TestProject& p) {
  p.Write("a.mql", "CREATE TABLE t (id INT);\r\n");
  p.Write("a.sql", "old\r\n");
  p.Write("a.sql.bak", "bak\r\n");
  ProjectContent content;
  content.Application = M4;
  content.Files = {{"a.mql"}};
  content.CommandLine = ChildCommand("--pid \"" + p.Full("client.pid") + "\" --wait-for \"" +
                                     p.Full("never.txt") + "\"");
  p.Write("p.xml", ProjectXml(content));
}

long ClientPid(const TestProject& p) {
  const std::vector<std::string> client = WaitForLines(p.Path("client.pid"), 1);
  return client.size() == 1 ? std::stol(client[0]) : 0;
}

TEST(WindowsSignal, ChildrenEndWithTheTool) {
  TestProject p;
  WriteSlowClientProject(p);
  BackgroundRun run(p, {"p.xml"});
  const long clientPid = ClientPid(p);
  ASSERT_NE(clientPid, 0);
  EXPECT_TRUE(ProcessAlive(clientPid));
  run.Kill();
  run.Finish();
  EXPECT_TRUE(EndsSoon(clientPid)) << "the client outlived kxr2.exe";
}

TEST(WindowsSignal, CtrlBreakEndsTheRunInOrder) {
  // The tool must share a console with the test to get its events; the
  // test's standard streams stay where they are.
  AllocConsole();
  TestProject p;
  WriteSlowClientProject(p);
  BackgroundRun run(p, {"p.xml"});
  const long clientPid = ClientPid(p);
  ASSERT_NE(clientPid, 0);
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(run.Pid())))
    GTEST_SKIP() << "no console to send Ctrl+Break on: error " << GetLastError() << " console "
                 << (GetConsoleWindow() != nullptr);
  RunResult r = run.Finish();
  EXPECT_FALSE(ProcessAlive(clientPid));
  EXPECT_EQ(r.ExitCode, 128 + 21);
  EXPECT_EQ(r.Err, "Run interrupted by signal 21\r\n");
  EXPECT_EQ(ReadFile(p.ErrorLog()), "Run interrupted by signal 21");
  EXPECT_FALSE(p.Exists("a.sql.tmp"));
  EXPECT_EQ(p.Read("a.sql.bak"), "bak\r\n");
}

} // namespace

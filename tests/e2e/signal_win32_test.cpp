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
// 10 s), after it wrote its process id to client.pid. An earlier marking
// run recorded the source's older text as in the database: its ".bak"
// vouches for the translated file.
void WriteSlowClientProject(const TestProject& p) {
  ProjectContent content;
  content.Application = M4;
  content.CommandLine = ChildCommand("--pid \"" + p.Full("client.pid") + "\" --wait-for \"" +
                                     p.Full("never.txt") + "\"");
  MarkReceived(p, content, {{"a.mql", "old\r\n"}});
  p.Write("a.mql", "CREATE TABLE t (id INT);\r\n");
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
  // The client had started: the database may hold part of the translation,
  // so no ".bak" may claim what it holds and the next run compiles.
  EXPECT_FALSE(p.Exists("a.sql.bak"));
}

} // namespace

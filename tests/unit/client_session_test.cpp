// The client session over the real process runner, with the test child as
// a client that speaks the generic dialect: files read in turn through one
// client, its output shown without the marks, queries answered through it,
// a client that ends early failing the file in hand, and no client started
// for a run that sends it nothing.
#include "compile/ClientSession.h"

#include "ConfigSupport.h"
#include "ExecProcessSupport.h"

#include "common/KXRExceptions.h"
#include "util/FileChanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using unit::Child;
using unit::ConfigTest;

class ClientSessionTest : public ConfigTest {
protected:
  void SetUp() override {
    ConfigTest::SetUp();
    std::filesystem::create_directories(t / "db");
    config = Load("<project/>");
    session.Dialect = "generic";
    // Each client started writes a line into "starts".
    session.CommandLine =
        Child + " --pid \"" + (t / "starts") + "\" --session \"" + (t / "db") + "\"";
    session.Read = "read #FILE_NAME#";
    session.Mark = "mark #MARK#";
  }
  std::string Source(const std::string& name, const std::string& content) {
    const std::string path = t / name;
    unit::WriteFile(path, content);
    return path;
  }

  std::unique_ptr<TKXRConfig> config;
  TSessionInfo session;
  TProcessRunner runner;

  int Starts() {
    const std::string pids =
        std::filesystem::exists(t / "starts") ? unit::ReadFile(t / "starts") : "";
    return static_cast<int>(std::count(pids.begin(), pids.end(), '\n'));
  }
};

TEST_F(ClientSessionTest, FilesGoThroughOneClientWithTheirOutputShownWithoutMarks) {
  const std::string a = Source("a.sql", "out:one\nout:two\n");
  const std::string b = Source("b.sql", "x\nout:three\n");
  unit::CaptureStdStream capture(1, t);
  {
    TClientSession s(session, *config, runner);
    std::optional<TChildRecord> record;
    s.CompileFile(a, &record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ExitCode, 0u);
    // Between files the waiting client is not counted as running.
    EXPECT_FALSE(ChildrenRunning());
    s.CompileFile(b, nullptr);
    s.Finish();
  }
  EXPECT_EQ(capture.Stop(), "out:one\nout:two\nout:three\n");
  EXPECT_EQ(Starts(), 1);
  EXPECT_EQ(unit::ReadFile(t / "db/a.sql"), "out:one\nout:two\n");
  EXPECT_EQ(unit::ReadFile(t / "db/b.sql"), "x\nout:three\n");
  EXPECT_FALSE(ChildrenRunning());
}

TEST_F(ClientSessionTest, NothingSentStartsNoClient) {
  {
    TClientSession s(session, *config, runner);
    s.Finish();
  }
  EXPECT_EQ(Starts(), 0);
}

TEST_F(ClientSessionTest, QueriesAnswerWithWhatTheClientPrintedAndShowNothing) {
  const std::string a = Source("a.sql", "out:shown\n");
  unit::CaptureStdStream capture(1, t);
  TClientSession s(session, *config, runner);
  s.Start();
  EXPECT_EQ(s.Query("mark row 1\nmark row 2"), "row 1\nrow 2\n");
  s.CompileFile(a, nullptr);
  EXPECT_EQ(s.Query(""), "");
  s.Finish();
  EXPECT_EQ(capture.Stop(), "out:shown\n");
  EXPECT_EQ(Starts(), 1);
}

// The registry's way through the session: what goes just before and just
// after a file reaches the client around it, in order, and a query's answer
// is what the client printed.
TEST_F(ClientSessionTest, TextsAroundAFileGoJustBeforeAndAfterIt) {
  const std::string a = Source("a.sql", "out:the file\n");
  unit::CaptureStdStream capture(1, t);
  TClientSession s(session, *config, runner);
  TRegistryChannel& channel = s;
  channel.CompileFileBetween(a, "mark before", "mark after", nullptr);
  EXPECT_EQ(channel.Query("mark answer"), "answer\n");
  s.Finish();
  EXPECT_EQ(capture.Stop(), "before\nout:the file\nafter\n");
}

TEST_F(ClientSessionTest, AClientEndingBeforeTheMarkFailsTheFileInHand) {
  const std::string a = Source("a.sql", "out:before\nfail:\nout:never\n");
  TClientSession s(session, *config, runner);
  unit::CaptureStdStream capture(1, t);
  std::optional<TChildRecord> record;
  const auto failure = unit::CatchFailure<Exception>([&] { s.CompileFile(a, &record); });
  EXPECT_EQ(capture.Stop(), "out:before\n");
  EXPECT_EQ(failure.first, "EKXRException");
  EXPECT_EQ(failure.second,
            "Error translating SQL" + unit::Eol + "Client exit code: 1" + unit::Eol + "File: " + a);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->ExitCode, 1u);
  EXPECT_FALSE(ChildrenRunning());
  // A session that failed is not finished again.
  s.Finish();
}

TEST_F(ClientSessionTest, AQueryTheClientDoesNotAnswerFails) {
  TClientSession s(session, *config, runner);
  const auto failure = unit::CatchFailure<Exception>([&] { s.Query("exit 3"); });
  EXPECT_EQ(failure.first, "EKXRException");
  EXPECT_EQ(failure.second, "SQL client session ended before it answered a query" + unit::Eol +
                                "Client exit code: 3" + unit::Eol +
                                "Project file: " + (t / "p.xml"));
}

TEST_F(ClientSessionTest, AClientThatCannotStartFailsAsAClientOfItsOwnWould) {
  session.CommandLine = "\"" + (t / "missing-client") + "\"";
  TClientSession s(session, *config, runner);
  const auto failure = unit::CatchFailure<Exception>([&] { s.Start(); });
  EXPECT_EQ(failure.first, "EKXRException");
  EXPECT_EQ(failure.second.rfind("Error creating process.", 0), 0u) << failure.second;
}

} // namespace

// The registry on Windows (under wine in CI): two clones at different paths
// compile into one database through its registry. The client is the test
// child playing sqlite3 (--sqlite3 DIR): it keeps the registry's rows and
// lock in DIR/db and appends each file it reads to DIR/log, inside the
// run's transaction, so that the log tells what reached the database.
#include "E2ESupportWin32.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

struct Entry {
  std::string Name;
  std::string Text;
  bool Once = false;
};

class RegistryWin32 : public ::testing::Test {
protected:
  TestProject p; // the binary, and the first clone in proj/
  fs::path db = p.Root() / "db";
  fs::path other = p.Root() / "elsewhere" / "shop-clone";

  void SetUp() override {
    fs::create_directories(db);
    fs::create_directories(other);
  }

  void Write(const fs::path& clone, const std::vector<Entry>& entries) const {
    std::string files;
    for (const Entry& entry : entries) {
      files += std::string("<file") + (entry.Once ? " once=\"true\"" : "") + ">" + entry.Name +
               "</file>";
      WriteFile(clone / entry.Name, entry.Text);
    }
    WriteFile(clone / "p.xml",
              "<project><m4Info><application>" + XmlEscape(M4) +
                  "</application></m4Info><isqlInfo><session dialect=\"sqlite3\"><commandLine>" +
                  XmlEscape(ChildCommand("--sqlite3 \"" + db.string() + "\"")) +
                  "</commandLine></session><registry project=\"shop\"/></isqlInfo>"
                  "<sourceFiles>" +
                  files + "</sourceFiles></project>\r\n");
  }

  RunResult Run(const fs::path& clone, std::vector<std::string> args = {}) const {
    args.insert(args.begin(), "p.xml");
    return RunProgram(p.Binary().string(), args, clone);
  }

  std::string Log() const { return fs::exists(db / "log") ? ReadFile(db / "log") : ""; }
  // The database's own file: a lock left behind would be a "lock" line.
  std::string Rows() const { return fs::exists(db / "db") ? ReadFile(db / "db") : ""; }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The status lines of a "/status" run, the banner left out.
std::vector<std::string> StatusLines(const RunResult& r) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(r.Out))
    if (line.find(": ") != std::string::npos)
      lines.push_back(line);
  return lines;
}

std::string WindowsUser() {
  char name[257] = {};
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) ? name : "unknown";
}

std::string WindowsHost() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? name : "unknown";
}

// A field of the stand-in database's file: "x" and the bytes in hex.
std::string DbField(const std::string& text) {
  static const char* const digits = "0123456789abcdef";
  std::string field = " x";
  for (unsigned char c : text) {
    field += digits[c >> 4];
    field += digits[c & 15];
  }
  return field;
}

TEST_F(RegistryWin32, TwoClonesShareWhatTheDatabaseReceived) {
  const std::vector<Entry> sources = {{"a.mql", "plain a v1\r\n"},
                                      {"m1.mql", "once m1\r\n", true}};
  Write(p.Dir(), sources);
  Write(other, sources);
  RunResult r = Run(p.Dir());
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Log(), "plain a v1\r\nonce m1\r\n");

  // The other clone, with no state of its own, finds both received: the
  // run-once source is not sent again, and nothing else is either.
  r = Run(other);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "m1.mql\r\nReceived once by this target: not run again\r\n")) << r.Out;
  EXPECT_FALSE(Has(r.Out, "Processed OK")) << r.Out;
  EXPECT_EQ(Log(), "plain a v1\r\nonce m1\r\n");

  // An edit in the first clone is compiled; the other clone sees its own
  // text as changed since, and its run sends it back.
  Write(p.Dir(), {{"a.mql", "plain a v2\r\n"}, sources[1]});
  r = Run(p.Dir());
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Count(r.Out, "Processed OK"), 1u) << r.Out;
  EXPECT_EQ(Count(Log(), "plain a v2"), 1u);
  r = Run(other, {"/status"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_EQ(StatusLines(r).size(), 2u) << r.Out;
  EXPECT_EQ(StatusLines(r)[0], "Changed since received: a.mql");
  r = Run(other);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Log().ends_with("plain a v1\r\n")) << Log();
  EXPECT_EQ(Count(Log(), "once m1"), 1u);
  EXPECT_FALSE(Has(Rows(), "lock")) << Rows();
}

TEST_F(RegistryWin32, StatusNamesTheWindowsUserAndHostThatReceivedASource) {
  Write(p.Dir(), {{"a.mql", "plain a\r\n"}, {"m1.mql", "once m1\r\n", true},
                  {"gone.mql", "plain gone\r\n"}});
  ASSERT_EQ(Run(p.Dir()).ExitCode, 0);
  Write(p.Dir(), {{"a.mql", "plain a\r\n"}, {"m1.mql", "once m1\r\n", true},
                  {"new.mql", "plain new\r\n"}});
  const std::string log = Log();
  const std::string rows = Rows();
  const RunResult r = Run(p.Dir(), {"/status"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_NE(WindowsUser(), "unknown");
  ASSERT_NE(WindowsHost(), "unknown");
  const std::string by = " by " + WindowsUser() + " on " + WindowsHost() + ")";
  const std::vector<std::string> lines = StatusLines(r);
  ASSERT_EQ(lines.size(), 4u) << r.Out;
  EXPECT_EQ(lines[0], "Up to date: a.mql");
  EXPECT_TRUE(Has(lines[1], "Received once: m1.mql (20")) << lines[1];
  EXPECT_TRUE(Has(lines[1], by)) << lines[1];
  EXPECT_EQ(lines[2], "Never received: new.mql");
  EXPECT_TRUE(Has(lines[3], "Received, no longer listed: gone.mql (20")) << lines[3];
  EXPECT_TRUE(Has(lines[3], by)) << lines[3];
  // Nothing was sent or written.
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(Rows(), rows);
}

TEST_F(RegistryWin32, MarkAdoptsADatabaseWithoutSendingAnything) {
  const std::vector<Entry> sources = {{"a.mql", "plain a\r\n"}, {"m1.mql", "once m1\r\n", true}};
  Write(p.Dir(), sources);
  RunResult r = Run(p.Dir(), {"/mark"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Count(r.Out, "Marked as compiled"), 2u) << r.Out;
  EXPECT_EQ(Log(), "");
  // The other clone finds both received.
  Write(other, sources);
  r = Run(other);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_FALSE(Has(r.Out, "Processed OK")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Received once by this target: not run again")) << r.Out;
  EXPECT_EQ(Log(), "");
}

TEST_F(RegistryWin32, AFailedSourceGetsNoReceiptAndLeavesNoLock) {
  Write(p.Dir(), {{"a.mql", "plain a\r\n"}, {"bad.mql", "half of bad\r\nfail\r\n"}});
  RunResult r = Run(p.Dir());
  EXPECT_EQ(r.ExitCode, 1) << r.Out;
  EXPECT_TRUE(Has(r.Err, "Parse error near line 2:")) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Client exit code: 1\r\nFile: " + p.Full("bad.sql"))) << r.Err;
  EXPECT_EQ(Log(), "plain a\r\n");
  EXPECT_FALSE(Has(Rows(), "lock")) << Rows();
  r = Run(p.Dir(), {"/status"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(StatusLines(r),
            (std::vector<std::string>{"Up to date: a.mql", "Never received: bad.mql"}));
  // Mended, only it is sent, from the other clone as well as this one.
  Write(other, {{"a.mql", "plain a\r\n"}, {"bad.mql", "bad mended\r\n"}});
  r = Run(other);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Count(r.Out, "Processed OK"), 1u) << r.Out;
  EXPECT_EQ(Log(), "plain a\r\nbad mended\r\n");
}

TEST_F(RegistryWin32, ALockLeftByAnEndedRunOfThisHostIsTakenOver) {
  Write(p.Dir(), {{"a.mql", "plain a\r\n"}});
  ASSERT_EQ(Run(p.Dir()).ExitCode, 0);
  Write(p.Dir(), {{"a.mql", "plain a v2\r\n"}});
  // A run of this user and host, killed with its machine: no process of
  // that id runs here.
  const std::string holder = WindowsUser() + "@" + WindowsHost() + " process 4000000000 run old";
  WriteFile(db / "db", Rows() + "lock" + DbField("shop") + DbField(holder) +
                           DbField("2027-01-01T00:00:00Z") + "\n");
  const RunResult r = Run(p.Dir());
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_FALSE(Has(r.Out, "is locked by")) << r.Out;
  EXPECT_EQ(Log(), "plain a\r\nplain a v2\r\n");
  EXPECT_FALSE(Has(Rows(), "lock")) << Rows();
}

} // namespace

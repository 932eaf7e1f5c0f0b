// Named targets and run-once sources on Windows (under wine in CI): each
// target gets what it lacks from its own client, a target named in the ANSI
// code page is found from the command line, and a run-once source reaches
// each target once. m4 is played by the cross-built stand-in.
#include "E2ESupportWin32.h"

#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// "prüf" as the project file spells it (UTF-8) and as the command line of
// the ANSI code page 1252 carries it.
const std::string kTargetXml = "pr\xC3\xBC"
                               "f";
const std::string kTargetArgument = "pr\xFC"
                                    "f";

class Targets {
public:
  Targets() {
    for (const char* db : {"default", "test", "pruef"})
      fs::create_directories(Db(db));
    std::string xml = ProjectXml({.Application = M4,
                                  .CommandLine = Client("default"),
                                  .Files = {{"a.mql"}, {"b.mql"}, {"o.mql", R"(once="true")"}}});
    xml.insert(xml.find("</project>"),
               "  <targets>\r\n    <target name=\"test\"><commandLine>" +
                   XmlEscape(Client("test")) + "</commandLine></target>\r\n    <target name=\"" +
                   kTargetXml + "\"><commandLine>" + XmlEscape(Client("pruef")) +
                   "</commandLine></target>\r\n  </targets>\r\n");
    p_.Write("p.xml", xml);
    p_.Write("a.mql", "A\r\n");
    p_.Write("b.mql", "B\r\n");
    p_.Write("o.mql", "O\r\n");
  }

  fs::path Db(const std::string& name) const { return p_.Root() / ("db-" + name); }
  std::string Client(const std::string& db) const {
    return ChildCommand("--copy-to \"" + Db(db).string() + "\" \"#FILE_NAME#\" --record \"" +
                        Db(db).string() + ".calls\"");
  }
  // The sources a target's client got, in order, by file name.
  std::vector<std::string> Got(const std::string& db) const {
    std::vector<std::string> names;
    for (const auto& call : RecordedCalls(Db(db).string() + ".calls"))
      names.push_back(fs::path(call.at(2)).filename().string());
    return names;
  }

  RunResult Run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), extra.begin(), extra.end());
    return p_.Run(args);
  }

  TestProject& P() { return p_; }

private:
  TestProject p_;
};

using Names = std::vector<std::string>;

TEST(TargetsWindows, EachTargetGetsWhatItLacksOnce) {
  Targets t;
  RunResult r = t.Run({"/target:" + kTargetArgument});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(t.Got("pruef"), (Names{"a.sql", "b.sql", "o.sql"}));
  EXPECT_EQ(t.Got("default"), Names{});
  // Once, not twice: nothing changed, nothing goes again.
  r = t.Run({"/target:" + kTargetArgument});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(t.Got("pruef").size(), 3u);

  // Another target lacks everything; the default target keeps its own rule.
  t.P().Write("a.mql", "A2\r\n");
  r = t.Run({"/target:test"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(t.Got("test"), (Names{"a.sql", "b.sql", "o.sql"}));
  r = t.Run({"/target:" + kTargetArgument});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(t.Got("pruef"), (Names{"a.sql", "b.sql", "o.sql", "a.sql"}));
  EXPECT_EQ(ReadFile(t.Db("pruef") / "a.sql"), "A2\r\n");
  r = t.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(t.Got("default"), (Names{"a.sql", "b.sql", "o.sql"}));

  // A run-once source that changed after it reached a target is refused
  // there before anything is touched.
  t.P().Write("o.mql", "O2\r\n");
  r = t.Run({"/target:test"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Run-once source " + t.P().Full("o.mql") +
                       " was compiled into target test and has changed since\r\n");
  EXPECT_EQ(t.Got("test").size(), 3u);
}

TEST(TargetsWindows, UnknownTargetIsRefused) {
  Targets t;
  const RunResult r = t.Run({"/target:nope"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Target nope is not declared in project file " + t.P().Full("p.xml") + "\r\n");
  EXPECT_FALSE(t.P().Exists("a.sql"));
}

} // namespace

// "/report:<file>" on Windows: the report after runs that succeed and fail,
// renamed over the earlier one (MoveFileEx), the console as without it.
#include "E2ESupportWin32.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using namespace e2e;
using nlohmann::json;
namespace fs = std::filesystem;

void WriteProject(const TestProject& p, const std::string& clientArgs) {
  ProjectContent content;
  content.Application = M4;
  content.Files = {{"a.mql"}, {"b.mql", "compile=\"false\""}};
  content.CommandLine = ChildCommand(clientArgs);
  p.Write("p.xml", ProjectXml(content));
}

json ReadReport(const TestProject& p) {
  return json::parse(ReadFile(p.Root() / "r.json"));
}

} // namespace

TEST(WindowsReport, RunsThatSucceedAndFail) {
  TestProject p;
  p.Write("a.mql", "CREATE TABLE a (id INT);\r\n");
  p.Write("b.mql", "b\r\n");
  WriteProject(p, "");
  const std::string report = "/REPORT:..\\r.json";

  // The console is the same with the report as without it.
  TestProject plain;
  plain.Write("a.mql", "CREATE TABLE a (id INT);\r\n");
  plain.Write("b.mql", "b\r\n");
  WriteProject(plain, "");
  const RunResult expected = plain.Run({"p.xml", "/build"});
  RunResult r = p.Run({"p.xml", "/build", report});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, expected.Err);
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), "Processed OK",
                               "Source file: " + p.Full("b.mql"), "File is set to not compile"}));
  EXPECT_EQ(expected.Out,
            Transcript({"Source file: " + plain.Full("a.mql"), "Processed OK",
                        "Source file: " + plain.Full("b.mql"), "File is set to not compile"}));
  json doc = ReadReport(p);
  EXPECT_EQ(doc["exit_code"], 0);
  EXPECT_TRUE(doc["failure_message"].is_null());
  EXPECT_EQ(doc["project_file"], p.Full("p.xml"));
  EXPECT_EQ(doc["switches"], json({"/build", report}));
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][0]["source"], p.Full("a.mql"));
  EXPECT_EQ(doc["entries"][0]["translated_file"], p.Full("a.sql"));
  EXPECT_EQ(doc["entries"][0]["outcome"], "compiled");
  EXPECT_EQ(doc["entries"][0]["m4_exit_code"], 0);
  EXPECT_EQ(doc["entries"][0]["client_exit_code"], 0);
  EXPECT_TRUE(doc["entries"][0]["client_duration_seconds"].is_number());
  EXPECT_EQ(doc["entries"][1]["outcome"], "not_set_to_compile");
  EXPECT_TRUE(doc["entries"][1]["client_exit_code"].is_null());

  // m4 fails: the report is replaced by the new one.
  p.Write("a.mql", "m4exit(2)\r\n");
  r = p.Run({"p.xml", report});
  const std::string m4Failure = "Macro processor failed with exit code 2 on source file " +
                                p.Full("a.mql") + "; see M4Error.log";
  ExpectReportedFailure(p, r, m4Failure);
  doc = ReadReport(p);
  EXPECT_EQ(doc["exit_code"], 1);
  EXPECT_EQ(doc["failure_message"], m4Failure);
  ASSERT_EQ(doc["entries"].size(), 1u);
  EXPECT_EQ(doc["entries"][0]["outcome"], "failed");
  EXPECT_EQ(doc["entries"][0]["m4_exit_code"], 2);
  EXPECT_TRUE(doc["entries"][0]["client_exit_code"].is_null());

  // The client fails.
  p.Write("a.mql", "CREATE TABLE a (id INT, n INT);\r\n");
  WriteProject(p, "--exit 5");
  r = p.Run({"p.xml", report});
  const std::string clientFailure =
      "Error translating SQL\r\nClient exit code: 5\r\nFile: " + p.Full("a.sql");
  ExpectReportedFailure(p, r, clientFailure);
  doc = ReadReport(p);
  EXPECT_EQ(doc["failure_message"], clientFailure);
  ASSERT_EQ(doc["entries"].size(), 1u);
  EXPECT_EQ(doc["entries"][0]["client_exit_code"], 5);

  // The project file is missing: a report without entries.
  r = p.Run({"nope.xml", report});
  ExpectReportedFailure(p, r, "Project file not found: nope.xml");
  doc = ReadReport(p);
  EXPECT_EQ(doc["failure_message"], "Project file not found: nope.xml");
  EXPECT_EQ(doc["entries"], json::array());

  // Nothing but the report beside the project.
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(p.Root()))
    beside.push_back(item.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"bin", "proj", "r.json"}));
}

// The run report: its JSON read back with the library, its times, and how
// the file is put in place (renamed over an earlier report, nothing left
// behind when it cannot be written).
#include "app/RunReport.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "util/Errors.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;
using unit::CatchFailure;
using unit::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Subdirectories are listed by name but not entered. The set makes the order in which the file
// system lists them irrelevant, and comparing it whole shows up a leftover temporary file under
// whatever name.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir))
    names.insert(item.path().filename().string());
  return names;
}

// The translated name is the source with ".sql" added, and the checks of the report build it the
// same way. An empty m4 or client record stands for a process that did not run, and its exit code
// and duration are expected as null, not as 0.
TEntryRecord Entry(const std::string& source, TEntryOutcome outcome, std::optional<TChildRecord> m4,
                   std::optional<TChildRecord> client) {
  TEntryRecord entry;
  entry.Source = source;
  entry.Translated = source + ".sql";
  entry.Outcome = outcome;
  entry.M4 = m4;
  entry.Client = client;
  return entry;
}

sys_days Day(int y, unsigned m, unsigned d) {
  return sys_days{year{y} / month{m} / day{d}};
}

} // namespace

TEST(RunReport, FailedRunReadsBackWithEveryField) {
  TempDir t;
  TRunReport report;
  report.ProjectFile = t / "p.xml";
  report.Switches = {"/build", "/report:r.json", "/m4:-DX=1"};
  // The 42 milliseconds must come out as ".042": without the leading zero the time would read as
  // 420 milliseconds.
  report.StartedAt = Day(2026, 12, 16) + hours{13} + minutes{52} + seconds{9} + milliseconds{42};
  report.Duration = milliseconds{2500};
  report.ExitCode = 1;
  report.FailureMessage = "Error translating SQL";
  report.Run.Entries = {
      Entry("/p/a.abc", TEntryOutcome::Compiled, TChildRecord{0, milliseconds{120}},
            TChildRecord{0, milliseconds{1250}}),
      // Its translation kept: m4 did not run.
      Entry("/p/b.abc", TEntryOutcome::NotToCompile, {}, {}),
      Entry("/p/c.abc", TEntryOutcome::Failed, TChildRecord{0, milliseconds{9}},
            TChildRecord{3, milliseconds{15}}),
      // Refused before m4 ran.
      Entry("/p/d.abc", TEntryOutcome::Failed, {}, {}),
  };
  // The fourth entry keeps its default Reuse, and both reuse members are expected as null. A
  // reused translation gives true without a reason, the other two give false with one. The compile
  // reason is likewise null where it is not set.
  report.Run.Entries[0].Reuse = TReuse::InputChanged;
  report.Run.Entries[1].Reuse = TReuse::Reused;
  report.Run.Entries[2].Reuse = TReuse::Off;
  report.Run.Entries[0].CompileReason = TCompileReason::NotVouched;
  report.Run.Entries[2].CompileReason = TCompileReason::TranslationChanged;
  // The client named line 8 of the translated file, which a macro of an
  // included file wrote for the source's line 6.
  report.Run.Entries[2].ClientErrorLine = 8;
  report.Run.Entries[2].ErrorOrigin = TLineOrigin{"/p/inc/lib.m4", 3, 6, true};
  WriteRunReport(t / "r.json", report);

  // The document is const because operator[] on a json that is not const adds a missing key as
  // null, and a member left out of the report would then pass for one written as null.
  const json doc = json::parse(unit::ReadFile(t / "r.json"));
  EXPECT_EQ(doc["report_format"], 1);
  EXPECT_EQ(doc["kxr2_version"], ProductVersion);
  EXPECT_EQ(doc["project_file"], t / "p.xml");
  EXPECT_EQ(doc["switches"], json({"/build", "/report:r.json", "/m4:-DX=1"}));
  EXPECT_EQ(doc["started_at"], "2026-12-16T13:52:09.042Z");
  EXPECT_EQ(doc["duration_seconds"], 2.5);
  EXPECT_EQ(doc["exit_code"], 1);
  EXPECT_EQ(doc["failure_message"], "Error translating SQL");

  struct Expected {
    const char* source;
    const char* outcome;
    // These are json values, not numbers, so that one table can hold null beside a number or a
    // text.
    json m4Exit, m4Seconds, clientExit, clientSeconds, reused, reuseReason, compileReason;
  };
  const std::vector<Expected> expected = {
      {"/p/a.abc", "compiled", 0, 0.12, 0, 1.25, false, "input changed", "not_vouched"},
      {"/p/b.abc", "not_set_to_compile", nullptr, nullptr, nullptr, nullptr, true, nullptr,
       nullptr},
      {"/p/c.abc", "failed", 0, 0.009, 3, 0.015, false, "records off", "translation_changed"},
      {"/p/d.abc", "failed", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // This has to stop the test when it fails, since the loop indexes the array by the expected
  // count.
  ASSERT_EQ(doc["entries"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& entry = doc["entries"][i];
    const Expected& e = expected[i];
    EXPECT_EQ(entry["source"], e.source);
    EXPECT_EQ(entry["translated_file"], std::string(e.source) + ".sql");
    EXPECT_EQ(entry["outcome"], e.outcome) << e.source;
    EXPECT_EQ(entry["m4_exit_code"], e.m4Exit) << e.source;
    EXPECT_EQ(entry["m4_duration_seconds"], e.m4Seconds) << e.source;
    EXPECT_EQ(entry["client_exit_code"], e.clientExit) << e.source;
    EXPECT_EQ(entry["client_duration_seconds"], e.clientSeconds) << e.source;
    EXPECT_EQ(entry["translation_reused"], e.reused) << e.source;
    EXPECT_EQ(entry["reuse_reason"], e.reuseReason) << e.source;
    EXPECT_EQ(entry["compile_reason"], e.compileReason) << e.source;
    // Ten members are compared above, and client_error_line and error_origin make twelve. A member
    // added to an entry fails here until the test covers it.
    EXPECT_EQ(entry.size(), 12u) << e.source;
    // Only the third entry was given an error line and an origin; its values are compared after
    // the loop.
    if (i != 2) {
      EXPECT_TRUE(entry["client_error_line"].is_null()) << e.source;
      EXPECT_TRUE(entry["error_origin"].is_null()) << e.source;
    }
  }
  EXPECT_EQ(doc["entries"][2]["client_error_line"], 8);
  EXPECT_EQ(doc["entries"][2]["error_origin"],
            json({{"file", "/p/inc/lib.m4"},
                  {"line", 3},
                  {"source_line", 6},
                  {"in_macro_expansion", true}}));
  // Nothing but the report is left in its directory.
  EXPECT_EQ(FilesIn(t.Path()), std::set<std::string>{"r.json"});
}

TEST(RunReport, SucceededRunHasNullFailureAndReplacesTheEarlierReport) {
  TempDir t;
  TRunReport earlier;
  // The earlier content has to be a real report, because a file that is not one is refused. Twenty
  // long switches make it longer than the new one, so writing over it without cutting it off would
  // leave a tail that no longer parses.
  earlier.Switches.assign(20, "an earlier report, longer than the new one");
  unit::WriteFile(t / "r.json", RunReportText(earlier));
  TRunReport report;
  report.ProjectFile = t / "p.xml";
  WriteRunReport(t / "r.json", report);
  const std::string text = unit::ReadFile(t / "r.json");
  const json doc = json::parse(text);
  EXPECT_TRUE(doc["failure_message"].is_null());
  EXPECT_EQ(doc["exit_code"], 0);
  EXPECT_EQ(doc["switches"], json::array());
  EXPECT_EQ(doc["entries"], json::array());
  // The keys in the order the README shows them, and one line end at the
  // end of the file.
  std::vector<std::string> keys;
  // The plain json type sorts its keys by name, so the order in the file can only be seen through
  // ordered_json, which keeps them as read.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
  for (const auto& item : ordered.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report_format", "kxr2_version", "project_file",
                                            "switches", "started_at", "duration_seconds",
                                            "exit_code", "failure_message", "entries"}));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(FilesIn(t.Path()), std::set<std::string>{"r.json"});
}

TEST(RunReport, NameThatIsNoValidUtf8StillGivesAReadableReport) {
  TempDir t;
  TRunReport report;
  // The bytes FF and FE occur nowhere in valid UTF-8, and C3 below opens a two-byte character that
  // the full stop does not complete. The library's dump throws on such text by default. Only the
  // valid start of each text is compared, so what stands in for the bad bytes is left open.
  report.ProjectFile = "/p/\xff\xfe.xml";
  report.FailureMessage = "Source file not found: /p/\xc3.abc";
  WriteRunReport(t / "r.json", report);
  json doc;
  ASSERT_NO_THROW(doc = json::parse(unit::ReadFile(t / "r.json")));
  EXPECT_EQ(doc["project_file"].get<std::string>().substr(0, 3), "/p/");
  EXPECT_EQ(doc["failure_message"].get<std::string>().substr(0, 23), "Source file not found: ");
}

TEST(RunReport, ReportThatCannotBeWrittenRaisesNamingItAndLeavesNothing) {
  TempDir t;
  fs::create_directory(t / "dir");
  unit::WriteFile(t / "dir/keep.txt", "kept");
  unit::WriteFile(t / "user.txt", "the user's");
  // A directory on the way that is missing, a directory and a file of the
  // user's in the report's place (both stay as they were).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {t / "missing/r.json",
       "Run report could not be written: " + t / "missing/r.json" + unit::Eol},
      {t / "dir", "Run report would replace a file that is not a kxr2 report: " + t / "dir"},
      {t / "user.txt",
       "Run report would replace a file that is not a kxr2 report: " + t / "user.txt"}};
  for (const auto& [name, message] : cases) {
    TRunReport report;
    // A copy: clang 14 cannot capture a structured binding in a lambda.
    const std::string file = name;
    // The failure comes back as a pair: the name of the exception's class and its message.
    const auto failure = CatchFailure<Exception>([&] { WriteRunReport(file, report); });
    EXPECT_EQ(failure.first, "EKXRException") << name;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The message for the missing directory may go on after its line end with details that are not
    // compared.
    EXPECT_EQ(failure.second.rfind(message, 0), 0u) << failure.second;
  }
  // Both the directory and its content are checked: a temporary file left beside the target or
  // inside "dir" would appear as an extra name.
  EXPECT_EQ(FilesIn(t.Path()), (std::set<std::string>{"dir", "user.txt"}));
  EXPECT_EQ(FilesIn(t / "dir"), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(unit::ReadFile(t / "user.txt"), "the user's");
}

// A report is told by its opening alone: a JSON object whose first members
// are "report_format" (a whole number) and "kxr2_version" (a text); the
// rest of the file, however long, is not read.
TEST(RunReport, TellsAnEarlierReportByItsOpening) {
  TempDir t;
  TRunReport large;
  // The switches alone come to 22,000 characters, 2000 times 11, and they stand after the two
  // members that decide.
  large.Switches.assign(2000, "/only:*.abc");
  const std::string report = RunReportText(TRunReport{});
  struct Case {
    const char* Name;
    std::string Content;
    bool IsReport;
  };
  const std::vector<Case> cases = {
      {"report", report, true},
      {"report larger than what is read", RunReportText(large), true},
      {"opening alone, cut off after it", R"({"report_format": 1, "kxr2_version": "1.0", "pro)",
       true},
      {"compact", R"({"report_format":2,"kxr2_version":"9"})", true},
      {"members in another order", R"({"kxr2_version": "1.0", "report_format": 1})", false},
      {"format not a whole number", R"({"report_format": "1", "kxr2_version": "1.0"})", false},
      {"negative format", R"({"report_format": -1, "kxr2_version": "1.0"})", false},
      {"fractional format", R"({"report_format": 1.5, "kxr2_version": "1.0"})", false},
      {"version not a text", R"({"report_format": 1, "kxr2_version": 1})", false},
      {"another member between", R"({"report_format": 1, "x": 0, "kxr2_version": "1"})", false},
      {"array", "[" + report + "]", false},
      {"empty", "", false},
      {"text", "create table t (a int);\n", false},
      {"cut off before the version", R"({"report_format": 1, "kxr2_ver)", false},
  };
  for (const Case& c : cases) {
    unit::WriteFile(t / "r.json", c.Content);
    EXPECT_EQ(IsRunReportFile(t / "r.json"), c.IsReport) << c.Name;
  }
  // A missing file and a directory must answer false rather than throw, as an exception would fail
  // the test.
  EXPECT_FALSE(IsRunReportFile(t / "missing.json"));
  EXPECT_FALSE(IsRunReportFile(t.Path()));
}

TEST(RunReport, UtcTimestamps) {
  // A time point made without a value is the 1970 epoch. The leap day of 2024 and the last day of
  // 2100, which is no leap year, would show a calendar that is a day off.
  const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {Day(2024, 2, 29) + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
       "2024-02-29T23:59:59.999Z"},
      // Below a millisecond is cut, never rounded into the next second.
      {Day(2026, 1, 5) + hours{7} + microseconds{999999}, "2026-01-05T07:00:00.999Z"},
      {Day(2100, 12, 31), "2100-12-31T00:00:00.000Z"},
  };
  for (const auto& [moment, text] : cases)
    EXPECT_EQ(UtcTimestamp(moment), text);
}

/*
 * Runs the tool on a small m4 project against a real database and checks its exit code, its
 * output, the files it leaves and what the database then holds. SetUp makes the parameter's
 * backend, ends the test early if that cannot be used, and makes the project directory. A scenario
 * then calls NewDatabase, WriteProject for that database and RunTool, in this order, and may
 * change sources between runs. Outcomes reduces a run's output to pairs that can be compared,
 * while the backend's Summary and PlaceOrderForAda look into the database. TearDown drops the
 * databases the test made.
 */
#include "DbEndToEnd.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace dbtest {

namespace fs = std::filesystem;
using e2e::RunResult;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is read as an empty one, so the loop has no turns and the result is "".
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty())
      continue;
    fs::path candidate = fs::path(dir) / name;
    // Directories can carry the execute bit too, hence the second check for a regular file.
    if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
      return candidate.string();
  }
  return "";
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A "Source file:" line opens an entry with an empty outcome, and the first known outcome line
// after it fills that entry. Text before the first source is dropped. A source that fails, or one
// that is just translated in script mode, keeps "", which the tests rely on.
std::vector<std::pair<std::string, std::string>> Outcomes(const RunResult& result) {
  static const std::string kSource = "Source file: ";
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& line : e2e::Lines(result.Out)) {
    if (line.rfind(kSource, 0) == 0) {
      // The directory is cut off, so a path ending in /views.mql gives "views.mql" wherever the
      // test project lies.
      entries.emplace_back(fs::path(line.substr(kSource.size())).filename().string(), "");
    } else if (!entries.empty() && entries.back().second.empty() &&
               (line == "Processed OK" || line == "No changes found" ||
                line == "File is set to not compile")) {
      entries.back().second = line;
    }
  }
  return entries;
}

void DbEndToEnd::SetUp() {
  backend_ = GetParam().Make();
  // Has to come before any other call on the backend: an implementation may find its client
  // program here and keep the path for later.
  std::string reason = backend_->Unavailable();
  if (!reason.empty()) {
    // FAIL and GTEST_SKIP both return from SetUp, and GoogleTest then leaves out the test body but
    // still calls TearDown, with project_ null and no databases recorded.
    if (InCi())
      FAIL() << reason << " (CI=true: a missing database client or server fails the test)";
    GTEST_SKIP() << reason;
  }
  project_ = std::make_unique<e2e::TestProject>();
}

void DbEndToEnd::TearDown() {
  if (backend_) {
    // The databases go while the project directory still exists, since CreateDatabase was given
    // the project and may have put a database file there.
    for (const std::string& db : databases_)
      backend_->DropDatabase(db);
  }
  project_.reset();
  backend_.reset();
}

std::string DbEndToEnd::NewDatabase() {
  // Recorded for TearDown at once, so the database is dropped even if the test stops at a failed
  // ASSERT. If CreateDatabase throws, nothing is recorded.
  databases_.push_back(backend_->CreateDatabase(*project_));
  return databases_.back();
}

// Writes the original view along with the rest, so a test that wants another version calls
// WriteView afterwards. The order of the files in proj.xml has to match kSources, which the
// expected outcomes and the expected script are built from.
void DbEndToEnd::WriteProject(const std::string& db) {
  const Backend::Sources& sources = backend_->ProjectSources();
  project_->Write("include/shop.m4", sources.Include);
  project_->Write("tables.mql", sources.Tables);
  project_->Write("routines.mql", sources.Routines);
  project_->Write("seed.mql", sources.Seed);
  WriteView(ViewVersion::Original);
  // The command line is plain text and is escaped for XML, for example its quotes around the file
  // name. The session element is XML already and goes in as it is, and just for a client whose
  // Session flag is set.
  project_->Write("proj.xml", R"(<?xml version="1.0"?>
<project>
  <m4Info><application>m4</application><options>-P</options></m4Info>
  <isqlInfo>
    <commandLine>)" + e2e::XmlEscape(backend_->CommandLine(db)) +
                                  R"(</commandLine>
    )" + (GetParam().Session ? backend_->SessionElement(db) : std::string()) +
                                  R"(
  </isqlInfo>
  <includes><include>include</include></includes>
  <sourceFiles>
    <file>tables.mql</file>
    <file>views.mql</file>
    <file>routines.mql</file>
    <file>seed.mql</file>
  </sourceFiles>
</project>
)");
}

void DbEndToEnd::WriteView(ViewVersion version) {
  const Backend::Sources& sources = backend_->ProjectSources();
  const char* text = version == ViewVersion::Original ? sources.ViewOriginal
                     : version == ViewVersion::Edited ? sources.ViewEdited
                                                      : sources.ViewBroken;
  project_->Write("views.mql", text);
}

RunResult DbEndToEnd::RunTool(const std::string& db, std::vector<std::string> args,
                              const Env& extra) {
  // The project file comes first on the command line, before any options the test passes.
  args.insert(args.begin(), "proj.xml");
  Env env = backend_->Environment(db);
  // Values from extra replace the backend's own of the same name; RunToolWithoutClient relies on
  // this to put its PATH in force.
  for (const auto& [name, value] : extra)
    env[name] = value;
  return project_->Run(args, env);
}

RunResult DbEndToEnd::RunToolWithoutClient(const std::string& db, std::vector<std::string> args) {
  fs::path dir = project_->Root() / "m4-only";
  // The directory holds a single link, to m4, and is made once per project; later calls in the
  // same test use it again.
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    // m4 is looked up on the test's own PATH, as the narrowed one applies just to the tool's
    // process.
    std::string m4 = FindProgram("m4");
    if (m4.empty())
      throw std::runtime_error("m4 not found on PATH");
    fs::create_symlink(m4, dir / "m4");
  }
  return RunTool(db, std::move(args), {{"PATH", dir.string()}});
}

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// In the order in which proj.xml lists them. AllWith builds its entries from this, and the script
// test joins the translations in the same order.
const std::vector<std::string> kSources = {"tables.mql", "views.mql", "routines.mql", "seed.mql"};

Entries AllWith(const std::string& outcome) {
  Entries entries;
  for (const std::string& source : kSources)
    entries.emplace_back(source, outcome);
  return entries;
}

// The client's failure on a translated file: the first line, the client's
// exit code (each client has its own), the file, and where the line the
// client named comes from (originLine; none: no such line).
bool IsClientFailure(const std::string& text, const std::string& translatedFile,
                     const std::string& originLine = {}) {
  return text.starts_with("Error translating SQL\nClient exit code: ") &&
         text.ends_with("\nFile: " + translatedFile + (originLine.empty() ? "" : "\n") +
                        originLine);
}

// Compares whole lines, so "table:customer" is not found in a summary that has just
// "table:customer_old".
bool Has(const std::string& summary, const std::string& item) {
  std::istringstream lines(summary);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == item)
      return true;
  }
  return false;
}

// What the original sources create; every backend reports it alike.
const std::vector<std::string> kObjects = {
    "table:customer",
    "table:orders",
    "column:customer.id",
    "column:customer.name",
    "column:orders.amount",
    "view:customer_totals",
    "column:customer_totals.name",
    "column:customer_totals.total",
    "routine:place_order",
    "customer:Ada",
    "customer:Grace",
};

// Both output streams and the exit code, for the message of a failed check.
std::string Transcript(const RunResult& r) {
  return "exit code " + std::to_string(r.ExitCode) + "\n--- stdout:\n" + r.Out + "\n--- stderr:\n" +
         r.Err;
}

} // namespace

TEST_P(DbEndToEnd, FirstTwoRunsCompileEverySourceThenNothingChanges) {
  std::string db = NewDatabase();
  WriteProject(db);

  // Both of the first two runs are expected to compile all four sources, so the sources must bear
  // being run twice on one database: tables that exist already and rows that are there must not
  // make them fail.
  for (int run = 1; run <= 2; ++run) {
    RunResult r = RunTool(db);
    ASSERT_EQ(r.ExitCode, 0) << "run " << run << ": " << Transcript(r);
    EXPECT_EQ(Outcomes(r), AllWith("Processed OK")) << "run " << run;
  }
  std::string summary = backend_->Summary(db);
  for (const std::string& object : kObjects)
    EXPECT_TRUE(Has(summary, object)) << object << " missing; the database holds:\n" << summary;
  // Each call places one more order, and the total is the sum of Ada's orders. 12.50 is right for
  // the first call on a database; a second would give 25.00.
  EXPECT_EQ(backend_->PlaceOrderForAda(db), "Ada=12.50");

  // No client can be started in this run: one attempt would fail it.
  RunResult r = RunToolWithoutClient(db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_EQ(Outcomes(r), AllWith("No changes found"));
  EXPECT_EQ(r.Err, "");
}

TEST_P(DbEndToEnd, EditedSourceIsCompiledAgain) {
  std::string db = NewDatabase();
  WriteProject(db);
  // Three runs, because the first two compile everything and just the third settles into the
  // unchanged state that the edit is measured against.
  for (int run = 1; run <= 3; ++run)
    ASSERT_EQ(RunTool(db).ExitCode, 0) << "run " << run;
  // Shows that the column is absent beforehand, so that finding it later proves the edited view
  // reached the database.
  ASSERT_FALSE(Has(backend_->Summary(db), "column:customer_totals.order_count"));

  WriteView(ViewVersion::Edited);
  RunResult r = RunTool(db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  // Just the edited source is compiled; routines.mql and seed.mql come after it in the project and
  // are still left alone.
  EXPECT_EQ(Outcomes(r), (Entries{{"tables.mql", "No changes found"},
                                  {"views.mql", "Processed OK"},
                                  {"routines.mql", "No changes found"},
                                  {"seed.mql", "No changes found"}}));
  std::string summary = backend_->Summary(db);
  EXPECT_TRUE(Has(summary, "column:customer_totals.order_count")) << summary;
  EXPECT_EQ(backend_->PlaceOrderForAda(db), "Ada=12.50");
}

TEST_P(DbEndToEnd, SqlErrorEndsTheRunAndLeavesLaterSourcesUntouched) {
  std::string db = NewDatabase();
  WriteProject(db);

  // A first run that fails at the second source: the sources after it are
  // never translated and never reach the database.
  WriteView(ViewVersion::Broken);
  RunResult r = RunTool(db);
  EXPECT_EQ(r.ExitCode, 1) << Transcript(r);
  const std::string log = e2e::ReadFile(project_->ErrorLog());
  // The broken column stands on the view's line 3, line 2 of its
  // translation (the include leaves no line).
  EXPECT_TRUE(IsClientFailure(log, project_->Full("views.sql"),
                              "Line 2 of " + project_->Full("views.sql") +
                                  " comes from line 3 of " + project_->Full("views.mql")))
      << log;
  // The tool's message closes standard error, followed by one line end. Whatever the client
  // printed itself may stand before it, so just the end is compared.
  EXPECT_TRUE(r.Err.ends_with(log + "\n")) << r.Err;
  // The failed source is listed without an outcome, and the two after it do not appear at all.
  EXPECT_EQ(Outcomes(r), (Entries{{"tables.mql", "Processed OK"}, {"views.mql", ""}}));
  EXPECT_FALSE(project_->Exists("routines.sql"));
  EXPECT_FALSE(project_->Exists("seed.sql"));
  EXPECT_FALSE(project_->Exists("views.sql.tmp"));
  EXPECT_FALSE(project_->Exists("proj.xml.sql"));
  std::string summary = backend_->Summary(db);
  // The source before the failure stays in the database: the run is not undone as a whole.
  EXPECT_TRUE(Has(summary, "table:customer")) << summary;
  EXPECT_FALSE(Has(summary, "view:customer_totals")) << summary;
  EXPECT_FALSE(Has(summary, "routine:place_order")) << summary;

  // After good runs, a failure leaves the later translations as they were,
  // even though their sources changed meanwhile.
  WriteView(ViewVersion::Original);
  // The first of these runs repairs what the failed run left, and two good runs together bring all
  // sources to the state in which tables.mql counts as unchanged below.
  for (int run = 1; run <= 2; ++run)
    ASSERT_EQ(RunTool(db).ExitCode, 0) << "run " << run;
  std::string routines = project_->Read("routines.sql");
  std::string routinesBak = project_->Read("routines.sql.bak");
  std::string seed = project_->Read("seed.sql");
  // An added SQL comment makes the source differ without changing what it creates. Had the run
  // gone past the failing view, routines.sql would now differ from the copy read above.
  project_->Write("routines.mql", project_->Read("routines.mql") + "-- revised\n");
  WriteView(ViewVersion::Broken);

  r = RunTool(db);
  EXPECT_EQ(r.ExitCode, 1) << Transcript(r);
  // The same ending as in the first failure, written out in full: file, translated line, source
  // line, then one line end.
  EXPECT_TRUE(r.Err.ends_with("\nFile: " + project_->Full("views.sql") + "\nLine 2 of " +
                              project_->Full("views.sql") + " comes from line 3 of " +
                              project_->Full("views.mql") + "\n"))
      << r.Err;
  EXPECT_NE(r.Err.find("Error translating SQL\nClient exit code: "), std::string::npos) << r.Err;
  EXPECT_EQ(Outcomes(r), (Entries{{"tables.mql", "No changes found"}, {"views.mql", ""}}));
  EXPECT_EQ(project_->Read("routines.sql"), routines);
  EXPECT_EQ(project_->Read("routines.sql.bak"), routinesBak);
  EXPECT_EQ(project_->Read("seed.sql"), seed);
  EXPECT_FALSE(project_->Exists("views.sql.tmp"));
  // The failed view statement left the earlier view in place, so the routine and the view still
  // work together.
  EXPECT_EQ(backend_->PlaceOrderForAda(db), "Ada=12.50");
}

// The line of a text that holds two commas, counted from 1; 0: none.
int LineWithTwoCommas(const std::string& text) {
  int n = 1;
  // n goes up together with at, which moves to the start of the next line. For "a\nb,,\n" the
  // first turn looks at "a", the second starts at 2 with n = 2, finds the commas and returns 2. A
  // line end at the very end of the text opens no further line.
  for (std::size_t at = 0; at < text.size(); ++n) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    if (text.substr(at, end - at).find(",,") != std::string::npos)
      return n;
    at = end + 1;
  }
  return 0;
}

// Failures in what the include file's macros expand into: the client's
// message names a line of the translation, and kxr2 adds where it comes
// from: the line of the call's argument that holds it, or the line of the
// macro's body in the include file.
TEST_P(DbEndToEnd, ErrorInAMacroOfTheIncludeIsTracedToItsLine) {
  std::string db = NewDatabase();
  WriteProject(db);
  const Backend::Sources& sources = backend_->ProjectSources();
  // An argument of the call, on its fourth line.
  project_->Write("routines.mql", sources.RoutinesBroken);
  RunResult r = RunTool(db);
  EXPECT_EQ(r.ExitCode, 1) << Transcript(r);
  std::string log = e2e::ReadFile(project_->ErrorLog());
  const int translated = LineWithTwoCommas(project_->Read("routines.sql"));
  // With 0 the expected message would name a line that does not exist, so the test stops here if
  // the translation lost the marker.
  ASSERT_GT(translated, 0);
  EXPECT_TRUE(IsClientFailure(log, project_->Full("routines.sql"),
                              "Line " + std::to_string(translated) + " of " +
                                  project_->Full("routines.sql") + " comes from line " +
                                  std::to_string(LineWithTwoCommas(sources.RoutinesBroken)) +
                                  " of " + project_->Full("routines.mql")))
      << log;
  // The client's own message reached standard error, before kxr2's.
  EXPECT_TRUE(r.Err.ends_with(log + "\n")) << r.Err;
  // The 1 is the line end after the log text; anything beyond that must have come from the client.
  EXPECT_GT(r.Err.size(), log.size() + 1) << r.Err;

  // The macro's body in the include file, called on the source's line 3.
  project_->Write("routines.mql", sources.Routines);
  const std::string include = std::string(sources.Include) + sources.AuditMacro;
  // The macro is appended, so the line numbers of the definitions before it do not move. The
  // expected line is counted in this joined text, not in the macro's own text.
  project_->Write("include/shop.m4", include);
  project_->Write("views.mql", "m4_include(`shop.m4')m4_dnl\n-- the audit table\nAUDIT_TABLE\n");
  const fs::path report = project_->Root() / "r.json";
  r = RunTool(db, {"/report:" + report.string()});
  EXPECT_EQ(r.ExitCode, 1) << Transcript(r);
  log = e2e::ReadFile(project_->ErrorLog());
  const int line = LineWithTwoCommas(project_->Read("views.sql"));
  EXPECT_TRUE(IsClientFailure(log, project_->Full("views.sql"),
                              "Line " + std::to_string(line) + " of " +
                                  project_->Full("views.sql") + " comes from line 3 of " +
                                  project_->Full("views.mql") + " by a macro of " +
                                  project_->Full("include/shop.m4") + " line " +
                                  std::to_string(LineWithTwoCommas(include))))
      << log;
  const std::string json = e2e::ReadFile(report);
  // The comma after the number closes it, so that 4 is not found in 40.
  EXPECT_NE(json.find("\"client_error_line\": " + std::to_string(line) + ","), std::string::npos) << json;
  // The helper files of the run must be gone even though it failed, and no #line marks may be left
  // in the translation.
  EXPECT_FALSE(project_->Exists("proj.xml.client-err"));
  EXPECT_FALSE(project_->Exists("proj.xml.lines"));
  EXPECT_EQ(project_->Read("views.sql").find("#line"), std::string::npos);
}

TEST_P(DbEndToEnd, ProjectScriptBuildsTheSameDatabase) {
  std::string compiled = NewDatabase();
  WriteProject(compiled);

  // Script mode starts no client.
  RunResult r = RunToolWithoutClient(compiled, {"/script"});
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  // In script mode the sources are listed but get no outcome line, hence the empty strings.
  EXPECT_EQ(Outcomes(r), AllWith(""));
  std::string expected;
  // Takes off "mql" and puts "sql" in its place: "tables.mql" becomes "tables.sql". The script
  // must be these translations end to end, with nothing added between them.
  for (const std::string& source : kSources)
    expected += project_->Read(source.substr(0, source.size() - 3) + "sql");
  ASSERT_EQ(project_->Read("proj.xml.sql"), expected);
  // An empty summary shows that writing the script left the database untouched.
  EXPECT_EQ(backend_->Summary(compiled), "");

  // Now the tool itself builds the first database, as the measure for the one that the script
  // builds.
  for (int run = 1; run <= 2; ++run)
    ASSERT_EQ(RunTool(compiled).ExitCode, 0) << "run " << run;

  std::string fresh = NewDatabase();
  RunResult s = backend_->RunScript(fresh, project_->Path("proj.xml.sql"));
  ASSERT_EQ(s.ExitCode, 0) << Transcript(s);
  std::string summary = backend_->Summary(fresh);
  for (const std::string& object : kObjects)
    EXPECT_TRUE(Has(summary, object)) << object << " missing; the database holds:\n" << summary;
  // Comparing the whole summaries also catches objects that are in one database but not in
  // kObjects.
  EXPECT_EQ(summary, backend_->Summary(compiled));
  EXPECT_EQ(backend_->PlaceOrderForAda(fresh), "Ada=12.50");
}

} // namespace dbtest

namespace dbtest {

// The same project with one client per source and with one session: the
// same lines, the same exit code and the same database, whatever a source
// leaves in the connection; a connection lost in the middle of a file fails
// that file alone, and no later one reaches the database.
TEST_P(DbEndToEnd, ASessionLeavesTheDatabaseAsAClientPerSourceDoes) {
  // The test makes both kinds of project itself, so running it for the client without a session
  // would just repeat the work.
  if (!GetParam().Session)
    GTEST_SKIP() << "compared in the session's instance";
  const Backend::Leftovers& sources = backend_->LeftoverSources();
  // What the two ways of running must agree on.
  struct Outcome {
    int ExitCode;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::string Summary;
  };
  // Each call has a database of its own but writes over the same project files, so the two runs
  // differ just in the database and the session element.
  auto runWith = [&](bool session, bool lost) {
    const std::string db = NewDatabase();
    project_->Write("open.mql", sources.OpenTransaction);
    project_->Write("setting.mql", sources.Setting);
    project_->Write("after.mql", sources.After);
    // An empty file stands in when no connection is to be lost, so the list of sources, and with
    // it the number of entries, stays the same.
    project_->Write("lost.mql", lost && sources.Lost ? sources.Lost : "");
    project_->Write("proj.xml", R"(<?xml version="1.0"?>
<project>
  <m4Info><application>m4</application><options>-P</options></m4Info>
  <isqlInfo><commandLine>)" + e2e::XmlEscape(backend_->CommandLine(db)) +
                                    "</commandLine>" +
                                    (session ? backend_->SessionElement(db) : std::string()) +
                                    R"(</isqlInfo>
  <sourceFiles>
    <file>open.mql</file><file>setting.mql</file><file>lost.mql</file><file>after.mql</file>
  </sourceFiles>
</project>
)");
    const RunResult r = RunTool(db, {"/build"});
    return Outcome{r.ExitCode, Outcomes(r), backend_->Summary(db)};
  };
  for (const bool lost : {false, true}) {
    // Some clients cannot end their connection from inside a file; for them just the first case is
    // compared.
    if (lost && !sources.Lost)
      continue;
    const Outcome perSource = runWith(false, lost);
    const Outcome session = runWith(true, lost);
    EXPECT_EQ(session.ExitCode, perSource.ExitCode) << "lost " << lost;
    EXPECT_EQ(session.Entries, perSource.Entries) << "lost " << lost;
    EXPECT_EQ(session.Summary, perSource.Summary) << "lost " << lost;
    // Equal results could both be wrong, so the exit code itself is checked too.
    EXPECT_EQ(perSource.ExitCode, lost ? 1 : 0) << "lost " << lost;
    // Without a loss the last entry is after.mql, which must succeed in spite of the open
    // transaction and the setting before it. With a loss the last entry has to be one without an
    // outcome.
    EXPECT_EQ(session.Entries.back().second, lost ? "" : "Processed OK") << "lost " << lost;
  }
}

} // namespace dbtest

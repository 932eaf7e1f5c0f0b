// Runs of kxr2 into a real database that keeps its registry, through the
// target's session: two clones at different paths share the database, a
// fresh clone compiles nothing the database holds, an edit in either clone
// is sent, "/status" and "/dry" read it, and two runs at once take the
// registry's lock in turn, the second reading what the first wrote.
#include "DbEndToEnd.h"

#include <filesystem>
#include <thread>

namespace dbtest {

namespace fs = std::filesystem;
using e2e::RunResult;

namespace {

const std::vector<std::string> kFiles = {"include/shop.m4", "tables.mql", "views.mql",
                                         "routines.mql", "seed.mql"};

std::string Transcript(const RunResult& r) {
  return "exit code " + std::to_string(r.ExitCode) + "\n--- stdout:\n" + r.Out + "\n--- stderr:\n" +
         r.Err;
}

std::size_t Count(const RunResult& r, const std::string& outcome) {
  std::size_t n = 0;
  for (const auto& [source, line] : Outcomes(r))
    n += line == outcome;
  return n;
}

// A clone: the project's files (as WriteProject wrote them) at a path of
// its own, with a registry.
fs::path Clone(const e2e::TestProject& project, const Backend& backend, const std::string& name,
               const std::string& db) {
  const fs::path dir = project.Root() / name;
  for (const std::string& file : kFiles) {
    fs::create_directories((dir / file).parent_path());
    fs::copy_file(project.Path(file), dir / file, fs::copy_options::overwrite_existing);
  }
  e2e::WriteFile(dir / "proj.xml", R"(<?xml version="1.0"?>
<project>
  <m4Info><application>m4</application><options>-P</options></m4Info>
  <isqlInfo>)" + backend.SessionElement(db) +
                                       R"(<registry project="shop"/></isqlInfo>
  <includes><include>include</include></includes>
  <sourceFiles>
    <file>tables.mql</file><file>views.mql</file><file>routines.mql</file><file>seed.mql</file>
  </sourceFiles>
</project>
)");
  return dir;
}

RunResult RunIn(const e2e::TestProject& project, const Backend& backend, const fs::path& dir,
                const std::string& db, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "proj.xml");
  return e2e::RunProgram(project.Binary().string(), args, dir, backend.Environment(db));
}

void WriteViewIn(const Backend& backend, const fs::path& dir, ViewVersion version) {
  const Backend::Sources& sources = backend.ProjectSources();
  e2e::WriteFile(dir / "views.mql",
                 version == ViewVersion::Edited ? sources.ViewEdited : sources.ViewOriginal);
}

} // namespace

TEST_P(DbEndToEnd, RegistryClonesAtDifferentPathsShareWhatTheDatabaseReceived) {
  if (!GetParam().Session)
    GTEST_SKIP() << "a registry needs a session";
  const std::string db = NewDatabase();
  WriteProject(db);
  const fs::path a = Clone(*project_, *backend_, "a", db);
  // A dry run into a database without the registry makes nothing there.
  const std::string empty = backend_->Summary(db);
  RunResult r = RunIn(*project_, *backend_, a, db, {"/dry"});
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_EQ(backend_->Summary(db), empty);

  r = RunIn(*project_, *backend_, a, db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_EQ(Count(r, "Processed OK"), 4u) << Transcript(r);
  const std::string built = backend_->Summary(db);
  // A fresh clone at another path compiles nothing the database holds.
  const fs::path b = Clone(*project_, *backend_, "b", db);
  r = RunIn(*project_, *backend_, b, db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_EQ(Count(r, "No changes found"), 4u) << Transcript(r);
  // An edit in either clone is sent, and only it.
  WriteViewIn(*backend_, b, ViewVersion::Edited);
  r = RunIn(*project_, *backend_, b, db, {"/status"});
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_NE(r.Out.find("Changed since received: views.mql"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Up to date: tables.mql"), std::string::npos) << r.Out;
  r = RunIn(*project_, *backend_, b, db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_EQ(Outcomes(r)[1], std::make_pair(std::string("views.mql"), std::string("Processed OK")));
  EXPECT_EQ(Count(r, "Processed OK"), 1u) << Transcript(r);
  EXPECT_NE(backend_->Summary(db).find("column:customer_totals.order_count"), std::string::npos);
  // The other clone pulls the edit: the database holds it already.
  WriteViewIn(*backend_, a, ViewVersion::Edited);
  r = RunIn(*project_, *backend_, a, db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_EQ(Count(r, "No changes found"), 4u) << Transcript(r);
  EXPECT_NE(built, backend_->Summary(db));
  EXPECT_EQ(backend_->PlaceOrderForAda(db), "Ada=12.50");
}

TEST_P(DbEndToEnd, RegistryTwoRunsAtOnceTakeTheLockInTurn) {
  if (!GetParam().Session)
    GTEST_SKIP() << "a registry needs a session";
  const std::string db = NewDatabase();
  WriteProject(db);
  const fs::path a = Clone(*project_, *backend_, "a", db);
  const fs::path b = Clone(*project_, *backend_, "b", db);
  if (GetParam().Name.starts_with("isql_fb"))
    GTEST_SKIP() << "the embedded Firebird engine opens a database for one process at a time";
  RunResult r = RunIn(*project_, *backend_, a, db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  // Both clones carry the same edit and run at once: one sends it, the
  // other waits for the lock and then finds the database holding it.
  WriteViewIn(*backend_, a, ViewVersion::Edited);
  WriteViewIn(*backend_, b, ViewVersion::Edited);
  RunResult first, second;
  std::thread other([&] { second = RunIn(*project_, *backend_, b, db); });
  first = RunIn(*project_, *backend_, a, db);
  other.join();
  ASSERT_EQ(first.ExitCode, 0) << Transcript(first);
  ASSERT_EQ(second.ExitCode, 0) << Transcript(second);
  EXPECT_EQ(Count(first, "Processed OK") + Count(second, "Processed OK"), 1u)
      << Transcript(first) << Transcript(second);
  EXPECT_EQ(Count(first, "No changes found") + Count(second, "No changes found"), 7u);
  EXPECT_NE(backend_->Summary(db).find("column:customer_totals.order_count"), std::string::npos);
}

} // namespace dbtest

namespace dbtest {

TEST_P(DbEndToEnd, RegistryAFailedSourceGetsNoReceiptAndIsSentAgain) {
  if (!GetParam().Session)
    GTEST_SKIP() << "a registry needs a session";
  const std::string db = NewDatabase();
  WriteProject(db);
  const fs::path a = Clone(*project_, *backend_, "a", db);
  e2e::WriteFile(a / "views.mql", backend_->ProjectSources().ViewBroken);
  RunResult r = RunIn(*project_, *backend_, a, db);
  EXPECT_EQ(r.ExitCode, 1) << Transcript(r);
  // Only the client's own error: the lock is given back without a word.
  EXPECT_EQ(r.Err.find("WARNING"), std::string::npos) << r.Err;
  r = RunIn(*project_, *backend_, a, db, {"/status"});
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_NE(r.Out.find("Up to date: tables.mql"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Never received: views.mql"), std::string::npos) << r.Out;
  WriteViewIn(*backend_, a, ViewVersion::Original);
  r = RunIn(*project_, *backend_, a, db);
  ASSERT_EQ(r.ExitCode, 0) << Transcript(r);
  EXPECT_EQ(Outcomes(r)[0], std::make_pair(std::string("tables.mql"), std::string("No changes found")));
  EXPECT_EQ(Count(r, "Processed OK"), 3u) << Transcript(r);
  EXPECT_EQ(backend_->PlaceOrderForAda(db), "Ada=12.50");
}

} // namespace dbtest

// A target's registry in real PostgreSQL and Firebird databases, reached
// one client per exchange as a session would reach them: the table made in
// a database made anew, rows with quotes and backslashes read back whole
// (PostgreSQL also with standard_conforming_strings off), a failing file
// that leaves no receipt, the lock of two runs at once, a table with other
// columns refused.
#include "common/KXRExceptions.h"
#include "compile/Registry.h"
#include "compile/RegistryOutput.h"
#include "compile/TargetRegistry.h"

#include "E2ESupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

// True only when CI is exactly "true". An unset variable, "1" or "TRUE" all count as not CI, and
// the null check comes first because a std::string may not be built from a null pointer.
bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A database as the tests reach it: a script run by its client, what the
// client printed, and whether it ended with exit code 0.
class Database {
public:
  virtual ~Database() = default;
  virtual RunResult Script(const std::string& sql) = 0;
  virtual TRegistryDialect Dialect() const = 0;
};

// Adapts a Database to the channel the registry talks through, turning a non-zero exit code into
// an EKXRException. It keeps only a reference, so the database must outlive it.
class Channel : public TRegistryChannel {
public:
  explicit Channel(Database& db) : db_(db) {}
  std::string Query(const std::string& statements) override {
    RunResult r = db_.Script(statements);
    if (r.ExitCode != 0)
      throw EKXRException("query failed: " + r.Err);
    return r.Out;
  }
  void CompileFileBetween(const std::string& path, const std::string& before,
                          const std::string& after, std::optional<TChildRecord>*) override {
    // The three parts go to the client as one script and so run in one session. That lets a
    // transaction opened in before span the file and end in after.
    RunResult r = db_.Script(before + e2e::ReadFile(path) + after);
    if (r.ExitCode != 0)
      throw EKXRException("Error translating SQL");
  }

private:
  Database& db_;
};

class Postgres : public Database {
public:
  // Returns an empty string when the database is ready, otherwise the reason it is not. It also
  // does the set-up, finding the client and creating the database, so it must run before Script.
  std::string Unavailable() {
    psql_ = e2e::FindOnPath("psql");
    if (psql_.empty() || !std::getenv("PGHOST") || !std::getenv("PGPORT"))
      return "psql or a PostgreSQL server (PGHOST, PGPORT) is missing; run the tests through "
             "scripts/db/with-databases.sh";
    // The process id keeps test processes on one server apart, and the counter keeps databases
    // within a process apart: process 812 makes kxr2_registry_812_0, then kxr2_registry_812_1.
    static std::atomic<int> counter{0};
    name_ = "kxr2_registry_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // Creating and dropping go through the postgres database, because the new one does not exist
    // yet and a session cannot drop the database it is connected to.
    RunResult r = Psql("postgres", "CREATE DATABASE " + name_ + ";");
    if (r.ExitCode != 0)
      return "CREATE DATABASE failed: " + r.Err;
    return "";
  }
  // The name is set before CREATE DATABASE runs, so this also happens after a failed creation,
  // where IF EXISTS makes the drop harmless. FORCE ends sessions still connected, which would
  // otherwise block it.
  ~Postgres() override {
    if (!name_.empty())
      Psql("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE);");
    if (!dir_.empty())
      fs::remove_all(dir_);
  }
  RunResult Script(const std::string& sql) override { return Psql(name_, sql); }
  TRegistryDialect Dialect() const override { return TRegistryDialect::Psql; }
  RunResult Psql(const std::string& db, const std::string& sql) {
    if (dir_.empty())
      dir_ = e2e::MakeTempDir("kxr2-registry-pg-");
    // Each call writes a script file of its own (s0.sql, s1.sql and so on), since the lock test
    // runs two scripts at once and a shared name would let one overwrite the other.
    const fs::path script = dir_ / ("s" + std::to_string(scripts_++) + ".sql");
    e2e::WriteFile(script, sql);
    // ON_ERROR_STOP makes psql stop at the first failing statement and exit non-zero. Without it
    // psql would carry on and exit with 0, and Channel would miss the failure. -X keeps a user's
    // psqlrc out of the run.
    return e2e::RunProgram(psql_, {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db, "-f",
                                   script.string()},
                           dir_, options_);
  }
  // Read anew at each psql start, so a test may replace it after SetUp and change the settings of
  // every later session. The default silences notices.
  std::map<std::string, std::string> options_ = {
      {"PGOPTIONS", "-c client_min_messages=warning"}};

private:
  std::string psql_;
  std::string name_;
  fs::path dir_;
  std::atomic<int> scripts_{0};
};

class Firebird : public Database {
public:
  // As in Postgres, an empty string means ready and the database is made on the way. This one is a
  // local file in a temporary directory, so deleting that directory is the whole clean-up.
  std::string Unavailable() {
    isql_ = e2e::FindOnPath("isql-fb");
    if (isql_.empty())
      return "isql-fb not found on PATH";
    dir_ = e2e::MakeTempDir("kxr2-registry-fb-");
    db_ = (dir_ / "target.fdb").string();
    const fs::path script = dir_ / "create.sql";
    e2e::WriteFile(script, "CREATE DATABASE '" + db_ + "' DEFAULT CHARACTER SET UTF8;\n");
    RunResult r = e2e::RunProgram(isql_, {"-q", "-bail", "-i", script.string()}, dir_, Env());
    if (r.ExitCode != 0)
      return "isql-fb cannot create a local database: " + r.Out + r.Err;
    return "";
  }
  ~Firebird() override {
    if (!dir_.empty())
      fs::remove_all(dir_);
  }
  RunResult Script(const std::string& sql) override {
    const fs::path script = dir_ / "script.sql";
    // Headings are switched off so that column titles do not mix with the rows in the output
    // Channel::Query returns. The script file is overwritten on each call, so scripts of one
    // Firebird object must run one after another.
    e2e::WriteFile(script, "SET HEADING OFF;\n" + sql);
    return e2e::RunProgram(isql_, {"-q", "-bail", "-i", script.string(), db_}, dir_, Env());
  }
  TRegistryDialect Dialect() const override { return TRegistryDialect::Isql; }

private:
  std::map<std::string, std::string> Env() const {
    // Puts Firebird's lock files in the test's own directory, so they go away with it and are not
    // shared with other Firebird processes on the machine.
    return {{"FIREBIRD_LOCK", (dir_ / "lock").string()}};
  }
  std::string isql_;
  fs::path dir_;
  std::string db_;
};

// The digest is the digit repeated 32 times. The quote in ReceivedBy and the backslash in
// ReceivedOn are there to test the escaping of literals.
TRegistryRow RowOf(const std::string& source, char digit) {
  return TRegistryRow{.Project = "shop",
                      .Source = source,
                      .Digest = std::string(32, digit),
                      .Size = 5,
                      .RunOnce = true,
                      .ReceivedAt = "2027-01-04T21:00:00Z",
                      .ReceivedBy = "o'neil",
                      .ReceivedOn = "ci\\7",
                      .Kxr2Version = "1.0.3"};
}

// The wait callback does nothing unless a test passes its own, and the last callback answers true
// for any number. The channel is held from outside and must outlive the returned registry.
std::unique_ptr<TTargetRegistry> RegistryOn(TRegistryChannel& channel, TRegistryDialect dialect,
                                            const std::string& run,
                                            std::function<void()> wait = [] {}) {
  TRegistrySettings settings;
  settings.Project = "shop";
  return std::make_unique<TTargetRegistry>(channel, dialect, settings, "prod",
                                           TRegistryWriter{"ann", "h", 4242, run, "1.0.3"},
                                           std::move(wait), [](std::uint64_t) { return true; });
}

// What every dialect must do alike.
void RoundTrip(Database& db, const std::string& file) {
  Channel channel(db);
  const TRegistryDialect dialect = db.Dialect();
  {
    auto first = RegistryOn(channel, dialect, "a");
    first->Open();
    EXPECT_TRUE(first->Rows().empty());
    const fs::path dir = e2e::MakeTempDir("kxr2-registry-file-");
    e2e::WriteFile(dir / "t.sql", file);
    // The source name carries both a quote and a backslash, so the lookups below succeed only if
    // each dialect writes and reads them unchanged.
    first->CompileWithReceipt((dir / "t.sql").string(), "src/o'brien\\t.mql", std::string(32, 'a'),
                              20, true, true, nullptr);
    first->Receipt("src/a b|c.mql", std::string(32, 'b'), 7, false);
    // Closed before the second registry opens, so that the second does not meet a lock still held
    // by the first.
    first->Close();
    fs::remove_all(dir);
  }
  // Rows written directly come back as written.
  const TRegistryRow row = RowOf("src/KXR2R KXR2Z \xC3\xA9.mql", 'c');
  channel.Query(RegistryReceiptSql(dialect, DefaultRegistryTable, row));
  auto second = RegistryOn(channel, dialect, "b");
  second->Open();
  // Three rows: one from CompileWithReceipt, one from Receipt and one from the direct query. A
  // count of two would mean a write was lost.
  ASSERT_EQ(second->Rows().size(), 3u);
  ASSERT_NE(second->RowOf("src/o'brien\\t.mql"), nullptr);
  EXPECT_EQ(second->RowOf("src/o'brien\\t.mql")->Digest, std::string(32, 'a'));
  ASSERT_NE(second->RowOf(row.Source), nullptr);
  EXPECT_EQ(*second->RowOf(row.Source), row);
}

// A database of the client D for one test; without the client or server
// the test is skipped, or fails under CI=true.
template <class D> class RegistryDb : public ::testing::Test {
protected:
  // FAIL and GTEST_SKIP both return from SetUp, and googletest then leaves out the test body, so
  // no test runs against a database that was not made.
  void SetUp() override {
    const std::string reason = db.Unavailable();
    if (!reason.empty()) {
      if (InCi())
        FAIL() << reason;
      GTEST_SKIP() << reason;
    }
  }
  // googletest builds a new fixture for each test, so each gets a database of its own, removed by
  // the destructor of D.
  D db;
};

using RegistryPostgres = RegistryDb<Postgres>;

TEST_F(RegistryPostgres, RowsComeBackWholeAndAFailingFileLeavesNothing) {
  RoundTrip(db, "CREATE TABLE made (a int);\n");
  // A failing file in its transaction: neither its table nor its receipt.
  Channel channel(db);
  auto registry = RegistryOn(channel, TRegistryDialect::Psql, "c");
  registry->Open();
  const fs::path dir = e2e::MakeTempDir("kxr2-registry-file-");
  // The first statement succeeds and the second fails, so the table half would remain if the file
  // were not rolled back as a whole.
  e2e::WriteFile(dir / "bad.sql", "CREATE TABLE half (a int);\nSELECT * FROM nowhere;\n");
  EXPECT_THROW(registry->CompileWithReceipt((dir / "bad.sql").string(), "bad.mql",
                                            std::string(32, 'd'), 1, false, true, nullptr),
               EKXRException);
  fs::remove_all(dir);
  // COPY to STDOUT prints the bare value without heading or padding, which allows the comparison
  // with "0\n".
  EXPECT_EQ(db.Script("COPY (SELECT count(*) FROM pg_tables WHERE tablename = 'half') TO STDOUT;")
                .Out,
            "0\n");
  registry->Close();
  auto again = RegistryOn(channel, TRegistryDialect::Psql, "d");
  again->Open();
  EXPECT_EQ(again->RowOf("bad.mql"), nullptr);
}

TEST_F(RegistryPostgres, LiteralsHoldWithoutStandardConformingStrings) {
  // Set after SetUp has created the database, so it applies to the sessions of RoundTrip. With the
  // setting off, PostgreSQL treats backslashes in plain literals as escapes.
  db.options_["PGOPTIONS"] = "-c client_min_messages=warning -c standard_conforming_strings=off "
                             "-c escape_string_warning=off";
  RoundTrip(db, "SELECT 1;\n");
}

TEST_F(RegistryPostgres, TwoRunsAtOnceTakeTheLockInTurn) {
  Channel channel(db);
  channel.Query(RegistryCreateSql(TRegistryDialect::Psql, DefaultRegistryTable));
  // The first run holds its advisory lock for as long as its session lasts.
  std::thread first([&] {
    // The sleep is in the same script as the lock, which keeps that session, and so the lock,
    // alive for three more seconds.
    db.Script(RegistryTryLockSql(TRegistryDialect::Psql, DefaultRegistryTable, "shop", "run 1",
                                 "t") +
              "SELECT pg_sleep(3);\n");
  });
  // Waits until the first session holds it.
  bool held = false;
  // Up to 100 tries with 50 ms between them, about five seconds plus the time of the client.
  // pg_locks covers the whole server, so the query counts only locks of this database.
  for (int i = 0; i < 100 && !held; ++i) {
    held = db.Script("COPY (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                     "database = (SELECT oid FROM pg_database WHERE datname = current_database()))"
                     " TO STDOUT;")
               .Out == "1\n";
    if (!held)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(held);
  const auto busy = ReadLockHolder(channel.Query(
      RegistryTryLockSql(TRegistryDialect::Psql, DefaultRegistryTable, "shop", "run 2", "t")));
  ASSERT_TRUE(busy);
  // The second run learns that the lock is taken but not by whom: the answer is not "run 1".
  EXPECT_EQ(busy->Holder, "another session");
  // Another project's lock is its own.
  EXPECT_EQ(ReadLockHolder(channel.Query(RegistryTryLockSql(TRegistryDialect::Psql,
                                                            DefaultRegistryTable, "other",
                                                            "run 2", "t")))
                ->Holder,
            "run 2");
  // Joining waits for psql to exit, so the session is over before the lock is tried again.
  first.join();
  // Its session ended: the lock went with it, with nothing to clean up.
  EXPECT_EQ(ReadLockHolder(channel.Query(RegistryTryLockSql(TRegistryDialect::Psql,
                                                            DefaultRegistryTable, "shop", "run 2",
                                                            "t")))
                ->Holder,
            "run 2");
}

TEST_F(RegistryPostgres, ATableWithOtherColumnsIsRefused) {
  db.Script("CREATE TABLE kxr2_received (project text, source text);");
  Channel channel(db);
  try {
    // Open must throw here; FAIL is reached only if it accepts the table. The message lists the
    // columns found, here both of them.
    RegistryOn(channel, TRegistryDialect::Psql, "a")->Open();
    FAIL();
  } catch (const EKXRException& e) {
    EXPECT_EQ(e.Message(), "Registry table kxr2_received in the database of target prod has "
                           "other columns than kxr2 writes: project, source");
  }
}

using RegistryFirebird = RegistryDb<Firebird>;

TEST_F(RegistryFirebird, RowsComeBackWholeAndTheLockRowIsHeldInTurn) {
  RoundTrip(db, "CREATE TABLE made (a INTEGER);\nINSERT INTO made VALUES (1);\n");
  Channel channel(db);
  auto first = RegistryOn(channel, TRegistryDialect::Isql, "run 1");
  first->Open();
  int waits = 0;
  // Everything runs on one thread, so the first registry can only give up the lock from inside
  // this callback, which the second calls while it waits. Each script is a separate isql process,
  // so the lock has to outlast the session that took it.
  auto second = RegistryOn(channel, TRegistryDialect::Isql, "run 2", [&] {
    ++waits;
    first->Close();
  });
  second->Open();
  // Exactly one wait: the first attempt found the lock held, and the next one, after Close, got
  // it.
  EXPECT_EQ(waits, 1);
  second->Close();
}

TEST_F(RegistryFirebird, ATableWithOtherColumnsIsRefused) {
  db.Script("CREATE TABLE kxr2_received (project VARCHAR(10));\nCOMMIT;\n");
  Channel channel(db);
  try {
    RegistryOn(channel, TRegistryDialect::Isql, "a")->Open();
    FAIL();
  } catch (const EKXRException& e) {
    EXPECT_EQ(e.Message(), "Registry table kxr2_received in the database of target prod has "
                           "other columns than kxr2 writes: project");
  }
}

} // namespace

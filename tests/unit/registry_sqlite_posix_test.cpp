// The registry's SQL texts run by the real sqlite3 on a database file, and
// its answers read back: names with quotes, separators, blanks and tags of
// the answer format come back as they went in; a receipt replaces the row
// of its source; the lock row is held by one run at a time; a file and its
// receipt in one transaction land together or not at all.
#include "compile/Registry.h"
#include "compile/RegistryOutput.h"
#include "compile/TargetRegistry.h"
#include "common/KXRExceptions.h"
#include "process/ExecProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "UnitSupport.h"

namespace {

using unit::TempDir;

class RegistrySqlite : public ::testing::Test {
public:
  TempDir dir;
  std::string db = dir.Path() + "/target.db";

  // sqlite3 on script, as a session would send it; its standard output.
  // No shell: the script is read by sqlite3's own ".read".
  std::string Run(const std::string& script, std::uint32_t* exitCode = nullptr) {
    const std::string file = dir.Path() + "/script.sql";
    const std::string out = dir.Path() + "/out.txt";
    unit::WriteFile(file, script);
    TExecProcess sqlite;
    sqlite.CommandLine = "sqlite3 -bail \"" + db + "\" \".read '" + file + "'\"";
    sqlite.StdOutFile = out;
    sqlite.StdErrFile = dir.Path() + "/err.txt";
    sqlite.Start();
    sqlite.Wait();
    EXPECT_TRUE(sqlite.Started) << sqlite.ErrorText;
    if (exitCode)
      *exitCode = sqlite.ExitCode;
    else
      EXPECT_EQ(sqlite.ExitCode, 0u) << unit::ReadFile(dir.Path() + "/err.txt");
    return unit::ReadFile(out);
  }

  static constexpr TRegistryDialect sqlite = TRegistryDialect::Sqlite3;
  const std::string table = DefaultRegistryTable;
};

TRegistryRow RowOf(const std::string& project, const std::string& source, char digit) {
  return TRegistryRow{.Project = project,
                      .Source = source,
                      .Digest = std::string(32, digit),
                      .Size = 42,
                      .RunOnce = digit == 'b',
                      .ReceivedAt = "2027-01-04T21:00:00Z",
                      .ReceivedBy = "o'neil",
                      .ReceivedOn = "build-7",
                      .Kxr2Version = "1.0.3"};
}

TEST_F(RegistrySqlite, RowsComeBackAsTheyWentIn) {
  // A missing table answers no column; making it twice is harmless.
  const auto none = ReadRegistryColumns(Run(RegistryColumnsQuery(sqlite, table)));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  Run(RegistryCreateSql(sqlite, table) + RegistryCreateSql(sqlite, table));
  const auto columns = ReadRegistryColumns(Run(RegistryColumnsQuery(sqlite, table)));
  ASSERT_TRUE(columns);
  EXPECT_TRUE(IsRegistryColumnSet(*columns));

  const std::string project = "shop's \"main\" | KXR2E 0";
  const std::vector<TRegistryRow> rows = {
      RowOf(project, "src/a b|c.mql", 'a'),
      RowOf(project, "src/o'brien\\x.mql", 'b'),
      RowOf(project, "src/KXR2R KXR2Z; DROP TABLE kxr2_received;--.mql", 'c'),
      RowOf(project, "src/caf\xC3\xA9.mql", 'd'),
  };
  std::string receipts;
  for (const TRegistryRow& row : rows)
    receipts += RegistryReceiptSql(sqlite, table, row);
  // Another project's row stays out of this project's answer.
  receipts += RegistryReceiptSql(sqlite, table, RowOf("shop", "src/a b|c.mql", 'e'));
  Run(receipts);
  TRegistryRows read = ReadRegistryRows(Run(RegistryRowsQuery(sqlite, table, project)), project);
  ASSERT_EQ(read.Problem, "");
  std::vector<TRegistryRow> sorted = rows;
  std::sort(sorted.begin(), sorted.end(),
            [](const TRegistryRow& a, const TRegistryRow& b) { return a.Source < b.Source; });
  EXPECT_EQ(read.Rows, sorted);

  // A receipt replaces the row of its source.
  TRegistryRow again = rows[0];
  again.Digest = std::string(32, 'f');
  again.Size = 7;
  Run(RegistryReceiptSql(sqlite, table, again));
  read = ReadRegistryRows(Run(RegistryRowsQuery(sqlite, table, project)), project);
  ASSERT_EQ(read.Rows.size(), rows.size());
  const auto replaced = std::find_if(read.Rows.begin(), read.Rows.end(),
                                     [&](const TRegistryRow& row) { return row.Source == again.Source; });
  ASSERT_NE(replaced, read.Rows.end());
  EXPECT_EQ(*replaced, again);
}

// Names drawn from the characters that matter to a literal or to the
// answer's frame, with fixed seeds: every one reads back as written.
TEST_F(RegistrySqlite, DrawnNamesReadBackAsWritten) {
  const std::vector<std::string> pieces = {"'", "''", "\\", "\"", "|", " ", ";", "--", "/*",
                                           "KXR2R", "KXR2E", "KXR2Z", "KXR2F", "x", "78",
                                           "\xC3\xA9", "\xE2\x94\x82", "%s", ".read", "a"};
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    const std::string project = "p" + std::to_string(seed) + "'\\";
    std::vector<TRegistryRow> rows;
    std::string receipts = RegistryCreateSql(sqlite, table);
    for (int i = 0; i < 40; ++i) {
      std::string source = std::to_string(i);
      for (int k = 0; k < 6; ++k)
        source += pieces[random() % pieces.size()];
      rows.push_back(RowOf(project, source, "abcdef"[random() % 6]));
      receipts += RegistryReceiptSql(sqlite, table, rows.back());
    }
    Run(receipts);
    TRegistryRows read =
        ReadRegistryRows(Run(RegistryRowsQuery(sqlite, table, project)), project);
    ASSERT_EQ(read.Problem, "") << "seed " << seed;
    std::sort(rows.begin(), rows.end(),
              [](const TRegistryRow& a, const TRegistryRow& b) { return a.Source < b.Source; });
    EXPECT_EQ(read.Rows, rows) << "seed " << seed;
  }
}

TEST_F(RegistrySqlite, AnswersSurviveTheClientsPrintSettings) {
  Run(RegistryCreateSql(sqlite, table) +
      RegistryReceiptSql(sqlite, table, RowOf("shop", "a.mql", 'a')));
  for (const char* settings : {".mode box\n", ".mode csv\n.headers on\n", ".mode html\n",
                               ".mode column\n.headers on\n", ".mode quote\n"}) {
    const TRegistryRows read = ReadRegistryRows(
        Run(std::string(settings) + RegistryRowsQuery(sqlite, table, "shop")), "shop");
    EXPECT_EQ(read.Problem, "") << settings;
    EXPECT_EQ(read.Rows.size(), 1u) << settings;
  }
}

TEST_F(RegistrySqlite, ATableWithOtherColumnsIsToldApart) {
  Run("CREATE TABLE kxr2_received (project TEXT, source TEXT, digest TEXT);");
  const auto columns = ReadRegistryColumns(Run(RegistryColumnsQuery(sqlite, table)));
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->size(), 3u);
  EXPECT_FALSE(IsRegistryColumnSet(*columns));
}

TEST_F(RegistrySqlite, TheLockRowIsHeldByOneRunAtATime) {
  Run(RegistryCreateSql(sqlite, table));
  auto take = [&](const std::string& holder) {
    const auto answer =
        ReadLockHolder(Run(RegistryTryLockSql(sqlite, table, "shop", holder, "t-" + holder)));
    EXPECT_TRUE(answer);
    return answer ? answer->Holder : std::string();
  };
  EXPECT_EQ(take("run a"), "run a");
  EXPECT_EQ(take("run b"), "run a");
  // Another project has a lock of its own.
  EXPECT_EQ(ReadLockHolder(Run(RegistryTryLockSql(sqlite, table, "other", "run b", "t")))->Holder,
            "run b");
  // Only the holder gives it back.
  Run(RegistryReleaseSql(sqlite, table, "shop", "run b"));
  EXPECT_EQ(take("run c"), "run a");
  Run(RegistryReleaseSql(sqlite, table, "shop", "run a"));
  EXPECT_EQ(take("run c"), "run c");
}

TEST_F(RegistrySqlite, AFileAndItsReceiptLandTogetherOrNotAtAll) {
  Run(RegistryCreateSql(sqlite, table));
  const std::string receipt = RegistryReceiptSql(sqlite, table, RowOf("shop", "a.mql", 'a'));
  // The client ends (is killed, loses its input) after the file and before
  // the commit: neither the file's table nor the receipt is there.
  Run(BeginSql(sqlite) + "CREATE TABLE made (a);\n" + receipt);
  // A file that fails half way: the client stops, nothing lands.
  std::uint32_t exitCode = 0;
  Run(BeginSql(sqlite) + "CREATE TABLE made (a);\nINSERT INTO nowhere VALUES (1);\n" + receipt +
          CommitSql(sqlite),
      &exitCode);
  EXPECT_NE(exitCode, 0u);
  EXPECT_EQ(Run("SELECT count(*) FROM sqlite_master WHERE name = 'made';"), "0\n");
  EXPECT_TRUE(ReadRegistryRows(Run(RegistryRowsQuery(sqlite, table, "shop")), "shop").Rows.empty());
  // Committed: both.
  Run(BeginSql(sqlite) + "CREATE TABLE made (a);\n" + receipt + CommitSql(sqlite));
  EXPECT_EQ(Run("SELECT count(*) FROM sqlite_master WHERE name = 'made';"), "1\n");
  EXPECT_EQ(ReadRegistryRows(Run(RegistryRowsQuery(sqlite, table, "shop")), "shop").Rows.size(),
            1u);
}

// The target's database as a session would reach it, one sqlite3 per
// exchange: what a query prints comes back, a file is read between the
// texts around it, and a failing file raises.
class SqliteChannel : public TRegistryChannel {
public:
  SqliteChannel(RegistrySqlite& test) : test_(test) {}
  std::string Query(const std::string& statements) override {
    ++queries;
    return test_.Run(statements);
  }
  void CompileFileBetween(const std::string& path, const std::string& before,
                          const std::string& after, std::optional<TChildRecord>*) override {
    ++files;
    std::uint32_t exitCode = 0;
    test_.Run(before + ".read '" + path + "'\n" + after, &exitCode);
    if (exitCode != 0)
      throw EKXRException("Error translating SQL");
  }
  int queries = 0;
  int files = 0;

private:
  RegistrySqlite& test_;
};

class TargetRegistrySqlite : public RegistrySqlite {
protected:
  SqliteChannel channel{*this};
  int waits = 0;

  std::unique_ptr<TTargetRegistry> Registry(const std::string& run, const std::string& host = "h",
                                            std::function<void()> wait = nullptr,
                                            bool running = true) {
    TRegistrySettings settings;
    settings.Project = "shop";
    return std::make_unique<TTargetRegistry>(
        channel, sqlite, settings, "(default)",
        TRegistryWriter{"ann", host, 4242, run, "1.0.3"},
        wait ? wait : [this] { ++waits; }, [running](std::uint64_t) { return running; });
  }
  std::string File(const std::string& name, const std::string& sql) {
    unit::WriteFile(dir.Path() + "/" + name, sql);
    return dir.Path() + "/" + name;
  }
  std::string Count(const std::string& table) {
    return Run("SELECT count(*) FROM sqlite_master WHERE name = '" + table + "';");
  }
};

TEST_F(TargetRegistrySqlite, EveryCloneReadsWhatTheDatabaseReceived) {
  {
    // A database made anew: an empty registry.
    auto first = Registry("clone-a");
    first->Open();
    EXPECT_TRUE(first->Rows().empty());
    first->CompileWithReceipt(File("t.sql", "CREATE TABLE t (a);\n"), "src/t.mql",
                              std::string(32, 'a'), 20, true, true, nullptr);
    first->Close();
  }
  auto second = Registry("clone-b");
  second->Open();
  ASSERT_EQ(second->Rows().size(), 1u);
  const TRegistryRow* row = second->RowOf("src/t.mql");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->RunOnce);
  EXPECT_EQ(row->Digest, std::string(32, 'a'));
  EXPECT_EQ(row->ReceivedBy, "ann");
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(second->Holds("src/t.mql", std::string(32, 'a'), 20), TRegistryHolds::Same);
  EXPECT_EQ(second->Holds("src/t.mql", std::string(32, 'a'), 21), TRegistryHolds::Other);
  EXPECT_EQ(second->Holds("src/t.mql", std::string(32, 'b'), 20), TRegistryHolds::Other);
  EXPECT_EQ(second->Holds("src/u.mql", std::string(32, 'a'), 20), TRegistryHolds::Missing);
}

TEST_F(TargetRegistrySqlite, AFailingFileLeavesNoReceiptAndNothingOfItself) {
  auto registry = Registry("run");
  registry->Open();
  EXPECT_THROW(registry->CompileWithReceipt(
                   File("bad.sql", "CREATE TABLE half (a);\nINSERT INTO nowhere VALUES (1);\n"),
                   "bad.mql", std::string(32, 'b'), 9, false, true, nullptr),
               EKXRException);
  EXPECT_EQ(Count("half"), "0\n");
  // A source that cannot run in a transaction gets its receipt after it.
  registry->CompileWithReceipt(File("v.sql", "CREATE TABLE v (a);\nVACUUM;\n"), "v.mql",
                               std::string(32, 'c'), 9, false, false, nullptr);
  registry->Close();
  auto again = Registry("next");
  again->Open();
  EXPECT_EQ(again->RowOf("bad.mql"), nullptr);
  EXPECT_NE(again->RowOf("v.mql"), nullptr);
}

TEST_F(TargetRegistrySqlite, ASecondRunWaitsForTheLock) {
  auto first = Registry("run-1");
  first->Open();
  // The second run waits until the first gives the lock back.
  auto second = Registry("run-2", "h", [&] {
    ++waits;
    first->Close();
  });
  second->Open();
  EXPECT_EQ(waits, 1);
  // A run of another host may still be alive: no end of the wait but its own.
  struct Stop {};
  auto third = Registry("run-3", "elsewhere", [] { throw Stop{}; }, false);
  EXPECT_THROW(third->Open(), Stop);
  second.reset();
  // A lock row left by a killed run of this host, whose process is gone,
  // is taken over; one of a live process is waited for.
  Run(RegistryTryLockSql(sqlite, table, "shop", "ann@h process 999 run killed", "t"));
  EXPECT_THROW(Registry("run-4", "h", [] { throw Stop{}; }, true)->Open(), Stop);
  auto later = Registry("run-5", "h", [] { throw Stop{}; }, false);
  later->Open();
  EXPECT_EQ(ReadLockHolder(Run(RegistryTryLockSql(sqlite, table, "shop", "x", "t")))->Holder,
            TTargetRegistry::HolderText({"ann", "h", 4242, "run-5", "1.0.3"}));
}

TEST_F(TargetRegistrySqlite, BadTablesAndRowsAreRefusedNamingTheTarget) {
  Run("CREATE TABLE kxr2_received (project TEXT, source TEXT);");
  try {
    Registry("run")->Open();
    FAIL();
  } catch (const EKXRException& e) {
    EXPECT_EQ(e.Message(), "Registry table kxr2_received in the database of target (default) "
                           "has other columns than kxr2 writes: project, source");
  }
  Run("DROP TABLE kxr2_received;" + RegistryCreateSql(sqlite, table));
  TRegistryRow newer = RowOf("shop", "a.mql", 'a');
  newer.FormatVersion = 2;
  Run(RegistryReceiptSql(sqlite, table, newer));
  try {
    Registry("run")->Open();
    FAIL();
  } catch (const EKXRException& e) {
    EXPECT_EQ(e.Message(), "Registry table kxr2_received in the database of target (default) "
                           "cannot be used by this kxr2: a row was written by a newer kxr2 "
                           "(format_version 2)");
  }
}

TEST_F(TargetRegistrySqlite, AUserNameOfAnotherCodePageStillWritesItsReceipts) {
  TRegistrySettings settings;
  settings.Project = "shop";
  TTargetRegistry registry(channel, sqlite, settings, "(default)",
                           TRegistryWriter{"J\xFCrgen", "h\n", 1, "run", "1.0.3"}, [] {},
                           [](std::uint64_t) { return true; });
  registry.Open();
  registry.Receipt("a.mql", std::string(32, 'a'), 1, false);
  registry.Close();
  auto again = Registry("next");
  again->Open();
  ASSERT_NE(again->RowOf("a.mql"), nullptr);
  EXPECT_EQ(again->RowOf("a.mql")->ReceivedBy, "J?rgen");
  EXPECT_EQ(again->RowOf("a.mql")->ReceivedOn, "h?");
}

TEST_F(TargetRegistrySqlite, ANameTheDatabaseCannotTakeIsRefusedBeforeTheFile) {
  auto registry = Registry("run");
  registry->Open();
  EXPECT_THROW(registry->CompileWithReceipt(File("n.sql", "CREATE TABLE n (a);\n"), "a\nb.mql",
                                            std::string(32, 'a'), 1, false, true, nullptr),
               EKXRException);
  EXPECT_EQ(channel.files, 0);
  EXPECT_EQ(Count("n"), "0\n");
}

} // namespace

// The registry's SQL texts run by the real sqlite3 on a database file, and
// its answers read back: names with quotes, separators, blanks and tags of
// the answer format come back as they went in; a receipt replaces the row
// of its source; the lock row is held by one run at a time; a file and its
// receipt in one transaction land together or not at all.
#include "compile/Registry.h"
#include "compile/RegistryOutput.h"
#include "process/ExecProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "UnitSupport.h"

namespace {

using unit::TempDir;

class RegistrySqlite : public ::testing::Test {
protected:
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

} // namespace

// kxr2 with psql against a real PostgreSQL server. The server comes from the
// environment (PGHOST, PGPORT, PGUSER), as scripts/db/with-databases.sh sets
// it; every test creates its own database and drops it afterwards.
#include "DbEndToEnd.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace dbtest {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

const char* const kIncludeFile = R"(m4_dnl Shared definitions of the shop schema.
m4_define(`KEY_COLUMN', `id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY')m4_dnl
m4_define(`AMOUNT', `numeric(12,2)')m4_dnl
m4_dnl PLPGSQL_FUNCTION(name, parameters, result type, declarations, body)
m4_define(`PLPGSQL_FUNCTION', `CREATE OR REPLACE FUNCTION $1($2)
RETURNS $3
LANGUAGE plpgsql
AS $$
DECLARE
$4
BEGIN
$5
END;
$$;')m4_dnl
)";

// IF NOT EXISTS lets the source run again on the same database and keeps the rows already there.
// KEY_COLUMN and AMOUNT are replaced by the definitions in shop.m4.
const char* const kTables = R"(m4_include(`shop.m4')m4_dnl
CREATE TABLE IF NOT EXISTS customer (
  KEY_COLUMN,
  name text NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS orders (
  KEY_COLUMN,
  customer_id integer NOT NULL REFERENCES customer (id),
  amount AMOUNT NOT NULL CHECK (amount > 0)
);
)";

// The quotes keep a text with commas together as one argument, as in the parameter list; AMOUNT
// inside them is still expanded when m4 reads the result again. INTO STRICT raises an error unless
// exactly one row comes back.
const char* const kRoutines = R"(m4_include(`shop.m4')m4_dnl
PLPGSQL_FUNCTION(place_order, `p_customer integer, p_amount AMOUNT', integer,
`  order_id integer;',
`  INSERT INTO orders (customer_id, amount)
  VALUES (p_customer, p_amount)
  RETURNING id INTO STRICT order_id;
  RETURN order_id;')
)";

// psql names line 13, where the statement ends, and shows its line 9, the
// one with two commas.
const char* const kRoutinesBroken = R"(m4_include(`shop.m4')m4_dnl
PLPGSQL_FUNCTION(place_order, `p_customer integer, p_amount AMOUNT', integer,
`  order_id integer;',
`  INSERT INTO orders (customer_id, amount)
  VALUES (p_customer, p_amount),,
  RETURNING id INTO STRICT order_id;
  RETURN order_id;')
)";

const char* const kAuditMacro = R"(m4_define(`AUDIT_TABLE', `CREATE TABLE IF NOT EXISTS audit (
  KEY_COLUMN,
  happened_at timestamptz NOT NULL,,
  note text
);')m4_dnl
)";

// The name column is unique, so a second run meets the same two names and adds nothing. Without
// the ON CONFLICT clause it would fail.
const char* const kSeed = R"(INSERT INTO customer (name) VALUES ('Ada'), ('Grace')
ON CONFLICT (name) DO NOTHING;
)";

// The left join and COALESCE keep a customer without orders in the view, with a total of 0. The
// cast to AMOUNT fixes two decimals, so the total reads 12.50, as the tests compare it.
const char* const kViewOriginal = R"(m4_include(`shop.m4')m4_dnl
CREATE OR REPLACE VIEW customer_totals AS
SELECT c.name, COALESCE(SUM(o.amount), 0)::AMOUNT AS total
FROM customer c LEFT JOIN orders o ON o.customer_id = c.id
GROUP BY c.name;
)";

// PostgreSQL lets CREATE OR REPLACE VIEW add columns just after the existing ones, so order_count
// has to stay last.
const char* const kViewEdited = R"(m4_include(`shop.m4')m4_dnl
CREATE OR REPLACE VIEW customer_totals AS
SELECT c.name, COALESCE(SUM(o.amount), 0)::AMOUNT AS total, COUNT(o.id) AS order_count
FROM customer c LEFT JOIN orders o ON o.customer_id = c.id
GROUP BY c.name;
)";

const char* const kViewBroken = R"(m4_include(`shop.m4')m4_dnl
CREATE OR REPLACE VIEW customer_totals AS
SELECT c.name, c.no_such_column AS total
FROM customer c;
)";

// Each branch puts a prefix before the name, such as "column:orders.amount", giving the form that
// the tests look for. The "C" collation sorts by bytes, so the order does not depend on the
// server's locale.
const char* const kCatalogue = R"(
SELECT x FROM (
  SELECT 'table:' || table_name FROM information_schema.tables
   WHERE table_schema = 'public' AND table_type = 'BASE TABLE'
  UNION ALL
  SELECT 'view:' || table_name FROM information_schema.views WHERE table_schema = 'public'
  UNION ALL
  SELECT 'column:' || table_name || '.' || column_name FROM information_schema.columns
   WHERE table_schema = 'public'
  UNION ALL
  SELECT 'routine:' || routine_name FROM information_schema.routines
   WHERE routine_schema = 'public'
) AS objects (x) ORDER BY x COLLATE "C")";

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// Uses psql both as the client the tool starts and for the tests' own queries; the latter go
// through Psql.
class PostgresBackend : public Backend {
public:
  std::string Unavailable() override {
    // Kept for all later calls of Psql, so this method has to run first; the fixture's SetUp sees
    // to that.
    psql_ = FindProgram("psql");
    if (psql_.empty())
      return "psql not found on PATH (Debian package postgresql-client); "
             "scripts/db/with-databases.sh installs it";
    const char* host = std::getenv("PGHOST");
    const char* port = std::getenv("PGPORT");
    if (!host || !*host || !port || !*port)
      return "PGHOST and PGPORT are not set, so there is no PostgreSQL server for the tests; "
             "run them through scripts/db/with-databases.sh";
    // Connects to the "postgres" database, as no test database exists yet. This tells a server
    // that does not answer from variables that are merely set.
    RunResult r = Psql("postgres", {"-c", "SELECT 1"});
    if (r.ExitCode != 0)
      return "the PostgreSQL server at " + std::string(host) + ":" + port +
             " does not answer: " + r.Err;
    return "";
  }

  std::string CreateDatabase(const e2e::TestProject&) override {
    static std::atomic<int> counter{0};
    std::random_device random;
    // Gives names such as kxr2_test_4711_0_52318. The counter separates databases of one process,
    // the process id those of test programs running side by side, and the random part makes a
    // clash with a leftover unlikely. Small letters, digits and underscores need no quotes in SQL.
    std::string name = "kxr2_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) +
                       "_" + std::to_string(random() % 100000);
    Check(Psql("postgres", {"-c", "CREATE DATABASE " + name}), "CREATE DATABASE");
    return name;
  }

  void DropDatabase(const std::string& db) override {
    // FORCE ends connections that are still open, which would otherwise block the drop. The result
    // is not checked, so a failed drop does not throw out of TearDown.
    Psql("postgres", {"-c", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)"});
  }

  Env Environment(const std::string& db) const override {
    // Notices such as "relation already exists, skipping" are not wanted on
    // the console.
    return {{"PGDATABASE", db}, {"PGOPTIONS", "-c client_min_messages=warning"}};
  }

  std::string CommandLine(const std::string&) const override {
    // The database is named through %PGDATABASE%, which Environment sets, so the parameter is not
    // needed. ON_ERROR_STOP makes psql stop at the first SQL error with a failing exit code; by
    // default it would go on with the script.
    return "psql -X -q -v ON_ERROR_STOP=1 -h %PGHOST% -p %PGPORT% -U %PGUSER% -d %PGDATABASE% "
           "-f \"#FILE_NAME#\"";
  }

  const Leftovers& LeftoverSources() const override {
    // A fresh client would roll left_open back on leaving, and would not see the search path,
    // under which after_setting has no schema to go to. In the last text before_lost is created
    // before the server process ends itself, and after_lost must not appear.
    static const Leftovers sources{
        "BEGIN;\nCREATE TABLE left_open (x integer);\n",
        "SET search_path = nowhere;\n",
        "CREATE TABLE after_setting (x integer);\n",
        "CREATE TABLE before_lost (x integer);\n"
        "SELECT pg_terminate_backend(pg_backend_pid());\n"
        "CREATE TABLE after_lost (x integer);\n"};
    return sources;
  }

  std::string SessionElement(const std::string&) const override {
    return "<session dialect=\"psql\"><commandLine>psql -X -q -h %PGHOST% -p %PGPORT% -U %PGUSER% "
           "-d %PGDATABASE%</commandLine></session>";
  }

  const Sources& ProjectSources() const override {
    // Filled by position, and all members have the same type, so the order must follow
    // Backend::Sources; the compiler would not notice two texts swapped.
    static const Sources sources{kIncludeFile,  kTables,     kRoutines,       kSeed,
                                 kViewOriginal, kViewEdited, kViewBroken,     kRoutinesBroken,
                                 kAuditMacro};
    return sources;
  }

  std::string Summary(const std::string& db) override {
    std::string summary = Trimmed(Check(Psql(db, {"-c", kCatalogue}), "catalogue query").Out);
    // The table is queried just when the catalogue lists it, so an empty database gives "" and not
    // an error. The added line end lets the name match on the last line too, and keeps
    // "table:customer_x" from matching.
    if ((summary + "\n").find("table:customer\n") != std::string::npos) {
      std::string rows =
          Trimmed(Check(Psql(db, {"-c", "SELECT 'customer:' || name FROM customer ORDER BY name"}),
                        "customer query")
                      .Out);
      if (!rows.empty())
        summary += "\n" + rows;
    }
    return summary;
  }

  std::string PlaceOrderForAda(const std::string& db) override {
    // One psql call runs both statements, and the view is read after the order has been placed.
    RunResult r = Check(
        Psql(db, {"-c", "SELECT place_order((SELECT id FROM customer WHERE name = 'Ada'), 12.50)",
                  "-c", "SELECT name || '=' || total FROM customer_totals WHERE name = 'Ada'"}),
        "place_order");
    std::string out = Trimmed(r.Out);
    // The output is the new order's id and then the row, for example "1" and "Ada=12.50"; the last
    // line is kept. With a single line find_last_of gives npos, and npos + 1 is 0, so the whole
    // text is returned.
    return out.substr(out.find_last_of('\n') + 1);
  }

  RunResult RunScript(const std::string& db, const fs::path& script) override {
    // The exit code goes back unchecked, for the test to judge.
    return Psql(db, {"-f", script.string()});
  }

private:
  RunResult Psql(const std::string& db, const std::vector<std::string>& args) const {
    // -X keeps a user's psqlrc out, and -At prints bare rows without headings or padding, which
    // Summary and PlaceOrderForAda need to read them. Host, port and user are not given here: psql
    // takes them from the environment.
    std::vector<std::string> all = {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", db};
    all.insert(all.end(), args.begin(), args.end());
    return e2e::RunProgram(psql_, all, fs::temp_directory_path(),
                           {{"PGOPTIONS", "-c client_min_messages=warning"}});
  }

  // Returns the very object it was given. A result passed in as a temporary lives just to the end
  // of the full expression, so callers copy it or take Out from it at once.
  static const RunResult& Check(const RunResult& r, const std::string& what) {
    if (r.ExitCode != 0)
      throw std::runtime_error("psql (" + what + ") failed with exit code " +
                               std::to_string(r.ExitCode) + ": " + r.Err);
    return r;
  }

  std::string psql_;
};

// Runs the scenarios once for each client. The names become part of the test names, where
// GoogleTest allows just letters, digits and underscores. The last true sets Session, which adds
// the session element to the project.
INSTANTIATE_TEST_SUITE_P(Postgres, DbEndToEnd,
                         ::testing::Values(
                             Client{"psql", [] { return std::make_unique<PostgresBackend>(); }},
                             Client{"psql_session",
                                    [] { return std::make_unique<PostgresBackend>(); }, true}),
                         ClientName);

} // namespace
} // namespace dbtest

// End-to-end runs of kxr2 against real SQL clients. The scenarios (first
// compile, no-change run, edited source, SQL error, project script) are the
// same for every client; each client supplies a Backend: its project sources,
// how to create a database and how to look into one.
#pragma once

#include "E2ESupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dbtest {

using Env = std::map<std::string, std::string>;

// The three versions of the view source that the scenarios use.
enum class ViewVersion {
  Original, // name and total per customer
  Edited,   // adds the column order_count
  Broken,   // selects a column that does not exist: the client fails
};

class Backend {
public:
  virtual ~Backend() = default;

  // Why the client or the database cannot be used here, or "" when it can.
  virtual std::string Unavailable() = 0;

  // Creates a fresh, empty database for one test; returns its name (or
  // path) as the other operations take it.
  virtual std::string CreateDatabase(const e2e::TestProject& project) = 0;
  virtual void DropDatabase(const std::string& db) = 0;

  // Environment for every process of a test: the tool's runs and the
  // checks. Kept small; the rest is inherited.
  virtual Env Environment(const std::string& db) const = 0;

  // The client's command-line template for a database.
  virtual std::string CommandLine(const std::string& db) const = 0;
  // The "<session>" element of one client for the whole run on a database.
  virtual std::string SessionElement(const std::string& db) const = 0;

  // The project's sources in the client's dialect: the include file
  // include/shop.m4 and tables.mql, views.mql, routines.mql and seed.mql,
  // compiled in that order (views.mql in three versions).
  struct Sources {
    const char* Include;
    const char* Tables;
    const char* Routines;
    const char* Seed;
    const char* ViewOriginal;
    const char* ViewEdited;
    const char* ViewBroken;
    // routines.mql with an error, marked by two commas, in the routine's
    // body: an argument of the include file's macro.
    const char* RoutinesBroken;
    // A macro for the include file whose body holds an error, marked by two
    // commas, on a line of its own: AUDIT_TABLE, with no arguments.
    const char* AuditMacro;
  };
  virtual const Sources& ProjectSources() const = 0;

  // The user objects of a database (tables and views with their columns,
  // routines) and the seeded rows, one item a line, sorted.
  virtual std::string Summary(const std::string& db) = 0;

  // Places an order of 12.50 for the customer Ada through the stored
  // routine and returns the view's row for Ada as "Ada=<total>".
  virtual std::string PlaceOrderForAda(const std::string& db) = 0;

  // Sources that leave something in the connection a fresh client would
  // not find: a transaction left open, a setting (a terminator, a search
  // path), then a source that would fail if either reached it. Lost: a
  // source that ends the connection from inside it (the server gone in the
  // middle of a file), or nullptr where the client cannot do that.
  struct Leftovers {
    const char* OpenTransaction;
    const char* Setting;
    const char* After;
    const char* Lost;
  };
  virtual const Leftovers& LeftoverSources() const = 0;

  // Runs an SQL script file with the client against a database.
  virtual e2e::RunResult RunScript(const std::string& db, const std::filesystem::path& script) = 0;
};

// A client as a test parameter: its name (also the test names' suffix) and
// how to make its backend.
struct Client {
  std::string Name;
  std::function<std::unique_ptr<Backend>()> Make;
  // The project declares a session: one client for the run.
  bool Session = false;
};
inline void PrintTo(const Client& client, std::ostream* os) {
  *os << client.Name;
}
inline std::string ClientName(const ::testing::TestParamInfo<Client>& info) {
  return info.param.Name;
}

// Finds a program on PATH; "" when it is not there.
std::string FindProgram(const std::string& name);

// True when CI=true: a missing client or server then fails the test.
bool InCi();

// Output lines of a run after the banner, and the outcome line of each
// "Source file:" entry as pairs (file name without directory, outcome).
std::vector<std::pair<std::string, std::string>> Outcomes(const e2e::RunResult& result);

class DbEndToEnd : public ::testing::TestWithParam<Client> {
protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the project (files and project file) for database db.
  void WriteProject(const std::string& db);
  // Writes one version of views.mql.
  void WriteView(ViewVersion version);
  // Runs the tool on the project with the backend's environment for db.
  e2e::RunResult RunTool(const std::string& db, std::vector<std::string> args = {},
                         const Env& extra = {});
  // As RunTool, but with a PATH on which only m4 is found: any attempt to
  // start the SQL client fails the run.
  e2e::RunResult RunToolWithoutClient(const std::string& db, std::vector<std::string> args = {});

  std::string NewDatabase();

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<e2e::TestProject> project_;
  std::vector<std::string> databases_;
};

} // namespace dbtest

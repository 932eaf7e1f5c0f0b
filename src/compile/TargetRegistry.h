// A target's registry for one run, spoken through the target's client
// session: opened at the start (the table made when missing, its columns
// checked, the run's lock taken, the project's rows read), a receipt
// written right after each file the database received, the lock given back
// at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compile/CompileDecision.h"
#include "compile/Registry.h"
#include "config/RegistrySettings.h"
#include "process/ChildRunner.h"

// The way to the target's database: the run's client session.
class TRegistryChannel {
public:
  virtual ~TRegistryChannel() = default;
  // Sends statements; returns what the client printed on standard output
  // before they were done, showing none of it.
  virtual std::string Query(const std::string& statements) = 0;
  // Has the client read one translated file with before sent just ahead of
  // it and after right behind it, in one go: nothing the session sends of
  // its own comes between them, so that a transaction opened by before
  // holds the file and what after writes. Raises as a compile does when the
  // file fails.
  virtual void CompileFileBetween(const std::string& translatedPath, const std::string& before,
                                  const std::string& after,
                                  std::optional<TChildRecord>* clientRecord) = 0;
};

// Who writes the receipts: the user, the host, this process and kxr2's
// version; RunId tells this run apart from every other run of the process.
struct TRegistryWriter {
  std::string User;
  std::string Host;
  std::uint64_t ProcessId = 0;
  std::string RunId;
  std::string Version;
};

class TTargetRegistry {
public:
  // label: the target's name as messages show it. wait: called between two
  // tries of a lock another run holds (a pause; it may raise to end the
  // wait, as an interruption does). running: whether a process of this
  // host runs, to tell a lock row left by a killed run.
  TTargetRegistry(TRegistryChannel& channel, TRegistryDialect dialect, TRegistrySettings settings,
                  std::string label, TRegistryWriter writer, std::function<void()> wait,
                  std::function<bool(std::uint64_t)> running);
  // Gives the lock back when the run did not; failures are not raised.
  ~TTargetRegistry();
  TTargetRegistry(const TTargetRegistry&) = delete;
  TTargetRegistry& operator=(const TTargetRegistry&) = delete;

  // Makes the table when missing; refuses a table with other columns and
  // rows it cannot read or that a newer kxr2 wrote; takes the run's lock,
  // waiting (with one line saying who holds it) while another run does;
  // then reads the project's rows. Without makeTable (a dry run) a missing
  // table is left missing and holds no row.
  void Open(bool makeTable = true);
  const std::vector<TRegistryRow>& Rows() const { return rows_; }
  // The row of a source (its registry name), or nullptr.
  const TRegistryRow* RowOf(const std::string& source) const;
  // What the database holds of a source whose translation has digest and
  // size now, for the compile rule (FinishAgainstRegistry).
  TRegistryHolds Holds(const std::string& source, const std::string& digest,
                       std::uint64_t size) const;

  // The registry's name of a source, relative to the project directory
  // with "/" between names; refused when the database cannot take it.
  void CheckSourceName(const std::string& source) const;

  // The file and its receipt: begin, the file, the receipt, commit, where
  // the dialect's DDL is transactional and the source allows it
  // (inTransaction); otherwise the receipt right after the file.
  void CompileWithReceipt(const std::string& translatedPath, const std::string& source,
                          const std::string& digest, std::uint64_t size, bool runOnce,
                          bool inTransaction, std::optional<TChildRecord>* clientRecord);
  // A receipt without the file ("/mark": the database holds it already).
  void Receipt(const std::string& source, const std::string& digest, std::uint64_t size,
               bool runOnce);
  // Gives the lock back.
  void Close();

  // The lock holder's text of writer: the user, host, process and run.
  static std::string HolderText(const TRegistryWriter& writer);

private:
  TRegistryChannel& channel_;
  TRegistryDialect dialect_;
  TRegistrySettings settings_;
  std::string label_;
  TRegistryWriter writer_;
  std::function<void()> wait_;
  std::function<bool(std::uint64_t)> running_;
  std::vector<TRegistryRow> rows_;
  bool locked_ = false;

  TRegistryRow RowFor(const std::string& source, const std::string& digest, std::uint64_t size,
                      bool runOnce) const;
  // Records row as the database's, after it was written.
  void Remember(const TRegistryRow& row);
  // Makes the table when missing (only with makeTable: false then when it
  // is missing); refuses one with other columns.
  bool MakeOrCheckTable(bool makeTable);
  // Takes the run's lock, waiting while another run holds it.
  void TakeLock();
  // Whether holder names a run of this host whose process is gone.
  bool LeftByEndedRun(const std::string& holder) const;
};

// UTC now, as the registry writes when a row was written.
std::string RegistryTimeNow();

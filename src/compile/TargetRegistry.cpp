#include "compile/TargetRegistry.h"

#include <chrono>
#include <cstdio>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "compile/RegistryOutput.h"
#include "util/Console.h"
#include "util/Format.h"

std::string RegistryTimeNow() {
  using namespace std::chrono;
  const auto now = time_point_cast<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

TTargetRegistry::TTargetRegistry(TRegistryChannel& channel, TRegistryDialect dialect,
                                 TRegistrySettings settings, std::string label,
                                 TRegistryWriter writer, std::function<void()> wait,
                                 std::function<bool(std::uint64_t)> running)
    : channel_(channel), dialect_(dialect), settings_(std::move(settings)),
      label_(std::move(label)), writer_(std::move(writer)), wait_(std::move(wait)),
      running_(std::move(running)) {
  // Who wrote a row only informs: a user or host name the database could
  // not take is written with "?" for what it cannot hold rather than
  // refusing every run of that user.
  for (std::string* text : {&writer_.User, &writer_.Host, &writer_.RunId, &writer_.Version})
    *text = RegistryInformativeText(*text, RegistryMaxShort / 2);
}

TTargetRegistry::~TTargetRegistry() {
  try {
    Close();
  } catch (...) {
    // A session that ended takes a PostgreSQL lock with it; a lock row is
    // told apart from a live run's by the next run.
  }
}

std::string TTargetRegistry::HolderText(const TRegistryWriter& writer) {
  return writer.User + "@" + writer.Host + " process " + std::to_string(writer.ProcessId) +
         " run " + writer.RunId;
}

bool TTargetRegistry::LeftByEndedRun(const std::string& holder) const {
  // "<user>@<host> process <id> run <run>": only a run of this host can be
  // seen to have ended; one of another host may still run.
  const std::string at = "@" + writer_.Host + " process ";
  const std::size_t host = holder.find(at);
  if (host == std::string::npos || holder.find('@') != host)
    return false;
  const std::size_t start = host + at.size();
  const std::size_t end = holder.find(" run ", start);
  if (end == std::string::npos || end == start)
    return false;
  std::uint64_t id = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (holder[i] < '0' || holder[i] > '9' || id > 0xFFFFFFFFull)
      return false;
    id = id * 10 + static_cast<std::uint64_t>(holder[i] - '0');
  }
  return !running_(id);
}

void TTargetRegistry::Open(bool makeTable) {
  // PostgreSQL's lock needs no table, so it is taken first: two first runs
  // into a database made anew then do not make the table at once. The
  // other dialects keep their lock in a table of its own, made with the
  // registry.
  if (dialect_ == TRegistryDialect::Psql)
    TakeLock();
  // A dry run makes nothing in the database: a registry it does not find
  // holds nothing yet.
  if (!MakeOrCheckTable(makeTable)) {
    rows_.clear();
    return;
  }
  if (dialect_ != TRegistryDialect::Psql)
    TakeLock();
  // The rows are read once the lock is held, so that no other run's
  // receipt can come after them.
  const std::string& table = settings_.Table;
  TRegistryRows rows = ReadRegistryRows(
      channel_.Query(RegistryRowsQuery(dialect_, table, settings_.Project)), settings_.Project);
  if (rows.Newer)
    throw EKXRException(Format(RegistryNewer, {table, label_, rows.Problem}));
  if (!rows.Problem.empty())
    throw EKXRException(Format(RegistryUnreadable, {table, label_, rows.Problem}));
  rows_ = std::move(rows.Rows);
}

bool TTargetRegistry::MakeOrCheckTable(bool makeTable) {
  const std::string& table = settings_.Table;
  const std::optional<std::vector<std::string>> columns =
      ReadRegistryColumns(channel_.Query(RegistryColumnsQuery(dialect_, table)));
  if (!columns)
    throw EKXRException(
        Format(RegistryUnreadable, {table, label_, "its columns could not be read"}));
  // A database made anew gets an empty registry, and with it every source.
  if (columns->empty()) {
    if (!makeTable)
      return false;
    channel_.Query(RegistryCreateSql(dialect_, table));
  } else if (!IsRegistryColumnSet(*columns)) {
    std::string found;
    for (const std::string& column : *columns)
      found += (found.empty() ? "" : ", ") + column;
    throw EKXRException(Format(RegistryOtherColumns, {table, label_, found}));
  }
  return true;
}

void TTargetRegistry::TakeLock() {
  const std::string& table = settings_.Table;
  const std::string holder = HolderText(writer_);
  bool told = false;
  for (;;) {
    const std::optional<TLockHolder> lock = ReadLockHolder(channel_.Query(
        RegistryTryLockSql(dialect_, table, settings_.Project, holder, RegistryTimeNow())));
    if (!lock)
      throw EKXRException(Format(RegistryUnreadable, {table, label_, "its lock could not be read"}));
    if (lock->Holder == holder) {
      locked_ = true;
      return;
    }
    // A lock row whose run ended on this host (killed, its machine off)
    // would hold every later run for ever.
    if (dialect_ != TRegistryDialect::Psql && LeftByEndedRun(lock->Holder)) {
      channel_.Query(RegistryTakeOverLockSql(dialect_, table, settings_.Project, lock->Holder,
                                             holder, RegistryTimeNow()));
      continue;
    }
    if (!told) {
      WriteOutLine(Format(RegistryLockWait, {label_, lock->Holder,
                                             lock->Since.empty() ? "now" : lock->Since}));
      told = true;
    }
    wait_();
  }
}

const TRegistryRow* TTargetRegistry::RowOf(const std::string& source) const {
  for (const TRegistryRow& row : rows_)
    if (row.Source == source)
      return &row;
  return nullptr;
}

TRegistryHolds TTargetRegistry::Holds(const std::string& source, const std::string& digest,
                                      std::uint64_t size) const {
  const TRegistryRow* row = RowOf(source);
  if (!row)
    return TRegistryHolds::Missing;
  return row->Digest == digest && row->Size == size ? TRegistryHolds::Same
                                                     : TRegistryHolds::Other;
}

void TTargetRegistry::CheckSourceName(const std::string& source) const {
  const std::string problem = RegistryTextProblem(source, RegistryMaxSource);
  if (!problem.empty())
    throw EKXRException(Format(RegistrySourceUnusable, {source, label_, problem}));
}

TRegistryRow TTargetRegistry::RowFor(const std::string& source, const std::string& digest,
                                     std::uint64_t size, bool runOnce) const {
  return TRegistryRow{.FormatVersion = RegistryFormatVersion,
                      .Project = settings_.Project,
                      .Source = source,
                      .Digest = digest,
                      .Size = size,
                      .RunOnce = runOnce,
                      .ReceivedAt = RegistryTimeNow(),
                      .ReceivedBy = writer_.User,
                      .ReceivedOn = writer_.Host,
                      .Kxr2Version = writer_.Version};
}

void TTargetRegistry::Remember(const TRegistryRow& row) {
  for (TRegistryRow& known : rows_)
    if (known.Source == row.Source) {
      known = row;
      return;
    }
  rows_.push_back(row);
}


void TTargetRegistry::CompileWithReceipt(const std::string& translatedPath,
                                         const std::string& source, const std::string& digest,
                                         std::uint64_t size, bool runOnce, bool inTransaction,
                                         std::optional<TChildRecord>* clientRecord) {
  CheckSourceName(source);
  const TRegistryRow row = RowFor(source, digest, size, runOnce);
  const std::string receipt = RegistryReceiptSql(dialect_, settings_.Table, row);
  // Where the engine's DDL is transactional, the file and its receipt land
  // together or not at all: a run killed between them leaves neither, and
  // the next run sends the file again. A file that cannot run inside a
  // transaction gets its receipt right after it: killed between the two,
  // the file is sent again.
  if (TransactionalDdl(dialect_) && inTransaction)
    channel_.CompileFileBetween(translatedPath, BeginSql(dialect_), receipt + CommitSql(dialect_),
                                clientRecord);
  else
    // Firebird's isql has its own transaction open all along: the commit
    // ends it with the receipt (and what the file did since its last DDL).
    channel_.CompileFileBetween(translatedPath, "",
                                receipt + (dialect_ == TRegistryDialect::Isql ? CommitSql(dialect_)
                                                                              : std::string()),
                                clientRecord);
  Remember(row);
}

void TTargetRegistry::Receipt(const std::string& source, const std::string& digest,
                              std::uint64_t size, bool runOnce) {
  CheckSourceName(source);
  const TRegistryRow row = RowFor(source, digest, size, runOnce);
  std::string sql = RegistryReceiptSql(dialect_, settings_.Table, row);
  if (dialect_ == TRegistryDialect::Isql)
    sql += CommitSql(dialect_);
  channel_.Query(sql);
  Remember(row);
}

void TTargetRegistry::Close() {
  if (!locked_)
    return;
  locked_ = false;
  channel_.Query(
      RegistryReleaseSql(dialect_, settings_.Table, settings_.Project, HolderText(writer_)));
}

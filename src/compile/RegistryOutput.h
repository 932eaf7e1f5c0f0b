// What the database prints back for the registry's queries (Registry.h),
// read without trusting the client's print settings: an answer line is a
// tag word (KXR2C, KXR2R, KXR2L) and fields, each the hex form of "x" and
// a text; rows end with KXR2Z; every answer ends with "KXR2E <count>".
// Words are whatever lies between bytes other than ASCII letters and
// digits, so that a client's frame around a value (a box, quotes, padding,
// Firebird's column names KXR2F in list form) is passed over, while a text
// itself, being hex, can hold nothing that reads as a tag. An answer whose
// lines are cut short, whose count does not match or that holds a malformed
// field is no answer: the caller refuses the run rather than take a missing
// row for a source the database never received.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/Registry.h"

// The decoded fields of every line tagged tag, in order, each line with
// exactly fields fields (and its closing KXR2Z when closed); none when the
// answer is malformed or its end line is missing or counts otherwise.
std::optional<std::vector<std::vector<std::string>>>
ReadRegistryAnswer(std::string_view output, std::string_view tag, std::size_t fields, bool closed);

// The column names of the registry table (lower case); empty when the
// table does not exist.
std::optional<std::vector<std::string>> ReadRegistryColumns(std::string_view output);

// Whether columns are exactly the registry's own, in any order.
bool IsRegistryColumnSet(const std::vector<std::string>& columns);

struct TRegistryRows {
  std::vector<TRegistryRow> Rows;
  // Why the rows cannot be used; empty when they can.
  std::string Problem;
  // A row of a format newer than this kxr2 knows was among them.
  bool Newer = false;
};
// The rows of project, from the answer to RegistryRowsQuery.
TRegistryRows ReadRegistryRows(std::string_view output, const std::string& project);

// The holder of the run's lock, from the answer to RegistryTryLockSql;
// none when the answer is malformed.
struct TLockHolder {
  std::string Holder;
  std::string Since; // empty where the database does not tell
};
std::optional<TLockHolder> ReadLockHolder(std::string_view output);

// Hex form of text, as the database writes a field (after its "x").
std::string RegistryFieldHex(std::string_view text);

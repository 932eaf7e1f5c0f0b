// "<registry project=... table=... outOfOrder=...>" beside a target's
// client command: the target keeps a record of what its database received
// in the database itself (compile/Registry.h). Read with the project file;
// the checks of its values live here, so that a project file with a value
// the database could not take is refused while it is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr const char* DefaultRegistryTable = "kxr2_received";

struct TRegistrySettings {
  // The project's name in the registry: clones at any path share it.
  std::string Project;
  std::string Table = DefaultRegistryTable;
  // A new run-once source may be listed before one the database received.
  bool AllowOutOfOrder = false;
};

// Why a text cannot be written into the registry: empty when it can.
// Refused: a NUL or another control character (a line break would end a
// client's command line half way), bytes that are not UTF-8 (PostgreSQL and
// Firebird would refuse the literal only after the file before it ran), and
// more bytes than the column holds.
std::string RegistryTextProblem(std::string_view text, std::size_t maxBytes);
// text made fit for the registry where it only informs (the user and host
// names of a receipt): each byte that is a control character or not part of
// valid UTF-8 becomes "?", and the text is cut to maxBytes at a character's
// start. A Windows user name in the ANSI code page still names its user.
std::string RegistryInformativeText(std::string_view text, std::size_t maxBytes);
// The longest project name, source name and other text the table holds.
inline constexpr std::size_t RegistryMaxProject = 200;
inline constexpr std::size_t RegistryMaxSource = 2000;
inline constexpr std::size_t RegistryMaxShort = 200;

// Whether name can be the registry's table: lower-case letters, digits and
// "_", starting with a letter or "_", short enough that the lock table's
// name ("<name>_lock") stays within Firebird's 31 characters. Such a name
// needs no quoting and folds alike in every dialect.
bool IsRegistryTableName(std::string_view name);

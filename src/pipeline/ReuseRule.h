// The rule that decides whether a translation on disk can be kept, as pure
// functions of what a record says and what the file checks find now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/FileFacts.h"

// Why a translation was reused, or why not; one value per entry, for the
// run report.
enum class TReuse {
  Reused,             // nothing m4 read has changed: m4 was not started
  Off,                // no records in this run (/nocache, /build, /trace)
  NotUnderstood,      // an m4 program, version or option whose effects are not known
  NotGnuM4,           // the program is not GNU m4 itself (a script that starts it, say)
  NoRecord,           // no record of this command (a first run, a failed one)
  ContextChanged,     // the m4 program, the environment or the directory changed
  InputChanged,       // a file m4 read or looked for has changed
  TranslationChanged, // the translated file is not what m4 wrote
  RunsCommands,       // the source runs commands or reaches builtins by name
  FilesUnusable,      // M4Trace.log or M4Error.log could not be opened as m4 would
};

// A human-readable word for each value.
const char* ReuseText(TReuse reuse);

// One file m4 read (Facts.Kind Regular: with the digest of its content) or
// one name m4 looked at and passed over (Missing, Directory).
struct TDependency {
  std::string Path;
  TFileFacts Facts;
  TContentHash Hash;
  // Changed so shortly before the recording run that a later change could
  // keep every fact the system tells: only the content vouches for it.
  bool Racy = false;

  bool operator==(const TDependency&) const = default;
};

enum class TDependencyCheck { Unchanged, CompareContent, Changed };

// Compares a recorded dependency with the file's facts now. A name that was
// missing or a directory must still be so. A file must still be a regular
// file of the same size; when every other fact (times, volume, file
// number) is the same and it was not racy it is unchanged, otherwise its
// content decides.
TDependencyCheck CheckDependency(const TDependency& recorded, const TFileFacts& now);

// A file's content as a record knows it: its digest and size.
struct TKnownContent {
  TContentHash Hash;
  std::uint64_t Size = 0;

  bool operator==(const TKnownContent&) const = default;
};

// What a file's facts now tell of its content, against a record of a
// regular file: the recorded content when they vouch for it, that is when
// CheckDependency finds the file unchanged (the very file recorded, its size
// and both times as recorded, and recorded once its times had aged past the
// racy window); none when only reading the file can tell. A change of the
// same size within the file clock's tick keeps every fact, which is why a
// racy record never vouches.
std::optional<TKnownContent> ContentVouchedByFacts(const TDependency& recorded,
                                                   const TFileFacts& now);

// The translated file against its record: it must be the very file m4
// wrote (a file put in its place, a link to another, is not), a regular
// file of the recorded size; then its facts vouch for it as a dependency's
// do, or its content decides.
TDependencyCheck CheckTranslatedFile(const TDependency& recorded, const TFileFacts& now);

// Whether two files hold the same bytes, as far as what their facts vouch
// for tells: Unknown when either is not vouched for (the files must be
// compared), otherwise by their sizes and digests.
enum class TSameContent { Same, Different, Unknown };
TSameContent SameKnownContent(const std::optional<TKnownContent>& a,
                              const std::optional<TKnownContent>& b);

// Whether a file changed too late to be recorded (at or after the start of
// its recording, t0) or so shortly before that it counts as racy (within
// RacyWindowNs before t0).
inline constexpr std::int64_t RacyWindowNs = 2'000'000'000;
bool ChangedDuringRun(const TFileFacts& facts, std::int64_t t0);
bool ChangedShortlyBefore(const TFileFacts& facts, std::int64_t t0);

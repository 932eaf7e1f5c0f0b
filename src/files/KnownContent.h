// What a record knows of a file: its facts and the digest of its content,
// and the rule that says when the facts a file shows now still vouch for
// that content. The translation records and the compile state's ".bak" both
// trust a file through this rule, so it is written once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/Disk.h"
#include "util/FileFacts.h"

// One file as recorded (Facts.Kind Regular: with the digest of its content),
// or a name that was looked at and found missing or a directory.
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

// The content of a file as reading it now tells: its digest and the number
// of bytes read; none when it cannot be read or is not a regular file.
std::optional<TKnownContent> ReadKnownContent(const std::string& path, TDisk& disk = RealDisk());
// As ReadKnownContent, where a file that cannot be read has a content that
// matches nothing recorded (a digest and size of 0).
TKnownContent ContentOfFileNow(const std::string& path, TDisk& disk = RealDisk());
// The digest of a file whose reading gives exactly size bytes (the size its
// facts told): none when it cannot be read or reads otherwise (a file whose
// size does not tell its bytes, as in /proc, or one that changed between).
std::optional<TContentHash> DigestOfFileOfSize(const std::string& path, std::uint64_t size,
                                               TDisk& disk = RealDisk());

// What a record's facts of a regular file tell about the file now.
enum class TFactsVouch {
  Vouched,     // the very file recorded, its facts as recorded and aged
  ReadContent, // the very file recorded, but only its content can tell
  NotTheFile,  // another file (a copy, one put in its place) or another size
};
// For a record that must name the very file it recorded, whatever the
// file holds: the same file (volume and number) of the same size, and then
// its facts or its content. A file with another identity vouches for
// nothing, even with the recorded bytes.
TFactsVouch VouchOfTheVeryFile(const TDependency& recorded, const TFileFacts& now);

// After a file's content was just found to be what recorded holds (its facts
// then were before): when its facts have not moved since (looked at anew on
// disk)
// and have aged past the racy window before clockNow, they vouch for the
// same bytes from now on: recorded takes them, no longer racy, and true is
// returned, so that the caller writes the record again. clockNow 0 (the
// file clock unknown) refreshes nothing.
bool RefreshAgedFacts(TDependency& recorded, const std::string& path, const TFileFacts& before,
                      std::int64_t clockNow, TDisk& disk = RealDisk());

// Whether two files hold the same bytes, as far as what their facts vouch
// for tells: Unknown when either is not vouched for (the files must be
// compared), otherwise by their sizes and digests.
enum class TSameContent { Same, Different, Unknown };
TSameContent SameKnownContent(const std::optional<TKnownContent>& a,
                              const std::optional<TKnownContent>& b);

// Whether a file changed too late to be recorded (at or after the start of
// its recording, t0) or so shortly before that it counts as racy (within
// RacyWindowNs before t0). Each of its times is taken at the step of the
// clock that wrote it: a time of whole seconds stands for any moment of its
// second (of two, when it is even), so that a change a coarse clock shows
// before t0 still counts when it may have come at or after it.
inline constexpr std::int64_t RacyWindowNs = 2'000'000'000;
bool ChangedDuringRun(const TFileFacts& facts, std::int64_t t0);
bool ChangedShortlyBefore(const TFileFacts& facts, std::int64_t t0);

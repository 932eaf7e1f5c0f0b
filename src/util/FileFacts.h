// What the system tells about a file without reading it, for noticing that a
// file changed since it was last looked at, and the content digest of a
// file. Nothing here raises: a name that cannot be looked at is told as
// such. Platform calls live in file_facts_<platform>.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class TFileKind {
  Missing,   // nothing of that name (or a directory part is missing)
  Regular,   // a regular file (a link followed)
  Directory, // a directory (a link followed)
  Other,     // a FIFO, socket or device
  Unknown,   // the system would not tell (no permission, an I/O error, no name)
};

// The facts of one file, a link followed. Times are in nanoseconds of the
// system's file clock. ChangedNs is the time of the last change to the file
// or its metadata (st_ctime on POSIX, ChangeTime of FILE_BASIC_INFO on
// Windows, where the C runtime's st_ctime is the creation time); Volume and
// Index name the file itself (st_dev/st_ino; the volume serial number and
// file index), so that a file replaced by a copy differs.
struct TFileFacts {
  TFileKind Kind = TFileKind::Missing;
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;

  bool operator==(const TFileFacts&) const = default;
};
TFileFacts FileFactsOf(const std::string& name);

// One look at a file: its facts and the answers of the file queries
// (FileQueries.h) about it, all from the same moment and from as few system
// calls as the platform allows (one stat on POSIX). Each answer is exactly
// the one its query would give for the file as it stood then, so that the
// steps of one entry can look at each of its files once.
struct TFileLook {
  TFileFacts Facts;        // FileFactsOf
  bool Exists = false;     // FileExists
  bool Special = false;    // IsSpecialFile
  bool NonRegular = false; // IsNonRegularFile
  bool ReadOnly = false;   // IsReadOnlyFile
  // The file's volume and number, when the system told them: what
  // SameExistingFile compares.
  bool HasIdentity = false;
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
};
TFileLook LookAtFile(const std::string& name);
// SameExistingFile of two files as they were looked at.
bool SameLookedAtFile(const TFileLook& a, const TFileLook& b);

// A 128-bit digest of a file's bytes (XXH3-128).
struct TContentHash {
  std::uint64_t High = 0;
  std::uint64_t Low = 0;

  bool operator==(const TContentHash&) const = default;
};
// The digest of a regular file's content and the number of bytes read;
// false when the file cannot be opened or read, or is not a regular file.
bool HashFileContent(const std::string& name, TContentHash& hash, std::uint64_t& bytesRead);
TContentHash HashText(std::string_view text);
// A digest as 32 lower-case hex digits, the high half first: how the tool's
// own files write one; and the reading of exactly that form.
std::string ContentHashHex(const TContentHash& hash);
bool ReadContentHashHex(std::string_view digits, TContentHash& hash);

// The file clock now, as a file made at this moment gets it: the stamp file
// is created, its times read and the file deleted. 0 when that fails.
std::int64_t FileClockNow(const std::string& stampFile);

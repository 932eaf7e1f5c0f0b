// The compile state, kept in one file beside the project file
// ("<project file>.state"): what each target (a database, named by a key)
// received of each source, and the identity of the ".bak" companion kxr2
// made while compiling the source into it.
//
// Unlike the translation records, which only save work, this is state that
// decides whether a source is compiled: losing or damaging it must never
// make a run skip a compile. The file is therefore a journal of events, each
// line carrying its own checksum and each written and synced to the disk
// before the call returns, so that a run killed right after still finds it.
// A missing file, a damaged one and one of another version all give an
// empty state, which compiles everything.
//
// Format: the line "kxr2-state 2 <at>", then one line per event,
// "<checksum> <event>" where the checksum is 32 lower-case hex digits of the
// XXH3-128 digest of the event's text, and the event is one of
//   drop <key> <source>
//   sending <key> <source>
//   received <key> <source> <translation digest> <size>
//   bak <key> <source> <path> <kind> <size> <modified> <changed> <volume>
//       <index> <digest> <racy>
// with fields apart by one blank, digests as 32 hex digits, numbers in
// decimal, and names with every byte up to the blank, from 0x7f up and "%"
// written as "%XX" (upper-case hex), so that any name round-trips.
// "<at>" (16 lower-case hex digits, rewritten in place by every append) is
// where the last append starts: every line before it is whole, so a file
// cut short anywhere before the last append is damage, while the last
// append itself may be cut short by a crash and is then left out. A file
// of version 1 (the header "kxr2-state 1", without "<at>") is read as it
// always was and written anew as version 2 by the first event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/KnownContent.h"
#include "util/Disk.h"
#include "util/FileFacts.h"

// The key of a target: the SHA-256 of the client command (already
// expanded), a line break and the project directory's full path. The
// command may hold a password, so only this digest is ever stored.
std::string TargetKeyOf(const std::string& clientCommand, const std::string& projectDir);

class TCompileState {
public:
  // Loads the file. A missing file gives an empty state; one that cannot be
  // read, is not ours, is of another version or has a damaged line gives an
  // empty state that is Damaged(). A cut short last append is left out and
  // is no damage; a file cut short before it is damaged. Never raises. The
  // file is read and written on disk.
  explicit TCompileState(const std::string& file, TDisk& disk = RealDisk());

  // Whether the file as loaded was damaged.
  bool Damaged() const { return damaged_; }
  // The file's full path, and the disk it is on.
  const std::string& File() const { return file_; }
  TDisk& Disk() const { return disk_; }

  std::optional<TKnownContent> Received(const std::string& targetKey,
                                        const std::string& source) const;
  // A run-once source handed to the target's client by a run that recorded
  // neither its receipt nor its failure (a crash, a receipt that could not
  // be written): whether the target holds it is unknown.
  bool Unresolved(const std::string& targetKey, const std::string& source) const;
  // Whether the state holds anything of the target; and the sources it
  // holds of it, in the order of their names.
  bool HasTarget(const std::string& targetKey) const;
  std::vector<std::string> SourcesOf(const std::string& targetKey) const;
  // Whether any target but the one of exceptKey holds anything of the
  // source.
  bool AnyTargetHolds(std::string_view source, std::string_view exceptKey) const;
  // The ".bak" kxr2 made for the source while compiling it into the target.
  std::optional<TDependency> Bak(const std::string& targetKey, const std::string& source) const;

  // The events, each on the disk when the call returns; each raises
  // EKXRException naming the file when it cannot be written. The first of a
  // run writes the whole file anew when it is missing, damaged or ends in a
  // cut-short line.
  //
  // Before the client starts: from now on the target holds an unknown state
  // of the source (the ".bak" identity is forgotten as well).
  void Drop(const std::string& targetKey, const std::string& source);
  // As Drop, for a run-once source: until Receive or Drop follows, the
  // source stays Unresolved, so that a run that could not record the end of
  // its client never lets it run again unseen.
  void Sending(const std::string& targetKey, const std::string& source);
  // After the client ended with exit code 0.
  void Receive(const std::string& targetKey, const std::string& source,
               const TKnownContent& received);
  void MadeBak(const std::string& targetKey, const std::string& source, const TDependency& bak);
  // What Receive records, for several sources.
  void ReceiveEach(const std::string& targetKey, const std::vector<std::string>& sources,
                   const TKnownContent& received);

  // A target the state knew by another key: when it holds nothing under
  // key and something under earlierKey, that becomes key's, and the next
  // event writes the file whole, so that the earlier key is gone from the
  // disk before anything new is recorded under key. Writes nothing itself.
  void AdoptTarget(const std::string& earlierKey, const std::string& key);
  // Takes in what an earlier state file holds and this state does not (by
  // target and source); the next event writes the file whole. Writes
  // nothing itself.
  void TakeIn(const TCompileState& earlier);

  // At the end of a run: when the file holds many more lines than the live
  // entries need, writes it anew with only those. Never raises; a failure
  // leaves the file as it was.
  void Compact();

  // The reading of a state file's text, as the constructor does with the
  // file's content; and the text of the live entries alone, as written anew.
  void Parse(const std::string& text);
  std::string Serialise() const;

private:
  struct TEntry {
    std::optional<TKnownContent> Received;
    std::optional<TDependency> Bak;
    bool Unresolved = false;
  };
  // Sources are looked up by any text without copying it into a string.
  struct TNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  using TEntries = std::unordered_map<std::string, TEntry, TNameHash, std::equal_to<>>;
  // One target's entries by source. A run compiles into one target, so
  // nearly every line of a journal names the same key: it is held once.
  struct TTarget {
    std::string Key;
    TEntries Entries;
  };
  using TTargets = std::vector<TTarget>;

  static TTarget* FindTarget(TTargets& targets, std::string_view key);
  static TEntries::value_type& EntryOf(TTargets& targets, std::string_view key,
                                       std::string_view source);
  const TEntry* FindEntry(std::string_view key, std::string_view source) const;
  void ParseText(std::string_view text);
  // Reads the event lines of text into targets; false on damage. The last
  // line may lack its line break only when cutLast: it is left out, and
  // *cut tells so.
  static bool ReadLines(std::string_view text, TTargets& targets, std::size_t& lines, bool cutLast,
                        bool* cut);

  // Writes one event's line at the end of the file and syncs it.
  void Append(const std::string& event);
  // Writes the live entries under the temporary name, syncs, renames.
  void WriteWhole();
  std::size_t LiveLines() const;

  std::string file_;
  TDisk& disk_;
  TTargets targets_;
  bool damaged_ = false;
  // The file is not exactly the header and whole lines that give targets_
  // (missing, damaged, a cut-short line at its end, an append that failed):
  // the next event writes it whole first.
  bool rewriteFirst_ = true;
  // The event lines the file holds.
  std::size_t lines_ = 0;
};

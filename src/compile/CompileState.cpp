#include "compile/CompileState.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string_view>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "files/RunFiles.h"
#include "util/AtomicFile.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/Sha256.h"
#include "util/Text.h"

namespace {

// The first line names the format and its version; a file of another
// version is not read. Version 2 holds, after the blank, where the last
// append starts (kAtDigits hex digits).
const std::string kHeaderV1 = "kxr2-state 1\n";
constexpr std::string_view kHeaderStart = "kxr2-state 2 ";
constexpr std::size_t kAtDigits = 16;
constexpr std::size_t kHeaderSize = kHeaderStart.size() + kAtDigits + 1;
// A line's checksum: 32 hex digits and a blank.
constexpr std::size_t kChecksumSize = 32;

// Below this many lines a journal is never compacted: rewriting a small
// file saves nothing.
constexpr std::size_t kCompactMinimum = 64;

const char kUpperHexDigits[] = "0123456789ABCDEF";

int UpperHexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A byte that stands for itself in a name; any other is "%XX", so a name
// holds no blank (the field separator), no line break and no "%" of its own.
bool StandsForItself(unsigned char c) {
  return c > 0x20 && c < 0x7f && c != '%';
}

std::string Escaped(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (StandsForItself(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 0xf];
    }
  }
  return out;
}

// Only the form Escaped writes is read, so every name has one spelling.
bool Unescape(std::string_view field, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < field.size();) {
    // A run of bytes that stand for themselves goes in at once.
    std::size_t plain = i;
    while (plain < field.size() && StandsForItself(static_cast<unsigned char>(field[plain])))
      ++plain;
    name.append(field.data() + i, plain - i);
    i = plain;
    if (i == field.size())
      break;
    if (field[i] != '%' || i + 2 >= field.size())
      return false;
    const int high = UpperHexValue(field[i + 1]), low = UpperHexValue(field[i + 2]);
    if (high < 0 || low < 0)
      return false;
    const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
    if (StandsForItself(byte))
      return false;
    name += static_cast<char>(byte);
    i += 3;
  }
  return true;
}

// A name field as the name it stands for: a field without an escape is its
// own name and is used where it stands; one with an escape is decoded into
// scratch. Either way every byte is checked, so a field Escaped could not
// have written is refused.
bool ReadName(std::string_view field, std::string& scratch, std::string_view& name) {
  if (std::all_of(field.begin(), field.end(),
                  [](char c) { return StandsForItself(static_cast<unsigned char>(c)); })) {
    name = field;
    return true;
  }
  if (!Unescape(field, scratch))
    return false;
  name = scratch;
  return true;
}

// A number in decimal, the whole field, as std::to_string writes it: for a
// signed type an optional "-", then one digit or more (leading zeros
// allowed), of a value the type holds.
template <typename T> bool ReadNumber(std::string_view field, T& value) {
  const char* end = field.data() + field.size();
  const auto [ptr, error] = std::from_chars(field.data(), end, value);
  return error == std::errc{} && ptr == end;
}

// The blank-separated fields of an event, at most fields.size() of them;
// none when it has more.
template <std::size_t N>
std::size_t SplitFields(std::string_view event, std::array<std::string_view, N>& fields) {
  std::size_t count = 0;
  for (std::size_t at = 0;;) {
    if (count == N)
      return 0;
    const std::size_t blank = event.find(' ', at);
    fields[count++] = event.substr(at, blank == std::string_view::npos ? blank : blank - at);
    if (blank == std::string_view::npos)
      return count;
    at = blank + 1;
  }
}

std::string DropEvent(const std::string& key, const std::string& source) {
  return "drop " + Escaped(key) + " " + Escaped(source);
}

std::string SendingEvent(const std::string& key, const std::string& source) {
  return "sending " + Escaped(key) + " " + Escaped(source);
}

std::string ReceivedEvent(const std::string& key, const std::string& source,
                          const TKnownContent& received) {
  return "received " + Escaped(key) + " " + Escaped(source) + " " + ContentHashHex(received.Hash) +
         " " + std::to_string(received.Size);
}

std::string BakEvent(const std::string& key, const std::string& source, const TDependency& bak) {
  const TFileFacts& f = bak.Facts;
  return "bak " + Escaped(key) + " " + Escaped(source) + " " + Escaped(bak.Path) + " " +
         std::to_string(static_cast<int>(f.Kind)) + " " + std::to_string(f.Size) + " " +
         std::to_string(f.ModifiedNs) + " " + std::to_string(f.ChangedNs) + " " +
         std::to_string(f.Volume) + " " + std::to_string(f.Index) + " " + ContentHashHex(bak.Hash) +
         " " + (bak.Racy ? "1" : "0");
}

// An event with its checksum in front and its line break.
std::string Line(const std::string& event) {
  return ContentHashHex(HashText(event)) + " " + event + "\n";
}

} // namespace

std::string TargetKeyOf(const std::string& clientCommand, const std::string& projectDir) {
  return Sha256Hex(clientCommand + "\n" + ExpandFileName(projectDir));
}

TCompileState::TCompileState(const std::string& file, TDisk& disk)
    : file_(ExpandFileName(file)), disk_(disk) {
  if (disk_.FileFactsOf(file_).Kind == TFileKind::Missing)
    return;
  // The journal is read whole by every run, in one block, and parsed while
  // it is held; only a failure to read it makes the state damaged.
  bool read = false;
  try {
    disk_.ReadFileBytes(file_, [&](std::string_view text) {
      read = true;
      ParseText(text);
    });
  } catch (const Exception&) {
    if (read)
      throw;
    damaged_ = true;
  }
}

void TCompileState::Parse(const std::string& text) {
  ParseText(text);
}

void TCompileState::ParseText(std::string_view text) {
  targets_.clear();
  lines_ = 0;
  damaged_ = true;
  rewriteFirst_ = true;
  // Read into a state of its own: a damaged line anywhere gives an empty
  // state, never the entries of the lines before it.
  TTargets targets;
  std::size_t lines = 0;
  bool cut = false;
  const bool version1 = text.starts_with(kHeaderV1);
  if (version1) {
    // Version 1 cannot tell a cut-short last append from a file cut short
    // anywhere: a last line without its line break is left out, as it always
    // was. The first event writes the file anew as version 2.
    if (!ReadLines(text.substr(kHeaderV1.size()), targets, lines, true, &cut))
      return;
  } else {
    std::uint64_t at = 0;
    if (text.size() < kHeaderSize || !text.starts_with(kHeaderStart) ||
        text[kHeaderSize - 1] != '\n' ||
        !ReadHex16(text.substr(kHeaderStart.size(), kAtDigits), at) || at < kHeaderSize ||
        at > text.size() || text[static_cast<std::size_t>(at) - 1] != '\n')
      return;
    // Before the last append every line is whole: a file cut short there
    // lost lines that runs had synced, and is damaged. Only the last append
    // may be cut short, and is then left out. A crash that kept an append's
    // line but not the header's note of it leaves the header naming the
    // line before: then two lines follow, the first of them whole.
    const std::string_view whole =
        text.substr(kHeaderSize, static_cast<std::size_t>(at) - kHeaderSize);
    const std::string_view last = text.substr(static_cast<std::size_t>(at));
    const std::size_t breaks = static_cast<std::size_t>(std::count(last.begin(), last.end(), '\n'));
    if (breaks > 2 || (breaks == 2 && last.back() != '\n') ||
        !ReadLines(whole, targets, lines, false, nullptr) ||
        !ReadLines(last, targets, lines, true, &cut))
      return;
  }
  targets_ = std::move(targets);
  lines_ = lines;
  damaged_ = false;
  rewriteFirst_ = version1 || cut;
}

bool TCompileState::ReadLines(std::string_view text, TTargets& targets, std::size_t& lines,
                              bool cutLast, bool* cut) {
  // Names are views of the text, or of these when a field has an escape.
  std::string keyScratch, sourceScratch, pathScratch;
  // The key field of the line before and its name: nearly every line names
  // the same target, and a field equal to the one before is read already.
  std::string_view lastKeyField, key;
  // The source and entry the line before gave under key: a source's lines
  // mostly come together. Entries stay where they are when the map grows;
  // a drop or another key forgets this one.
  TEntries::value_type* last = nullptr;
  auto EntryFor = [&](std::string_view source) -> TEntry& {
    if (last == nullptr || last->first != source)
      last = &EntryOf(targets, key, source);
    return last->second;
  };
  // The most fields an event has: a ".bak"'s.
  std::array<std::string_view, 12> f;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // An append cut short by a crash: its sync never returned, so the
      // client it was written for never started (a drop, a sending) or its
      // end was not yet recorded (received, bak). Leaving it out keeps what
      // the target held before, which is what the target still holds or
      // less (a run-once source stays unresolved).
      if (!cutLast)
        return false;
      *cut = true;
      break;
    }
    // "<checksum> <event>": nothing of a line is believed before its
    // checksum matches.
    const std::string_view line = text.substr(at, end - at);
    TContentHash checksum;
    if (line.size() < kChecksumSize + 1 || line[kChecksumSize] != ' ' ||
        !ReadContentHashHex(line.substr(0, kChecksumSize), checksum))
      return false;
    const std::string_view event = line.substr(kChecksumSize + 1);
    if (!(checksum == HashText(event)))
      return false;
    const std::size_t count = SplitFields(event, f);
    if (count < 3)
      return false;
    const std::string_view kind = f[0];
    if (f[1] != lastKeyField || lastKeyField.data() == nullptr) {
      if (!ReadName(f[1], keyScratch, key))
        return false;
      lastKeyField = f[1];
      last = nullptr;
    }
    std::string_view source;
    if (!ReadName(f[2], sourceScratch, source))
      return false;
    if (kind == "drop" && count == 3) {
      if (TTarget* target = FindTarget(targets, key)) {
        if (const auto it = target->Entries.find(source); it != target->Entries.end())
          target->Entries.erase(it);
      }
      last = nullptr;
    } else if (kind == "sending" && count == 3) {
      EntryFor(source) = TEntry{.Received = {}, .Bak = {}, .Unresolved = true};
    } else if (kind == "received" && count == 5) {
      TKnownContent received;
      if (!ReadContentHashHex(f[3], received.Hash) || !ReadNumber(f[4], received.Size))
        return false;
      TEntry& entry = EntryFor(source);
      entry.Received = received;
      entry.Unresolved = false;
    } else if (kind == "bak" && count == 12) {
      TDependency bak;
      std::string_view path;
      int fileKind = -1, racy = -1;
      if (!ReadName(f[3], pathScratch, path) || !ReadNumber(f[4], fileKind) || fileKind < 0 ||
          fileKind > static_cast<int>(TFileKind::Unknown) || !ReadNumber(f[5], bak.Facts.Size) ||
          !ReadNumber(f[6], bak.Facts.ModifiedNs) || !ReadNumber(f[7], bak.Facts.ChangedNs) ||
          !ReadNumber(f[8], bak.Facts.Volume) || !ReadNumber(f[9], bak.Facts.Index) ||
          !ReadContentHashHex(f[10], bak.Hash) || !ReadNumber(f[11], racy) || racy < 0 || racy > 1)
        return false;
      bak.Path = path;
      bak.Facts.Kind = static_cast<TFileKind>(fileKind);
      bak.Racy = racy == 1;
      EntryFor(source).Bak = std::move(bak);
    } else {
      return false;
    }
    ++lines;
    at = end + 1;
  }
  return true;
}

TCompileState::TTarget* TCompileState::FindTarget(TTargets& targets, std::string_view key) {
  for (TTarget& target : targets) {
    if (target.Key == key)
      return &target;
  }
  return nullptr;
}

TCompileState::TEntries::value_type& TCompileState::EntryOf(TTargets& targets, std::string_view key,
                                                            std::string_view source) {
  TTarget* target = FindTarget(targets, key);
  if (target == nullptr)
    target = &targets.emplace_back(TTarget{std::string(key), {}});
  auto it = target->Entries.find(source);
  if (it == target->Entries.end())
    it = target->Entries.emplace(std::string(source), TEntry{}).first;
  return *it;
}

const TCompileState::TEntry* TCompileState::FindEntry(std::string_view key,
                                                      std::string_view source) const {
  for (const TTarget& target : targets_) {
    if (target.Key == key) {
      const auto it = target.Entries.find(source);
      return it == target.Entries.end() ? nullptr : &it->second;
    }
  }
  return nullptr;
}

std::string TCompileState::Serialise() const {
  // In the order of key, then source, whatever order the events came in:
  // the same entries always give the same text.
  std::vector<const TTarget*> targets;
  for (const TTarget& target : targets_)
    targets.push_back(&target);
  std::sort(targets.begin(), targets.end(),
            [](const TTarget* a, const TTarget* b) { return a->Key < b->Key; });
  std::string text = std::string(kHeaderStart) + Hex16(0) + "\n";
  // Where the last line starts: the header tells it.
  std::size_t lastLine = text.size();
  std::vector<const TEntries::value_type*> entries;
  for (const TTarget* target : targets) {
    entries.clear();
    for (const auto& entry : target->Entries)
      entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      const auto& [source, state] = *entry;
      auto add = [&](const std::string& event) {
        lastLine = text.size();
        text += Line(event);
      };
      if (state.Unresolved)
        add(SendingEvent(target->Key, source));
      if (state.Received)
        add(ReceivedEvent(target->Key, source, *state.Received));
      if (state.Bak)
        add(BakEvent(target->Key, source, *state.Bak));
    }
  }
  text.replace(kHeaderStart.size(), kAtDigits, Hex16(lastLine));
  return text;
}

std::optional<TKnownContent> TCompileState::Received(const std::string& targetKey,
                                                     const std::string& source) const {
  const TEntry* entry = FindEntry(targetKey, source);
  return entry == nullptr ? std::nullopt : entry->Received;
}

bool TCompileState::Unresolved(const std::string& targetKey, const std::string& source) const {
  const TEntry* entry = FindEntry(targetKey, source);
  return entry != nullptr && entry->Unresolved;
}

std::optional<TDependency> TCompileState::Bak(const std::string& targetKey,
                                              const std::string& source) const {
  const TEntry* entry = FindEntry(targetKey, source);
  return entry == nullptr ? std::nullopt : entry->Bak;
}

void TCompileState::Drop(const std::string& targetKey, const std::string& source) {
  // Forgotten in memory first: forgetting is always safe, and a later
  // whole rewrite after a failed append must not bring back what this drop
  // may already have removed on disk.
  if (TTarget* target = FindTarget(targets_, targetKey)) {
    if (const auto it = target->Entries.find(std::string_view(source)); it != target->Entries.end())
      target->Entries.erase(it);
  }
  Append(DropEvent(targetKey, source));
}

void TCompileState::Sending(const std::string& targetKey, const std::string& source) {
  // Forgotten in memory first, as by Drop; unresolved only once on disk.
  if (TTarget* target = FindTarget(targets_, targetKey)) {
    if (const auto it = target->Entries.find(std::string_view(source)); it != target->Entries.end())
      target->Entries.erase(it);
  }
  Append(SendingEvent(targetKey, source));
  EntryOf(targets_, targetKey, source).second.Unresolved = true;
}

void TCompileState::Receive(const std::string& targetKey, const std::string& source,
                            const TKnownContent& received) {
  // Remembered only once on disk: a state that claims more than the file
  // holds could be written whole later and then skip a compile wrongly.
  Append(ReceivedEvent(targetKey, source, received));
  TEntry& entry = EntryOf(targets_, targetKey, source).second;
  entry.Received = received;
  entry.Unresolved = false;
}

void TCompileState::MadeBak(const std::string& targetKey, const std::string& source,
                            const TDependency& bak) {
  Append(BakEvent(targetKey, source, bak));
  EntryOf(targets_, targetKey, source).second.Bak = bak;
}

void TCompileState::Append(const std::string& event) {
  const std::string line = Line(event);
  try {
    if (rewriteFirst_)
      WriteWhole();
    const std::unique_ptr<TDiskWriter> out = disk_.OpenUpdate(file_);
    const std::int64_t end = out->Size();
    out->WriteAt(end, line.data(), line.size());
    // The header names where this append starts, so that a file cut short
    // before it reads as damaged. Both writes go to the disk in one sync.
    const std::string at = Hex16(static_cast<std::uint64_t>(end));
    out->WriteAt(static_cast<std::int64_t>(kHeaderStart.size()), at.data(), at.size());
    // Synced before the call returns: a drop must be on disk before the
    // client it announces starts, or a crash could leave an earlier
    // "received" standing for a target the client has since changed.
    out->Sync();
  } catch (const EKXRException&) {
    rewriteFirst_ = true;
    throw;
  } catch (const EWriteError& e) {
    // Part of the line may have reached the file: the next event writes
    // the file whole rather than append behind a fragment.
    rewriteFirst_ = true;
    throw EKXRException(Format(NativeLineBreaks(StateNotWritten),
                               {file_, SystemErrorReport(e.SystemCode(), file_)}));
  } catch (const Exception& e) {
    rewriteFirst_ = true;
    throw EKXRException(Format(NativeLineBreaks(StateNotWritten), {file_, e.Message()}));
  }
  ++lines_;
}

void TCompileState::WriteWhole() {
  // Written beside the file and renamed over it in one step: a reader sees
  // the old file or the new one, never a mix, and a damaged old file is
  // gone at once rather than overwritten in place.
  try {
    WriteFileAtomically(file_, file_ + StateNewSuffix, Serialise(), disk_);
  } catch (const EFileNotWritten& e) {
    throw EKXRException(Format(NativeLineBreaks(StateNotWritten), {file_, e.Message()}));
  }
  lines_ = LiveLines();
  rewriteFirst_ = false;
}

std::size_t TCompileState::LiveLines() const {
  std::size_t lines = 0;
  for (const TTarget& target : targets_) {
    for (const auto& [source, entry] : target.Entries)
      lines += (entry.Unresolved ? 1 : 0) + (entry.Received ? 1 : 0) + (entry.Bak ? 1 : 0);
  }
  return lines;
}

void TCompileState::Compact() {
  // A damaged file no event replaced is left alone: it already reads as
  // empty, and rewriting it would only cost a write.
  if (lines_ < kCompactMinimum || lines_ <= 2 * LiveLines())
    return;
  try {
    // The live entries are exactly what the journal's lines give, and
    // possibly less after a failed append (memory never holds more than
    // the disk): the new file never claims more than the old one.
    WriteWhole();
  } catch (...) {
  }
}

bool TCompileState::HasTarget(const std::string& targetKey) const {
  for (const TTarget& target : targets_)
    if (target.Key == targetKey)
      return !target.Entries.empty();
  return false;
}

std::vector<std::string> TCompileState::SourcesOf(const std::string& targetKey) const {
  std::vector<std::string> sources;
  for (const TTarget& target : targets_)
    if (target.Key == targetKey)
      for (const auto& entry : target.Entries)
        sources.push_back(entry.first);
  std::sort(sources.begin(), sources.end());
  return sources;
}

bool TCompileState::AnyTargetHolds(std::string_view source, std::string_view exceptKey) const {
  for (const TTarget& target : targets_)
    if (target.Key != exceptKey && target.Entries.find(source) != target.Entries.end())
      return true;
  return false;
}

void TCompileState::ReceiveEach(const std::string& targetKey,
                                const std::vector<std::string>& sources,
                                const TKnownContent& received) {
  for (const std::string& source : sources)
    Receive(targetKey, source, received);
}

void TCompileState::AdoptTarget(const std::string& earlierKey, const std::string& key) {
  if (earlierKey == key || FindTarget(targets_, key) != nullptr)
    return;
  TTarget* earlier = FindTarget(targets_, earlierKey);
  if (earlier == nullptr)
    return;
  earlier->Key = key;
  // Events under key appended behind lines that still name the earlier key
  // would read back as two targets, and a drop under key would leave the
  // earlier entry standing.
  rewriteFirst_ = true;
}

void TCompileState::TakeIn(const TCompileState& earlier) {
  for (const TTarget& target : earlier.targets_) {
    for (const auto& [source, entry] : target.Entries) {
      if (FindEntry(target.Key, source) == nullptr)
        EntryOf(targets_, target.Key, source).second = entry;
    }
  }
  rewriteFirst_ = true;
}

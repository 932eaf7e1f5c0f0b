#include "compile/CompileState.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "files/RunFiles.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/Sha256.h"

namespace {

// The first line names the format and its version; a file of another
// version is not read.
const std::string kHeader = "kxr2-state 1\n";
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

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Eight bytes with the first in the lowest byte, whatever the machine's
// byte order; written out so that the compiler makes it one load.
std::uint64_t LowFirst(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
         std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
         std::uint64_t{b[6]} << 48 | std::uint64_t{b[7]} << 56;
}

// Eight bytes with the first in the highest byte.
std::uint64_t HighFirst(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
         std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
         std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
}

// How many bytes at the start of text stand for themselves, tested eight at
// a time. In each byte of the word the high bit of each sum tells one fact
// of that byte; a byte below 0x80 carries into no other, so the flags are
// exact up to the first byte from 0x80 up, which is itself flagged, and the
// lowest flag is the first byte that does not stand for itself.
std::size_t PlainPrefix(std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t word = LowFirst(text.data() + at);
    const std::uint64_t fromBlankOn = word + (0x80 - 0x21) * kOnes;         // >= 0x21
    const std::uint64_t fromDeleteOn = word + (0x80 - 0x7f) * kOnes;        // >= 0x7f
    const std::uint64_t notPercent = (word ^ ('%' * kOnes)) + 0x7f * kOnes; // != '%'
    const std::uint64_t flags = (word | ~fromBlankOn | fromDeleteOn | ~notPercent) & kHighBits;
    if (flags != 0)
      return at + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  }
  while (at < text.size() && StandsForItself(static_cast<unsigned char>(text[at])))
    ++at;
  return at;
}

// Eight lower-case hex digits, the first the highest, as their value; false
// when any byte is no such digit. Each byte is tested and turned into its
// digit's value within the word, without carrying into another byte once
// bytes from 0x80 up are refused.
bool ReadHex8(const char* digits, std::uint64_t& value) {
  const std::uint64_t word = HighFirst(digits);
  if ((word & kHighBits) != 0)
    return false;
  const std::uint64_t decimal = (word + (0x80 - '0') * kOnes) & ~(word + (0x7f - '9') * kOnes);
  const std::uint64_t letter = (word + (0x80 - 'a') * kOnes) & ~(word + (0x7f - 'f') * kOnes);
  if (((decimal | letter) & kHighBits) != kHighBits)
    return false;
  // '0'..'9' are 0x30..0x39 and 'a'..'f' are 0x61..0x66: the low four bits,
  // plus 9 where bit 6 is set.
  std::uint64_t nibbles = (word & 0x0f * kOnes) + ((word >> 6) & kOnes) * 9;
  nibbles = (nibbles | nibbles >> 4) & 0x00ff00ff00ff00ff;
  nibbles = (nibbles | nibbles >> 8) & 0x0000ffff0000ffff;
  value = (nibbles | nibbles >> 16) & 0xffffffff;
  return true;
}

// 32 lower-case hex digits exactly, the only form ContentHashHex writes.
bool ReadHash(std::string_view field, TContentHash& hash) {
  std::uint64_t parts[4];
  if (field.size() != 32 || !ReadHex8(field.data(), parts[0]) ||
      !ReadHex8(field.data() + 8, parts[1]) || !ReadHex8(field.data() + 16, parts[2]) ||
      !ReadHex8(field.data() + 24, parts[3]))
    return false;
  hash = {parts[0] << 32 | parts[1], parts[2] << 32 | parts[3]};
  return true;
}

// Reads an event's blank-separated fields from left to right. Each read
// takes one field, which must exist and be wholly of its form, and the
// blank after it; the event is read whole when End() holds at the end.
// This accepts exactly the events that splitting at every blank and
// reading each field would.
class TFieldReader {
public:
  explicit TFieldReader(std::string_view event) : event_(event) {}

  // The event's first field, whatever it holds.
  std::string_view Word() {
    const std::size_t blank = event_.find(' ');
    const std::size_t end = blank == std::string_view::npos ? event_.size() : blank;
    const std::string_view word = event_.substr(0, end);
    Past(end);
    return word;
  }

  // A name field as the name it stands for, and the field itself. A field
  // without an escape is its own name and is read where it stands; only one
  // with an escape is decoded, into scratch. Either way every byte is
  // checked, so a field Escaped could not have written is refused.
  bool Name(std::string& scratch, std::string_view& name, std::string_view& field) {
    if (ended_)
      return false;
    const std::string_view rest = event_.substr(at_);
    std::size_t end = PlainPrefix(rest);
    if (end < rest.size() && rest[end] != ' ') {
      end = std::min(rest.find(' ', end), rest.size());
      if (!Unescape(rest.substr(0, end), scratch))
        return false;
      name = scratch;
    } else {
      name = rest.substr(0, end);
    }
    field = rest.substr(0, end);
    return Past(at_ + end);
  }

  // Exactly the given field, as read before from this text.
  bool Same(std::string_view field) {
    if (ended_ || event_.substr(at_, field.size()) != field)
      return false;
    const std::size_t end = at_ + field.size();
    if (end < event_.size() && event_[end] != ' ')
      return false;
    return Past(end);
  }

  bool Hash(TContentHash& hash) {
    return !ended_ && at_ + 32 <= event_.size() && ReadHash(event_.substr(at_, 32), hash) &&
           Past(at_ + 32);
  }

  // A number in decimal, the whole field: for a signed type an optional
  // "-", then one digit or more (leading zeros allowed), of a value the type
  // holds; the form std::from_chars reads, and std::to_string writes.
  template <typename T> bool Number(T& value) {
    if (ended_)
      return false;
    std::size_t at = at_;
    bool negative = false;
    if constexpr (std::is_signed_v<T>) {
      if (at < event_.size() && event_[at] == '-') {
        negative = true;
        ++at;
      }
    }
    const std::size_t digits = at;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; at < event_.size(); ++at) {
      const unsigned digit = static_cast<unsigned char>(event_[at]) - unsigned{'0'};
      if (digit > 9)
        break;
      // Nineteen digits never exceed 2^64; only a longer number is checked.
      if (at - digits >= 19 &&
          (magnitude > kMax / 10 || (magnitude == kMax / 10 && digit > kMax % 10)))
        tooLarge = true;
      magnitude = magnitude * 10 + digit;
    }
    if (at == digits || tooLarge)
      return false;
    using TUnsigned = std::make_unsigned_t<T>;
    constexpr std::uint64_t kLargest = std::numeric_limits<T>::max();
    if (magnitude > kLargest + (negative ? 1 : 0))
      return false;
    // Taken modulo 2^N into T: exactly -magnitude for a negative number.
    value = static_cast<T>(static_cast<TUnsigned>(negative ? 0 - magnitude : magnitude));
    return Past(at);
  }

  bool End() const { return ended_; }

private:
  // The field ends at end: the event's end or a blank, which is passed.
  bool Past(std::size_t end) {
    if (end == event_.size()) {
      ended_ = true;
      return true;
    }
    if (event_[end] != ' ')
      return false;
    at_ = end + 1;
    return true;
  }

  std::string_view event_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

std::string DropEvent(const std::string& key, const std::string& source) {
  return "drop " + Escaped(key) + " " + Escaped(source);
}

std::string ReceivedEvent(const std::string& key, const std::string& source,
                          const TReceived& received) {
  return "received " + Escaped(key) + " " + Escaped(source) + " " +
         ContentHashHex(received.Translation) + " " + std::to_string(received.Size);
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

TReceived TranslationOfFile(const std::string& path, TDisk& disk) {
  TReceived translation;
  std::uint64_t bytes = 0;
  if (!disk.HashFileContent(path, translation.Translation, bytes))
    return {};
  translation.Size = bytes;
  return translation;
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
  if (!text.starts_with(kHeader))
    return;
  // Read into a state of its own: a damaged line anywhere gives an empty
  // state, never the entries of the lines before it.
  TTargets targets;
  std::size_t lines = 0;
  bool whole = true;
  // Names are views of the text, or of these when a field has an escape.
  std::string keyScratch, sourceScratch, pathScratch;
  // The key field of the line before and its name: nearly every line names
  // the same target, and a field equal to one already read is read already.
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
  for (std::size_t at = kHeader.size(); at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // An append cut short by a killed run: its sync never returned, so
      // the client it was written for never started (a drop) or its end
      // was not yet recorded (received, bak). Leaving it out keeps what the
      // target held before, which is what the target still holds or less.
      whole = false;
      break;
    }
    // "<checksum> <event>", read where it stands: a journal has a few lines
    // per source, and every run reads all of them. Nothing of a line is
    // believed before its checksum matches.
    if (end - at < kChecksumSize + 1 || text[at + kChecksumSize] != ' ')
      return;
    const std::string_view line = text.substr(at, end - at);
    const std::string_view event = line.substr(kChecksumSize + 1);
    TContentHash checksum;
    if (!ReadHash(line.substr(0, kChecksumSize), checksum) || !(checksum == HashText(event)))
      return;
    TFieldReader fields(event);
    const std::string_view kind = fields.Word();
    if (!fields.Same(lastKeyField)) {
      if (!fields.Name(keyScratch, key, lastKeyField))
        return;
      last = nullptr;
    }
    std::string_view source, sourceField;
    if (!fields.Name(sourceScratch, source, sourceField))
      return;
    if (kind == "drop") {
      if (!fields.End())
        return;
      if (TTarget* target = FindTarget(targets, key)) {
        if (const auto it = target->Entries.find(source); it != target->Entries.end())
          target->Entries.erase(it);
      }
      last = nullptr;
    } else if (kind == "received") {
      TReceived received;
      if (!fields.Hash(received.Translation) || !fields.Number(received.Size) || !fields.End())
        return;
      EntryFor(source).Received = received;
    } else if (kind == "bak") {
      TDependency bak;
      std::string_view path, pathField;
      int fileKind = -1, racy = -1;
      if (!fields.Name(pathScratch, path, pathField) || !fields.Number(fileKind) || fileKind < 0 ||
          fileKind > static_cast<int>(TFileKind::Unknown) || !fields.Number(bak.Facts.Size) ||
          !fields.Number(bak.Facts.ModifiedNs) || !fields.Number(bak.Facts.ChangedNs) ||
          !fields.Number(bak.Facts.Volume) || !fields.Number(bak.Facts.Index) ||
          !fields.Hash(bak.Hash) || !fields.Number(racy) || racy < 0 || racy > 1 || !fields.End())
        return;
      bak.Path = path;
      bak.Facts.Kind = static_cast<TFileKind>(fileKind);
      bak.Racy = racy == 1;
      EntryFor(source).Bak = std::move(bak);
    } else {
      return;
    }
    ++lines;
    at = end + 1;
  }
  targets_ = std::move(targets);
  lines_ = lines;
  damaged_ = false;
  rewriteFirst_ = !whole;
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
  std::string text = kHeader;
  std::vector<const TEntries::value_type*> entries;
  for (const TTarget* target : targets) {
    entries.clear();
    for (const auto& entry : target->Entries)
      entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      const auto& [source, state] = *entry;
      if (state.Received)
        text += Line(ReceivedEvent(target->Key, source, *state.Received));
      if (state.Bak)
        text += Line(BakEvent(target->Key, source, *state.Bak));
    }
  }
  return text;
}

std::optional<TReceived> TCompileState::Received(const std::string& targetKey,
                                                 const std::string& source) const {
  const TEntry* entry = FindEntry(targetKey, source);
  return entry == nullptr ? std::nullopt : entry->Received;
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

void TCompileState::Receive(const std::string& targetKey, const std::string& source,
                            const TReceived& received) {
  // Remembered only once on disk: a state that claims more than the file
  // holds could be written whole later and then skip a compile wrongly.
  Append(ReceivedEvent(targetKey, source, received));
  EntryOf(targets_, targetKey, source).second.Received = received;
}

void TCompileState::MadeBak(const std::string& targetKey, const std::string& source,
                            const TDependency& bak) {
  Append(BakEvent(targetKey, source, bak));
  EntryOf(targets_, targetKey, source).second.Bak = bak;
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

bool TCompileState::HasTarget(const std::string& targetKey) const {
  for (const TTarget& target : targets_)
    if (target.Key == targetKey)
      return !target.Entries.empty();
  return false;
}

bool TCompileState::AnyTargetHolds(std::string_view source, std::string_view exceptKey) const {
  for (const TTarget& target : targets_)
    if (target.Key != exceptKey && target.Entries.find(source) != target.Entries.end())
      return true;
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

void TCompileState::ReceiveEach(const std::string& targetKey,
                                const std::vector<std::string>& sources,
                                const TReceived& received) {
  if (sources.empty())
    return;
  std::string lines;
  for (const std::string& source : sources)
    lines += Line(ReceivedEvent(targetKey, source, received));
  AppendLines(lines, sources.size());
  for (const std::string& source : sources)
    EntryOf(targets_, targetKey, source).second.Received = received;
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

void TCompileState::Append(const std::string& event) {
  AppendLines(Line(event), 1);
}

void TCompileState::AppendLines(const std::string& line, std::size_t count) {
  try {
    if (rewriteFirst_)
      WriteWhole();
    const std::unique_ptr<TDiskWriter> out = disk_.OpenAppend(file_);
    out->WriteExactly(line.data(), line.size());
    // Synced before the call returns: a drop must be on disk before the
    // client it announces starts, or a crash could leave an earlier
    // "received" standing for a target the client has since changed.
    out->Sync();
  } catch (const EKXRException&) {
    rewriteFirst_ = true;
    throw;
  } catch (const Exception& e) {
    // Part of the line may have reached the file: the next event writes
    // the file whole rather than append behind a fragment.
    rewriteFirst_ = true;
    throw EKXRException(Format(NativeLineBreaks(StateNotWritten), {file_, e.Message()}));
  }
  lines_ += count;
}

void TCompileState::WriteWhole() {
  const std::string temp = file_ + StateNewSuffix;
  try {
    const std::unique_ptr<TDiskWriter> out = disk_.Create(temp);
    const std::string text = Serialise();
    out->WriteExactly(text.data(), text.size());
    // On disk before the rename, so the name never points at a file whose
    // content a crash could still lose.
    out->Sync();
  } catch (const Exception& e) {
    disk_.DeleteFileIfExists(temp);
    throw EKXRException(Format(NativeLineBreaks(StateNotWritten), {file_, e.Message()}));
  }
  // One step: a reader sees the old file or the new one, never a mix, and
  // a damaged old file is gone at once rather than overwritten in place.
  if (const int error = disk_.RenameDurably(temp, file_); error != 0) {
    disk_.DeleteFileIfExists(temp);
    throw EKXRException(
        Format(NativeLineBreaks(StateNotWritten), {file_, SystemErrorReport(error, file_)}));
  }
  lines_ = LiveLines();
  rewriteFirst_ = false;
}

std::size_t TCompileState::LiveLines() const {
  std::size_t lines = 0;
  for (const TTarget& target : targets_) {
    for (const auto& [source, entry] : target.Entries)
      lines += (entry.Received ? 1 : 0) + (entry.Bak ? 1 : 0);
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

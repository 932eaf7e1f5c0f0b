#include "pipeline/CompileState.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/RunFiles.h"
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

std::string HashHex(const TContentHash& hash) {
  static const char digits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[static_cast<std::size_t>(15 - i)] = digits[(hash.High >> (4 * i)) & 0xf];
    text[static_cast<std::size_t>(31 - i)] = digits[(hash.Low >> (4 * i)) & 0xf];
  }
  return text;
}

// Each byte's value as a lower-case hex digit, and 0xff for any byte that
// is none: a digest is decoded with one look-up per digit.
constexpr std::array<std::uint8_t, 256> kLowerHexValue = [] {
  std::array<std::uint8_t, 256> value{};
  value.fill(0xff);
  for (int i = 0; i < 10; ++i)
    value['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i)
    value['a' + i] = static_cast<std::uint8_t>(10 + i);
  return value;
}();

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

template <typename T> bool ReadNumber(std::string_view field, T& value) {
  if (field.empty() || field[0] == '+')
    return false;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && ptr == field.data() + field.size();
}

// 32 lower-case hex digits exactly, the only form HashHex writes.
bool ReadHash(std::string_view field, TContentHash& hash) {
  if (field.size() != 32)
    return false;
  std::uint64_t parts[2] = {0, 0};
  // Any byte that is no digit sets a bit above the low four in seen.
  unsigned seen = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t digit = kLowerHexValue[static_cast<unsigned char>(field[i])];
    seen |= digit;
    parts[i / 16] = parts[i / 16] << 4 | digit;
  }
  if (seen > 0xf)
    return false;
  hash = {parts[0], parts[1]};
  return true;
}

// A name field as the name it stands for. A field without an escape is its
// own name and is read where it stands; only one with an escape is decoded,
// into scratch. Either way every byte is checked, so a field Escaped could
// not have written is refused.
bool ReadName(std::string_view field, std::string& scratch, std::string_view& name) {
  std::size_t plain = 0;
  while (plain < field.size() && StandsForItself(static_cast<unsigned char>(field[plain])))
    ++plain;
  if (plain == field.size()) {
    name = field;
    return true;
  }
  if (!Unescape(field, scratch))
    return false;
  name = scratch;
  return true;
}

// The whole content of the state file, read straight into one string of the
// file's size: the journal is read whole by every run.
std::string LoadState(const std::string& file) {
  TFileStream in = TFileStream::OpenRead(file);
  const std::int64_t size = in.Size();
  // One byte more than the size, so that reading to the end takes a single
  // read and the one that finds nothing more; a file that grew meanwhile is
  // still read to its end, as with any other reading.
  std::string text(size > 0 ? static_cast<std::size_t>(size) + 1 : 4096, '\0');
  std::size_t used = 0;
  for (std::size_t n; (n = in.ReadSome(text.data() + used, text.size() - used)) > 0;) {
    used += n;
    if (used == text.size())
      text.resize(2 * text.size());
  }
  text.resize(used);
  return text;
}

// Splits an event into its blank-separated fields, up to max of them; the
// count found, or max + 1 when there are more.
template <std::size_t N>
std::size_t Fields(std::string_view text, std::array<std::string_view, N>& fields) {
  std::size_t count = 0;
  for (std::size_t at = 0;;) {
    const std::size_t blank = text.find(' ', at);
    if (count == N)
      return N + 1;
    fields[count++] = text.substr(at, blank == std::string_view::npos ? blank : blank - at);
    if (blank == std::string_view::npos)
      return count;
    at = blank + 1;
  }
}

std::string DropEvent(const std::string& key, const std::string& source) {
  return "drop " + Escaped(key) + " " + Escaped(source);
}

std::string ReceivedEvent(const std::string& key, const std::string& source,
                          const TReceived& received) {
  return "received " + Escaped(key) + " " + Escaped(source) + " " + HashHex(received.Translation) +
         " " + std::to_string(received.Size);
}

std::string BakEvent(const std::string& key, const std::string& source, const TDependency& bak) {
  const TFileFacts& f = bak.Facts;
  return "bak " + Escaped(key) + " " + Escaped(source) + " " + Escaped(bak.Path) + " " +
         std::to_string(static_cast<int>(f.Kind)) + " " + std::to_string(f.Size) + " " +
         std::to_string(f.ModifiedNs) + " " + std::to_string(f.ChangedNs) + " " +
         std::to_string(f.Volume) + " " + std::to_string(f.Index) + " " + HashHex(bak.Hash) + " " +
         (bak.Racy ? "1" : "0");
}

// An event with its checksum in front and its line break.
std::string Line(const std::string& event) {
  return HashHex(HashText(event)) + " " + event + "\n";
}

} // namespace

std::string TargetKeyOf(const std::string& clientCommand, const std::string& projectDir) {
  return Sha256Hex(clientCommand + "\n" + ExpandFileName(projectDir));
}

TReceived TranslationOfFile(const std::string& path) {
  TReceived translation;
  std::uint64_t bytes = 0;
  if (!HashFileContent(path, translation.Translation, bytes))
    return {};
  translation.Size = bytes;
  return translation;
}

TCompileState::TCompileState(const std::string& file) : file_(ExpandFileName(file)) {
  if (FileFactsOf(file_).Kind == TFileKind::Missing)
    return;
  std::string text;
  try {
    text = LoadState(file_);
  } catch (const Exception&) {
    damaged_ = true;
    return;
  }
  Parse(text);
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
    std::array<std::string_view, 12> f;
    const std::size_t count = Fields(event, f);
    if (count < 3 || count > f.size())
      return;
    if (lastKeyField.data() == nullptr || f[1] != lastKeyField) {
      if (!ReadName(f[1], keyScratch, key))
        return;
      lastKeyField = f[1];
    }
    std::string_view source;
    if (!ReadName(f[2], sourceScratch, source))
      return;
    if (f[0] == "drop" && count == 3) {
      if (TTarget* target = FindTarget(targets, key)) {
        if (const auto it = target->Entries.find(source); it != target->Entries.end())
          target->Entries.erase(it);
      }
    } else if (f[0] == "received" && count == 5) {
      TReceived received;
      if (!ReadHash(f[3], received.Translation) || !ReadNumber(f[4], received.Size))
        return;
      EntryOf(targets, key, source).Received = received;
    } else if (f[0] == "bak" && count == 12) {
      TDependency bak;
      std::string_view path;
      int kind = -1, racy = -1;
      if (!ReadName(f[3], pathScratch, path) || !ReadNumber(f[4], kind) || kind < 0 ||
          kind > static_cast<int>(TFileKind::Unknown) || !ReadNumber(f[5], bak.Facts.Size) ||
          !ReadNumber(f[6], bak.Facts.ModifiedNs) || !ReadNumber(f[7], bak.Facts.ChangedNs) ||
          !ReadNumber(f[8], bak.Facts.Volume) || !ReadNumber(f[9], bak.Facts.Index) ||
          !ReadHash(f[10], bak.Hash) || !ReadNumber(f[11], racy) || racy < 0 || racy > 1)
        return;
      bak.Path = path;
      bak.Facts.Kind = static_cast<TFileKind>(kind);
      bak.Racy = racy == 1;
      EntryOf(targets, key, source).Bak = std::move(bak);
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

TCompileState::TEntry& TCompileState::EntryOf(TTargets& targets, std::string_view key,
                                              std::string_view source) {
  TTarget* target = FindTarget(targets, key);
  if (target == nullptr)
    target = &targets.emplace_back(TTarget{std::string(key), {}});
  auto it = target->Entries.find(source);
  if (it == target->Entries.end())
    it = target->Entries.emplace(std::string(source), TEntry{}).first;
  return it->second;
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
  EntryOf(targets_, targetKey, source).Received = received;
}

void TCompileState::MadeBak(const std::string& targetKey, const std::string& source,
                            const TDependency& bak) {
  Append(BakEvent(targetKey, source, bak));
  EntryOf(targets_, targetKey, source).Bak = bak;
}

void TCompileState::Append(const std::string& event) {
  const std::string line = Line(event);
  try {
    if (rewriteFirst_)
      WriteWhole();
    TFileStream out = TFileStream::OpenAppend(file_);
    out.WriteExactly(line.data(), line.size());
    // Synced before the call returns: a drop must be on disk before the
    // client it announces starts, or a crash could leave an earlier
    // "received" standing for a target the client has since changed.
    out.Sync();
  } catch (const EKXRException&) {
    rewriteFirst_ = true;
    throw;
  } catch (const Exception& e) {
    // Part of the line may have reached the file: the next event writes
    // the file whole rather than append behind a fragment.
    rewriteFirst_ = true;
    throw EKXRException(Format(NativeLineBreaks(StateNotWritten), {file_, e.Message()}));
  }
  ++lines_;
}

void TCompileState::WriteWhole() {
  const std::string temp = file_ + StateNewSuffix;
  try {
    TFileStream out = TFileStream::Create(temp);
    const std::string text = Serialise();
    out.WriteExactly(text.data(), text.size());
    // On disk before the rename, so the name never points at a file whose
    // content a crash could still lose.
    out.Sync();
  } catch (const Exception& e) {
    DeleteFileIfExists(temp);
    throw EKXRException(Format(NativeLineBreaks(StateNotWritten), {file_, e.Message()}));
  }
  // One step: a reader sees the old file or the new one, never a mix, and
  // a damaged old file is gone at once rather than overwritten in place.
  if (const int error = RenameDurably(temp, file_); error != 0) {
    DeleteFileIfExists(temp);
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

#include "pipeline/CompileState.h"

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

int LowerHexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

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
  for (std::size_t i = 0; i < 32; ++i) {
    const int digit = LowerHexValue(field[i]);
    if (digit < 0)
      return false;
    parts[i / 16] = parts[i / 16] << 4 | static_cast<std::uint64_t>(digit);
  }
  hash = {parts[0], parts[1]};
  return true;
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
    text = LoadTextFromFile(file_);
  } catch (const Exception&) {
    damaged_ = true;
    return;
  }
  Parse(text);
}

void TCompileState::Parse(const std::string& text) {
  entries_.clear();
  lines_ = 0;
  damaged_ = true;
  rewriteFirst_ = true;
  if (text.compare(0, kHeader.size(), kHeader) != 0)
    return;
  std::map<TEntryKey, TEntry> entries;
  std::size_t lines = 0;
  bool whole = true;
  std::string key, source;
  TEntryKey entryKey;
  for (std::size_t at = kHeader.size(); at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      // An append cut short by a killed run: its sync never returned, so
      // the client it was written for never started (a drop) or its end
      // was not yet recorded (received, bak). Leaving it out keeps what the
      // target held before, which is what the target still holds or less.
      whole = false;
      break;
    }
    // "<checksum> <event>", read where it stands: a journal has a few lines
    // per source, and every run reads all of them.
    if (end - at < kChecksumSize + 1 || text[at + kChecksumSize] != ' ')
      return;
    const std::string_view line(text.data() + at, end - at);
    const std::string_view event = line.substr(kChecksumSize + 1);
    TContentHash checksum;
    if (!ReadHash(line.substr(0, kChecksumSize), checksum) || !(checksum == HashText(event)))
      return;
    std::array<std::string_view, 12> f;
    const std::size_t count = Fields(event, f);
    if (count < 3 || count > f.size() || !Unescape(f[1], key) || !Unescape(f[2], source))
      return;
    entryKey.first = key;
    entryKey.second = source;
    if (f[0] == "drop" && count == 3) {
      entries.erase(entryKey);
    } else if (f[0] == "received" && count == 5) {
      TReceived received;
      if (!ReadHash(f[3], received.Translation) || !ReadNumber(f[4], received.Size))
        return;
      entries[entryKey].Received = received;
    } else if (f[0] == "bak" && count == 12) {
      TDependency bak;
      int kind = -1, racy = -1;
      if (!Unescape(f[3], bak.Path) || !ReadNumber(f[4], kind) || kind < 0 ||
          kind > static_cast<int>(TFileKind::Unknown) || !ReadNumber(f[5], bak.Facts.Size) ||
          !ReadNumber(f[6], bak.Facts.ModifiedNs) || !ReadNumber(f[7], bak.Facts.ChangedNs) ||
          !ReadNumber(f[8], bak.Facts.Volume) || !ReadNumber(f[9], bak.Facts.Index) ||
          !ReadHash(f[10], bak.Hash) || !ReadNumber(f[11], racy) || racy < 0 || racy > 1)
        return;
      bak.Facts.Kind = static_cast<TFileKind>(kind);
      bak.Racy = racy == 1;
      entries[entryKey].Bak = std::move(bak);
    } else {
      return;
    }
    ++lines;
    at = end + 1;
  }
  entries_ = std::move(entries);
  lines_ = lines;
  damaged_ = false;
  rewriteFirst_ = !whole;
}

std::string TCompileState::Serialise() const {
  std::string text = kHeader;
  for (const auto& [key, entry] : entries_) {
    if (entry.Received)
      text += Line(ReceivedEvent(key.first, key.second, *entry.Received));
    if (entry.Bak)
      text += Line(BakEvent(key.first, key.second, *entry.Bak));
  }
  return text;
}

std::optional<TReceived> TCompileState::Received(const std::string& targetKey,
                                                 const std::string& source) const {
  const auto it = entries_.find({targetKey, source});
  return it == entries_.end() ? std::nullopt : it->second.Received;
}

std::optional<TDependency> TCompileState::Bak(const std::string& targetKey,
                                              const std::string& source) const {
  const auto it = entries_.find({targetKey, source});
  return it == entries_.end() ? std::nullopt : it->second.Bak;
}

void TCompileState::Drop(const std::string& targetKey, const std::string& source) {
  // Forgotten in memory first: forgetting is always safe, and a later
  // whole rewrite after a failed append must not bring back what this drop
  // may already have removed on disk.
  entries_.erase({targetKey, source});
  Append(DropEvent(targetKey, source));
}

void TCompileState::Receive(const std::string& targetKey, const std::string& source,
                            const TReceived& received) {
  // Remembered only once on disk: a state that claims more than the file
  // holds could be written whole later and then skip a compile wrongly.
  Append(ReceivedEvent(targetKey, source, received));
  entries_[{targetKey, source}].Received = received;
}

void TCompileState::MadeBak(const std::string& targetKey, const std::string& source,
                            const TDependency& bak) {
  Append(BakEvent(targetKey, source, bak));
  entries_[{targetKey, source}].Bak = bak;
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
  for (const auto& [key, entry] : entries_)
    lines += (entry.Received ? 1 : 0) + (entry.Bak ? 1 : 0);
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

#include "records/RecordsFile.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "util/AtomicFile.h"
#include "util/Errors.h"
#include "util/FileStream.h"

// The file:
//   "kxr2-deps 3\n"
//   the body:
//     the versions: a count, then each identity and version line
//     the contexts: a count, then each distinct context's text once
//     the records: a count, then each record: its command, the number of
//       its context in the table above, whether it runs commands, the
//       translated file's block, a count and each dependency's path and
//       block
//     the states: a count, then each key and state
//   "\n", the checksum of everything before it in 32 hex digits, "\n"
// A number is 8 bytes, least significant first; a text is its length as a
// number, then its bytes, so that any byte may stand in a name. A block is
// a file's kind (1 byte), its flags (1 byte: racy; numbers follow) and,
// when any of them is not 0, its size, times, volume, file number and
// digest as 8 numbers. Records, versions and states stand in the order of
// their keys, each key once.

namespace {

// The first line names the format and its version; a file of another
// version is not read.
constexpr std::string_view kMagic = "kxr2-deps 3\n";
// "\n", 32 hex digits of the checksum, "\n".
constexpr std::size_t kTrailer = 34;

constexpr unsigned char kRacy = 1;
constexpr unsigned char kNumbers = 2;

// The smallest a dependency can take: an empty path and a block without
// numbers. Bounds what a count read from the file may reserve.
constexpr std::size_t kLeastDependency = 8 + 2;

// A number as the file holds it: 8 bytes, least significant first.
std::uint64_t Load64(const unsigned char* bytes) {
  std::uint64_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&n, bytes, sizeof n);
  } else {
    for (int i = 0; i < 8; ++i)
      n |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return n;
}

void Store64(std::uint64_t n, char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &n, sizeof n);
  } else {
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<char>(n >> (8 * i));
  }
}

class TWriter {
public:
  explicit TWriter(std::size_t capacity) { out_.reserve(capacity); }
  void Byte(unsigned char b) { out_ += static_cast<char>(b); }
  void Number(std::uint64_t n) { Numbers({n}); }
  // Several numbers in one piece.
  void Numbers(std::initializer_list<std::uint64_t> numbers) {
    char bytes[8 * 8];
    char* at = bytes;
    for (std::uint64_t n : numbers) {
      Store64(n, at);
      at += 8;
    }
    out_.append(bytes, static_cast<std::size_t>(at - bytes));
  }
  void Text(std::string_view text) {
    Number(text.size());
    out_.append(text);
  }
  void Raw(std::string_view text) { out_.append(text); }
  std::string& Out() { return out_; }

private:
  std::string out_;
};

// Reads where the bytes stand; every read checks that they are there.
class TReader {
public:
  explicit TReader(std::string_view body)
      : at_(reinterpret_cast<const unsigned char*>(body.data())), end_(at_ + body.size()) {}
  bool Byte(unsigned char& b) {
    if (at_ == end_)
      return false;
    b = *at_++;
    return true;
  }
  // 0 or 1, nothing else.
  bool Flag(bool& value) {
    unsigned char b = 0;
    if (!Byte(b) || b > 1)
      return false;
    value = b != 0;
    return true;
  }
  bool Number(std::uint64_t& n) {
    if (Left() < 8)
      return false;
    n = Load64(at_);
    at_ += 8;
    return true;
  }
  // The next count bytes where they stand, or none when fewer are left.
  const unsigned char* Take(std::size_t count) {
    if (Left() < count)
      return nullptr;
    const unsigned char* from = at_;
    at_ += count;
    return from;
  }
  // A count or a length: no more than the bytes left, at least perBytes of
  // them each, so that a damaged count cannot ask for more memory than the
  // file holds.
  bool Count(std::size_t& n, std::size_t perBytes = 1) {
    std::uint64_t u = 0;
    if (!Number(u) || u > Left() / perBytes)
      return false;
    n = static_cast<std::size_t>(u);
    return true;
  }
  bool Text(std::string_view& text) {
    std::size_t length = 0;
    if (!Count(length))
      return false;
    text = {reinterpret_cast<const char*>(at_), length};
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ == end_; }

private:
  std::size_t Left() const { return static_cast<std::size_t>(end_ - at_); }

  const unsigned char* at_;
  const unsigned char* const end_;
};

void WriteBlock(TWriter& w, const TFileFacts& f, const TContentHash& h, bool racy) {
  const bool numbers = f.Size != 0 || f.ModifiedNs != 0 || f.ChangedNs != 0 || f.Volume != 0 ||
                       f.Index != 0 || h.High != 0 || h.Low != 0;
  w.Byte(static_cast<unsigned char>(f.Kind));
  w.Byte((racy ? kRacy : 0) | (numbers ? kNumbers : 0));
  if (!numbers)
    return;
  w.Numbers({f.Size, static_cast<std::uint64_t>(f.ModifiedNs),
             static_cast<std::uint64_t>(f.ChangedNs), f.Volume, f.Index, h.High, h.Low});
}

// The bytes of a block, when it has numbers.
constexpr std::size_t kBlockNumbers = 7 * 8;

bool ReadBlock(TReader& r, TFileFacts& f, TContentHash& h, bool& racy) {
  unsigned char kind = 0, flags = 0;
  if (!r.Byte(kind) || kind > static_cast<unsigned char>(TFileKind::Unknown) || !r.Byte(flags) ||
      (flags & ~(kRacy | kNumbers)) != 0)
    return false;
  f.Kind = static_cast<TFileKind>(kind);
  racy = (flags & kRacy) != 0;
  if ((flags & kNumbers) == 0)
    return true;
  const unsigned char* n = r.Take(kBlockNumbers);
  if (n == nullptr)
    return false;
  f.Size = Load64(n);
  f.ModifiedNs = static_cast<std::int64_t>(Load64(n + 8));
  f.ChangedNs = static_cast<std::int64_t>(Load64(n + 16));
  f.Volume = Load64(n + 24);
  f.Index = Load64(n + 32);
  h.High = Load64(n + 40);
  h.Low = Load64(n + 48);
  return true;
}

// A map written in the order of its keys.
void WriteTexts(TWriter& w, const std::map<std::string, std::string>& texts) {
  w.Number(texts.size());
  for (const auto& [key, value] : texts) {
    w.Text(key);
    w.Text(value);
  }
}

// Keys in increasing order, each once, as WriteTexts writes them: each
// entry goes in at the end of the map without a search.
bool ReadTexts(TReader& r, std::map<std::string, std::string>& texts) {
  std::size_t count = 0;
  if (!r.Count(count, 16))
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view key, value;
    if (!r.Text(key) || !r.Text(value) || (!texts.empty() && !(texts.rbegin()->first < key)))
      return false;
    texts.emplace_hint(texts.end(), key, value);
  }
  return true;
}

} // namespace

const std::string& TRecordContext::Text() const {
  static const std::string none;
  return text_ ? *text_ : none;
}

TRecordContext TRecordsFile::SharedContext(std::string text) {
  for (const TRecordContext& known : contexts_)
    if (known.Text() == text)
      return known;
  contexts_.emplace_back(std::move(text));
  return contexts_.back();
}

std::string TRecordsFile::Serialise() const {
  // The contexts by number, each text once: records that share a context
  // are told by its identity, without reading its text; an equal text held
  // apart is found by the text.
  std::vector<const TRecordContext*> contexts;
  std::map<std::string_view, std::uint64_t> contextNumbers;
  std::vector<std::uint64_t> numbers;
  numbers.reserve(Records.size());
  std::size_t size = kMagic.size() + kTrailer + 4 * 8;
  for (const auto& [identity, version] : Versions)
    size += 16 + identity.size() + version.size();
  for (const auto& [key, state] : States)
    size += 16 + key.size() + state.size();
  const TRecordContext* last = nullptr;
  for (const auto& [command, record] : Records) {
    if (last == nullptr || !record.Context.SharesTextWith(*last)) {
      last = &record.Context;
      auto [at, added] = contextNumbers.try_emplace(last->Text(), contexts.size());
      if (added) {
        contexts.push_back(last);
        size += 8 + last->Text().size();
      }
      numbers.push_back(at->second);
    } else {
      numbers.push_back(numbers.back());
    }
    size += 8 + command.size() + 8 + 1 + 2 + kBlockNumbers + 8;
    for (const TDependency& d : record.Dependencies)
      size += 8 + d.Path.size() + 2 + kBlockNumbers;
  }

  // One string, reserved for the whole file: the checksum is computed over
  // it where it stands.
  TWriter w(size);
  w.Raw(kMagic);
  WriteTexts(w, Versions);
  w.Number(contexts.size());
  for (const TRecordContext* context : contexts)
    w.Text(context->Text());
  w.Number(Records.size());
  std::size_t i = 0;
  for (const auto& [command, record] : Records) {
    w.Text(command);
    w.Number(numbers[i++]);
    w.Byte(record.RunsCommands ? 1 : 0);
    WriteBlock(w, record.TranslatedFacts, record.TranslatedHash, record.TranslatedRacy);
    w.Number(record.Dependencies.size());
    for (const TDependency& d : record.Dependencies) {
      w.Text(d.Path);
      WriteBlock(w, d.Facts, d.Hash, d.Racy);
    }
  }
  WriteTexts(w, States);
  // The checksum covers everything before it: a file cut short or changed
  // by anything else is not read.
  const std::string checksum = ContentHashHex(HashText(w.Out()));
  w.Raw("\n");
  w.Raw(checksum);
  w.Raw("\n");
  return std::move(w.Out());
}

bool TRecordsFile::Parse(std::string_view text) {
  Records.clear();
  Versions.clear();
  States.clear();
  contexts_.clear();
  // magic, body, "\n", 32 hex digits, "\n"
  if (text.size() < kMagic.size() + kTrailer || !text.starts_with(kMagic) || text.back() != '\n' ||
      text[text.size() - kTrailer] != '\n')
    return false;
  const std::size_t bodyEnd = text.size() - kTrailer;
  if (text.substr(bodyEnd + 1, 32) != ContentHashHex(HashText(text.substr(0, bodyEnd))))
    return false;
  // Read into maps of their own, so that a fault halfway leaves the store
  // empty rather than holding the records read so far.
  TReader r(text.substr(kMagic.size(), bodyEnd - kMagic.size()));
  std::map<std::string, std::string> versions, states;
  std::vector<TRecordContext> contexts;
  std::map<std::string, TTranslationRecord> records;
  std::size_t count = 0;
  if (!ReadTexts(r, versions) || !r.Count(count, 8))
    return false;
  contexts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view context;
    if (!r.Text(context))
      return false;
    contexts.emplace_back(std::string(context));
  }
  if (!r.Count(count, 8 + 8 + 1 + 2 + 8))
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view command;
    std::uint64_t context = 0;
    // Keys in increasing order, each once, as Serialise writes them: each
    // record is made in place at the end of the map, without a search.
    if (!r.Text(command) || (!records.empty() && !(records.rbegin()->first < command)) ||
        !r.Number(context) || context >= contexts.size())
      return false;
    TTranslationRecord& record =
        records.emplace_hint(records.end(), command, TTranslationRecord{})->second;
    record.Context = contexts[context];
    std::size_t deps = 0;
    if (!r.Flag(record.RunsCommands) ||
        !ReadBlock(r, record.TranslatedFacts, record.TranslatedHash, record.TranslatedRacy) ||
        !r.Count(deps, kLeastDependency))
      return false;
    record.Dependencies.resize(deps);
    for (TDependency& d : record.Dependencies) {
      std::string_view path;
      if (!r.Text(path) || !ReadBlock(r, d.Facts, d.Hash, d.Racy))
        return false;
      d.Path = path;
    }
  }
  if (!ReadTexts(r, states) || !r.AtEnd())
    return false;
  Records = std::move(records);
  Versions = std::move(versions);
  States = std::move(states);
  contexts_ = std::move(contexts);
  return true;
}

void TRecordsFile::Load(const std::string& fileName, TDisk& disk) {
  // Parse leaves the store empty on any fault, and a file that cannot be
  // read gives no records rather than some.
  try {
    disk.ReadFileBytes(fileName, [&](std::string_view text) { Parse(text); });
  } catch (const Exception&) {
    Parse({});
  }
}

bool TRecordsFile::Save(const std::string& fileName, const std::string& tempName,
                        TDisk& disk) const {
  try {
    // Written whole under the second name, then renamed over the old file:
    // a reader sees the old records or the new ones, never part of either.
    WriteFileAtomically(fileName, tempName, Serialise(), disk);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

/*
 * Turns the three maps of a records store into one text and back. The writer puts out
 * length-prefixed items, with a count before each list, and the reader takes them in exactly that
 * order. A change to one side therefore needs the same change on the other and a new magic line,
 * since an older file would still pass its checksum and be misread. Parsing fills local maps and
 * hands them to the store only once the whole text has been accepted. A failed load leaves an
 * empty store.
 */
#include "pipeline/RecordsFile.h"

#include <charconv>
#include <cstdio>

#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"

namespace {

// The first line names the format and its version; a file of another
// version is not read.
const std::string kMagic = "kxr2-deps 2\n";

std::string HashHex(const TContentHash& hash) {
  // 32 digits and the terminating zero. Both halves are padded to 16 digits because Parse finds
  // the checksum by its fixed width: High 1 and Low 255 give fifteen zeros, "1", fourteen zeros,
  // "ff".
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.High),
                static_cast<unsigned long long>(hash.Low));
  return text;
}

// Items as "<length>:<bytes>", so that any byte may stand in a name.
class TWriter {
public:
  void Text(const std::string& text) {
    // The length counts bytes: "abc" becomes "3:abc", an empty text "0:", and the number 42
    // "2:42".
    out_ += std::to_string(text.size());
    out_ += ':';
    out_ += text;
  }
  void Number(std::int64_t n) { Text(std::to_string(n)); }
  void Unsigned(std::uint64_t n) { Text(std::to_string(n)); }
  std::string& Out() { return out_; }

private:
  std::string out_;
};

// Walks the items between two offsets of a text it only refers to, so the text must outlive the
// reader. After a false result the position may already have moved past the bad item; callers give
// up at the first one.
class TReader {
public:
  TReader(const std::string& text, std::size_t from, std::size_t end)
      : text_(text), at_(from), end_(end) {}
  bool Text(std::string& value) {
    const char* first = nullptr;
    std::size_t length = 0;
    if (!Item(first, length))
      return false;
    value.assign(first, length);
    return true;
  }
  // Read where it stands, without a copy.
  template <typename T> bool Number(T& value) {
    const char* first = nullptr;
    std::size_t length = 0;
    if (!Item(first, length) || length == 0)
      return false;
    // The whole item must be the number and must fit T: "3:12x" stops before the "x" and is
    // refused, as is a minus sign for an unsigned T.
    auto [ptr, ec] = std::from_chars(first, first + length, value);
    return ec == std::errc() && ptr == first + length;
  }
  bool AtEnd() const { return at_ == end_; }

private:
  // The next item's bytes, where they stand in the text.
  bool Item(const char*& first, std::size_t& length) {
    const char* from = text_.data() + at_;
    const char* last = text_.data() + end_;
    // The digits are looked for only up to end_, so a length can never run on into the checksum
    // behind the body.
    auto [ptr, ec] = std::from_chars(from, last, length);
    if (ec != std::errc() || ptr == last || *ptr != ':')
      return false;
    const std::size_t start = static_cast<std::size_t>(ptr - text_.data()) + 1;
    // Compared by subtraction, because start + length could wrap for a huge length. With end_ 20
    // and start 18, a length of 5 exceeds the 2 bytes left and is refused.
    if (length > end_ - start)
      return false;
    first = text_.data() + start;
    at_ = start + length;
    return true;
  }

  const std::string& text_;
  std::size_t at_;
  const std::size_t end_;
};

void WriteFacts(TWriter& w, const TFileFacts& f) {
  w.Number(static_cast<int>(f.Kind));
  w.Unsigned(f.Size);
  w.Number(f.ModifiedNs);
  w.Number(f.ChangedNs);
  w.Unsigned(f.Volume);
  w.Unsigned(f.Index);
}

bool ReadFacts(TReader& r, TFileFacts& f) {
  int kind = 0;
  // Checked before the cast, so that no value outside the enumeration gets into a record. Unknown
  // must stay the highest kind, or records of a higher one would not read back.
  if (!r.Number(kind) || kind < 0 || kind > static_cast<int>(TFileKind::Unknown))
    return false;
  f.Kind = static_cast<TFileKind>(kind);
  return r.Number(f.Size) && r.Number(f.ModifiedNs) && r.Number(f.ChangedNs) &&
         r.Number(f.Volume) && r.Number(f.Index);
}

void WriteHash(TWriter& w, const TContentHash& h) {
  w.Unsigned(h.High);
  w.Unsigned(h.Low);
}

bool ReadHash(TReader& r, TContentHash& h) {
  return r.Number(h.High) && r.Number(h.Low);
}

} // namespace

// Maps are walked in key order, so equal stores give equal texts. An empty store has the body
// "1:01:01:0", its three zero counts.
std::string TRecordsFile::Serialise() const {
  TWriter w;
  w.Unsigned(Versions.size());
  for (const auto& [identity, version] : Versions) {
    w.Text(identity);
    w.Text(version);
  }
  w.Unsigned(Records.size());
  for (const auto& [command, record] : Records) {
    w.Text(command);
    w.Text(record.Context);
    w.Number(record.RunsCommands ? 1 : 0);
    WriteFacts(w, record.Target);
    WriteHash(w, record.TargetHash);
    w.Number(record.TargetRacy ? 1 : 0);
    w.Unsigned(record.Dependencies.size());
    for (const TDependency& d : record.Dependencies) {
      w.Text(d.Path);
      WriteFacts(w, d.Facts);
      WriteHash(w, d.Hash);
      w.Number(d.Racy ? 1 : 0);
    }
  }
  w.Unsigned(States.size());
  for (const auto& [identity, state] : States) {
    w.Text(identity);
    w.Text(state);
  }
  std::string text = kMagic + w.Out();
  // The checksum covers everything before it: a file cut short or changed
  // by anything else is not read.
  const std::string checksum = HashHex(HashText(text));
  text += '\n';
  text += checksum;
  text += '\n';
  return text;
}

bool TRecordsFile::Parse(const std::string& text) {
  // Emptied first, so that each refusal below leaves no earlier records behind.
  Records.clear();
  Versions.clear();
  States.clear();
  // magic, body, "\n", 32 hex digits, "\n"
  if (text.size() < kMagic.size() + 34 || text.compare(0, kMagic.size(), kMagic) != 0 ||
      text.back() != '\n' || text[text.size() - 34] != '\n')
    return false;
  // The offset of the line break before the checksum. For an empty store the text has 12 + 9 + 34
  // = 55 bytes, and the body ends at 21.
  const std::size_t bodyEnd = text.size() - 34;
  // Hashes the same bytes as Serialise did: magic and body, without the line break that follows
  // them.
  if (text.substr(bodyEnd + 1, 32) != HashHex(HashText(text.substr(0, bodyEnd))))
    return false;
  TReader r(text, kMagic.size(), bodyEnd);
  std::map<std::string, TTranslationRecord> records;
  std::map<std::string, std::string> versions;
  std::size_t count = 0;
  if (!r.Number(count))
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string identity, version;
    if (!r.Text(identity) || !r.Text(version))
      return false;
    versions[identity] = version;
  }
  if (!r.Number(count))
    return false;
  // The count is not used to reserve memory; a count larger than the items present ends at the
  // first read that fails.
  for (std::size_t i = 0; i < count; ++i) {
    std::string command;
    TTranslationRecord record;
    int runsCommands = 0, targetRacy = 0;
    std::size_t deps = 0;
    if (!r.Text(command) || !r.Text(record.Context) || !r.Number(runsCommands) ||
        !ReadFacts(r, record.Target) || !ReadHash(r, record.TargetHash) || !r.Number(targetRacy) ||
        !r.Number(deps))
      return false;
    record.RunsCommands = runsCommands != 0;
    record.TargetRacy = targetRacy != 0;
    for (std::size_t k = 0; k < deps; ++k) {
      TDependency d;
      int racy = 0;
      if (!r.Text(d.Path) || !ReadFacts(r, d.Facts) || !ReadHash(r, d.Hash) || !r.Number(racy))
        return false;
      d.Racy = racy != 0;
      record.Dependencies.push_back(std::move(d));
    }
    records[command] = std::move(record);
  }
  std::map<std::string, std::string> states;
  if (!r.Number(count))
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string identity, state;
    if (!r.Text(identity) || !r.Text(state))
      return false;
    states[identity] = state;
  }
  // Bytes left over after the last state mean that the counts and the items disagree, so the whole
  // text is refused.
  if (!r.AtEnd())
    return false;
  Records = std::move(records);
  Versions = std::move(versions);
  States = std::move(states);
  return true;
}

void TRecordsFile::Load(const std::string& fileName) {
  std::string text;
  try {
    text = LoadTextFromFile(fileName);
  } catch (const Exception&) {
    // An empty text is shorter than the smallest one Parse accepts (46 bytes), so a failed read
    // takes the same way as a corrupt file.
    text.clear();
  }
  if (!Parse(text)) {
    Records.clear();
    Versions.clear();
    States.clear();
  }
}

bool TRecordsFile::Save(const std::string& fileName, const std::string& tempName) const {
  try {
    // The old file is replaced only after the new text is written in full; a failure in either
    // step ends at the deletion of the temporary file.
    SaveTextToFile(Serialise(), tempName);
    if (MoveFileReplacing(tempName, fileName) == 0)
      return true;
  } catch (const Exception&) {
  }
  DeleteFileIfExists(tempName);
  return false;
}

// The records file: what is written reads back as exactly the same records,
// contexts are held once and shared, and any fault gives no records at all.
#include "records/RecordsFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "UnitSupport.h"

namespace {

const std::string kMagic = "kxr2-deps 3\n";
// Bytes that follow the body: a newline, the 32 hex digits of the hash and a closing newline, so 1
// + 32 + 1 = 34. Wrapped writes these bytes and BodyOf cuts them off, so the two must change
// together.
constexpr std::size_t kTrailer = 34;

// The facts are filled by position, so a change in the field order of TFileFacts would silently
// put these numbers in other fields. The fifth is fixed at 7; files made here differ only in the
// four arguments.
TFileFacts File(std::uint64_t size, std::int64_t modified, std::int64_t changed,
                std::uint64_t index) {
  return {TFileKind::Regular, size, modified, changed, 7, index};
}
TFileFacts Kind(TFileKind kind) {
  TFileFacts facts;
  facts.Kind = kind;
  return facts;
}

TRecordsFile SampleStore() {
  TRecordsFile store;
  TTranslationRecord record;
  record.Context = TRecordContext("dir=/p/\nPATH=/bin\n");
  // The second name holds a newline and "12:" so that a reader that looked for separators inside
  // names, instead of taking their exact length, would split it and fail the round trip.
  record.Dependencies = {{"inc1/a.m4", File(3, 1, 2, 3), {4, 5}, true},
                         {"a name\nwith: 12:odd bytes", Kind(TFileKind::Missing), {}, false},
                         {"inc2", Kind(TFileKind::Directory), {}, false}};
  record.TranslatedFacts = File(9, -1, 2, 77);
  record.TranslatedHash = {0xffffffffffffffffull, 1};
  record.TranslatedRacy = false;
  store.Records["\"m4\" -o\"M4Trace.log\" \"/p/s.mql\""] = record;
  // The map already holds its own copy, so the same variable is reused: "other" keeps the context
  // and the translated file's facts, but runs commands and has no dependencies.
  record.RunsCommands = true;
  record.Dependencies.clear();
  store.Records["other"] = record;
  store.Versions["m4\n/usr/bin/m4\n1 2 3"] = "m4 (GNU M4) 1.4.19";
  store.States["-P\nm4\n/usr/bin/m4\n1 2 3"] = "V1\nF9,6\nm4_syscmdsyscmd\n";
  return store;
}

// Names and numbers at their edges: every byte value in a name, an empty
// name and context, the extreme times and sizes, racy facts that are all
// zero, a kind with no other fact.
TRecordsFile EdgeStore() {
  std::string anyByte;
  // The counter is an int because a one-byte counter could not reach 256 and the loop would not
  // end. The first byte added is zero, which also catches code that treats names as C strings.
  for (int b = 0; b < 256; ++b)
    anyByte += static_cast<char>(b);
  constexpr auto kMaxU = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMinI = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMaxI = std::numeric_limits<std::int64_t>::max();
  TRecordsFile store;
  TTranslationRecord record;
  record.Context = TRecordContext(anyByte);
  record.Dependencies = {
      {anyByte, {TFileKind::Unknown, kMaxU, kMinI, kMaxI, kMaxU, kMaxU}, {kMaxU, kMaxU}, true},
      {"", Kind(TFileKind::Missing), {}, true},
      {"z", Kind(TFileKind::Regular), {0, 1}, false},
      {"only a time", {TFileKind::Regular, 0, -1, 0, 0, 0}, {}, false}};
  record.TranslatedFacts = {};
  record.TranslatedRacy = true;
  store.Records[anyByte] = record;
  record.Context = TRecordContext();
  record.Dependencies.clear();
  store.Records[""] = record;
  store.Versions[""] = "";
  store.States[anyByte] = anyByte;
  return store;
}

// Contexts are compared here by their text, so a store whose contexts are equal but held apart
// still passes; sharing has its own test below.
bool SameRecords(const TRecordsFile& a, const TRecordsFile& b) {
  return a.Versions == b.Versions && a.States == b.States && a.Records == b.Records;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one byte after each match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A body under a correct header and checksum, so that its faults are not
// hidden behind a checksum failure.
std::string Wrapped(const std::string& body) {
  const std::string text = kMagic + body;
  // The hash covers the first line and the body, but not the newline put before the hash.
  return text + '\n' + ContentHashHex(HashText(text)) + '\n';
}

std::string BodyOf(const std::string& text) {
  // The text must be at least 12 + 34 = 46 bytes long, or the unsigned subtraction wraps round. A
  // text of 100 bytes gives a body of 54.
  return text.substr(kMagic.size(), text.size() - kMagic.size() - kTrailer);
}

TEST(RecordsFile, RecordsReadBackAsWritten) {
  const std::vector<std::pair<std::string, TRecordsFile>> cases = {
      {"sample", SampleStore()}, {"edges", EdgeStore()}, {"empty", TRecordsFile()}};
  for (const auto& [name, store] : cases) {
    const std::string written = store.Serialise();
    TRecordsFile read;
    ASSERT_TRUE(read.Parse(written)) << name;
    EXPECT_TRUE(SameRecords(store, read)) << name;
    // Writing the read store again must give the same bytes, which also catches a difference that
    // SameRecords does not look at.
    EXPECT_EQ(read.Serialise(), written) << name;
  }
}

TEST(RecordsFile, EachContextHeldOnceAndShared) {
  const std::string here = "dir=/p/\nPATH=/bin\nm4\n/usr/bin/m4\n1 2 3";
  const std::string there = "dir=/q/\nPATH=/bin\nm4\n/usr/bin/m4\n1 2 3";
  TRecordsFile store;
  const TRecordContext shared(here);
  for (const char* key : {"a", "b", "c"})
    store.Records[key].Context = shared;
  // The same text held apart is still the same context.
  store.Records["d"].Context = TRecordContext(here);
  store.Records["e"].Context = TRecordContext(there);
  const std::string written = store.Serialise();
  // Five records use two texts, and neither text contains the other, so a count above one means a
  // context was written per record.
  EXPECT_EQ(Occurrences(written, here), 1u);
  EXPECT_EQ(Occurrences(written, there), 1u);

  TRecordsFile read;
  ASSERT_TRUE(read.Parse(written));
  // This reference points into the store just read, so the records must stay in place while it is
  // used.
  const TRecordContext& a = read.Records.at("a").Context;
  for (const char* key : {"b", "c", "d"})
    EXPECT_TRUE(read.Records.at(key).Context.SharesTextWith(a)) << key;
  EXPECT_FALSE(read.Records.at("e").Context.SharesTextWith(a));
  EXPECT_EQ(a.Text(), here);
  EXPECT_EQ(read.Records.at("e").Context.Text(), there);
  // The program's context finds the records' own; a new text is a new one,
  // equal to any other of its text.
  EXPECT_TRUE(read.SharedContext(here).SharesTextWith(a));
  const TRecordContext elsewhere = read.SharedContext("dir=/r/");
  EXPECT_FALSE(elsewhere.SharesTextWith(a));
  EXPECT_TRUE(read.SharedContext("dir=/r/").SharesTextWith(elsewhere));
}

TEST(RecordsFile, ContextsEqualExactlyWhenTheirTextsAre) {
  struct Case {
    TRecordContext A, B;
    bool Equal;
  };
  const TRecordContext shared("x");
  const std::vector<Case> cases = {
      {shared, shared, true},
      {TRecordContext("x"), TRecordContext("x"), true},
      {TRecordContext("x"), TRecordContext("y"), false},
      {TRecordContext("x"), TRecordContext("x\n"), false},
      {TRecordContext(), TRecordContext(""), true},
      {TRecordContext(), TRecordContext("x"), false},
  };
  for (const Case& c : cases) {
    // Both orders are compared, since equality must not depend on which side is the default
    // context or the longer text.
    EXPECT_EQ(c.A == c.B, c.Equal) << c.A.Text() << " | " << c.B.Text();
    EXPECT_EQ(c.B == c.A, c.Equal) << c.A.Text() << " | " << c.B.Text();
  }
}

TEST(RecordsFile, AnyFaultGivesNoRecords) {
  const std::string good = SampleStore().Serialise();
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  std::string otherVersion = good;
  otherVersion.replace(0, 11, "kxr2-deps 2");

  // Faults of the body itself, under a correct checksum. One record "KEYa"
  // with one dependency "DEP", and a second record "KEYb".
  TRecordsFile small;
  TTranslationRecord record;
  record.Context = TRecordContext("ctx");
  record.TranslatedFacts = File(1, 2, 3, 4);
  record.Dependencies = {{"DEP", File(5, 6, 7, 8), {9, 10}, false}};
  small.Records["KEYa"] = record;
  small.Records["KEYb"] = record;
  // Both records carry "DEP", so the searches below meet the first one written, that of "KEYa".
  const std::string body = BodyOf(small.Serialise());
  const std::size_t key = body.find("KEYa") + 4; // the record's context number follows
  const std::size_t dep = body.find("DEP") + 3;  // the dependency's kind and flags follow
  // Each call changes one byte in a fresh copy and computes the checksum anew, so a case holds a
  // single fault and the body stays intact for the next.
  auto changed = [&](std::size_t at, char byte) {
    std::string b = body;
    b[at] = byte;
    return Wrapped(b);
  };
  // The unchanged body must be accepted first; otherwise the refusals below could come from the
  // wrapping and prove nothing about the changed byte.
  ASSERT_TRUE(TRecordsFile().Parse(Wrapped(body)));

  // Both records share the one context "ctx", so 0 is the only valid number and 1 is past the
  // table. Lengths and counts take eight bytes, low byte first: a 1 in the byte just before "DEP"
  // turns its length 3 into 3 + 2^56. Changing the last letter of a key makes "KEYa" occur twice,
  // or puts "KEYc" before "KEYb".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 10)},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"one bit changed", flipped},
      {"another version", otherVersion},
      {"something else entirely", "<project/>\n"},
      {"trailing bytes", good + "x"},
      {"body cut short", Wrapped(body.substr(0, body.size() - 1))},
      {"body with a byte more", Wrapped(body + '\0')},
      {"context number past the table", changed(key, 1)},
      {"runs commands neither 0 nor 1", changed(key + 8, 2)},
      {"kind out of range", changed(dep, 9)},
      {"unknown flag", changed(dep + 1, 6)},
      {"a key twice", changed(body.find("KEYb") + 3, 'a')},
      {"keys out of order", changed(body.find("KEYa") + 3, 'c')},
      {"a count past the end", changed(body.find("DEP") - 9, 1)},
      {"a length past the end", changed(body.find("DEP") - 1, 1)},
  };
  for (const auto& [name, text] : cases) {
    // The store starts filled, so a refused text must also clear what was there before, not merely
    // add nothing.
    TRecordsFile store = SampleStore();
    EXPECT_FALSE(store.Parse(text)) << name;
    EXPECT_TRUE(store.Records.empty() && store.Versions.empty() && store.States.empty()) << name;
  }
}

TEST(RecordsFile, SavedThroughASecondNameAndLoaded) {
  unit::TempDir dir;
  const std::string file = dir.Path() + "/p.xml.deps";
  const std::string temp = file + "-new";
  ASSERT_TRUE(SampleStore().Save(file, temp));
  // The second name must be gone once Save succeeds, as it only carries the content until the file
  // is in place.
  EXPECT_FALSE(unit::Exists(temp));
  TRecordsFile loaded;
  loaded.Load(file);
  EXPECT_TRUE(SameRecords(SampleStore(), loaded));
  // Unreadable or foreign: ignored, never an error.
  unit::WriteFile(file, "garbage");
  // The store still holds the records of the first load, so finding it empty shows that a failed
  // load drops them.
  loaded.Load(file);
  EXPECT_TRUE(loaded.Records.empty());
  loaded.Load(dir.Path() + "/missing.deps");
  EXPECT_TRUE(loaded.Records.empty());
  // A directory exists under its name but cannot be read as a file, a different failure from the
  // missing file above.
  loaded.Load(dir.Path());
  EXPECT_TRUE(loaded.Records.empty());
}

} // namespace

/*
 * Checks TCompileState, the record of which translation and which bak a target, named by its key,
 * holds of a source. An event call changes the state in memory and writes a checksummed line to a
 * journal; a second object opened on the same path replays that journal, so a test can write in
 * one scope, leave it, and compare what a new object reads. The parse tests skip the disk and hand
 * text straight to Parse. Small helpers build values from a number and journals with correct
 * checksums and headers, so that a test can spoil one byte and expect either a damaged, empty
 * state or the loss of the last line alone.
 */
#include "compile/CompileState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "UnitPlatform.h"
#include "common/KXRExceptions.h"
#include "files/RunFiles.h"
#include "util/Sha256.h"

namespace {

// The digest is 64 hex digits, which need no escaping, so the tests can paste this key into
// journal text just as the state writes it.
const std::string kKey = Sha256Hex("sqlite3 db.sqlite\n/p");
// Asking for the same sources under this second key shows that entries of one target do not leak
// into another.
const std::string kOtherKey = Sha256Hex("psql -d other\n/p");

// Different n give different values in both parts: n = 1 gives the hash halves 1 and
// 0xfffffffffffffffe and the number 101.
TKnownContent Translation(std::uint64_t n) {
  return {{n, ~n}, 100 + n};
}

// The hash halves are swapped against Translation(n), so a mix-up of the two would show. An odd n
// sets Racy, so a loop over n covers both flag values; the -5 covers a signed field, and n = 1
// gives the facts 101 and 8 at the two ends.
TDependency BakFile(const std::string& path, std::uint64_t n) {
  TDependency bak;
  bak.Path = path;
  bak.Facts = {TFileKind::Regular, 100 + n, -5, 1'700'000'000'123'456'789, 42, 7 + n};
  bak.Hash = {~n, n};
  bak.Racy = n % 2 == 1;
  return bak;
}

// ASSERT_TRUE leaves this helper before an empty optional is dereferenced; the calling test
// records the failure and carries on.
void ExpectSameBak(const std::optional<TDependency>& got, const TDependency& want) {
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Path, want.Path);
  EXPECT_EQ(got->Facts, want.Facts);
  EXPECT_EQ(got->Hash, want.Hash);
  EXPECT_EQ(got->Racy, want.Racy);
}

// Counts line breaks, so the header counts as one line and a last line cut before its break is not
// counted.
std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// An event as a journal line, under its correct checksum.
std::string JournalLine(const std::string& event) {
  // The checksum covers the event text alone, without the blank before it or the line break after
  // it.
  const TContentHash hash = HashText(event);
  // Two halves of 16 digits, the high one first, and the terminating NUL make 33.
  char checksum[33];
  std::snprintf(checksum, sizeof checksum, "%016llx%016llx",
                static_cast<unsigned long long>(hash.High),
                static_cast<unsigned long long>(hash.Low));
  return std::string(checksum) + " " + event + "\n";
}

// A journal of the events as runs append them: the header names where the
// last line starts. tail (a line cut short) follows as the last append.
std::string Journal(const std::vector<std::string>& events, const std::string& tail = "") {
  // The zeros hold the place of an offset that is known only at the end. As the field has a fixed
  // width, filling it in later moves no line.
  std::string text = "kxr2-state 2 0000000000000000\n";
  // Without events or a tail the header names its own end: 30, written as 000000000000001e.
  std::size_t last = text.size();
  for (const std::string& event : events) {
    last = text.size();
    text += JournalLine(event);
  }
  // The tail counts as the last append, so the header must name its start; otherwise the cut would
  // lie in a place the header does not allow for.
  if (!tail.empty()) {
    last = text.size();
    text += tail;
  }
  char at[17];
  std::snprintf(at, sizeof at, "%016llx", static_cast<unsigned long long>(last));
  // "kxr2-state 2 " takes 13 characters, so the 16 digits start at offset 13 and the line break
  // stays at 29.
  text.replace(13, 16, at);
  return text;
}

// A journal of the first version, whose header tells nothing more.
std::string JournalV1(const std::vector<std::string>& events) {
  std::string text = "kxr2-state 1\n";
  for (const std::string& event : events)
    text += JournalLine(event);
  return text;
}

// The framework builds a new fixture for each test, so no test sees the journal of another.
class CompileState : public ::testing::Test {
protected:
  unit::TempDir dir_;
  // Members are initialised in the order they are declared: dir_ must stay above this line, which
  // uses it.
  const std::string file_ = dir_ / "p.xml.state";
};

// The odd names each aim at one risk of a line format split at blanks: a blank, a line break, the
// escape sign itself, bytes outside ASCII and an empty field. "%41" must come back as written and
// not as "A", and the name with a NUL needs its length, 8, to get past that byte.
TEST_F(CompileState, EventsAndAnyNameReadBackAfterReload) {
  // Names may hold any byte; the key is any text too, though a run only
  // uses TargetKeyOf.
  const std::vector<std::string> names = {"/p/plain.mql",
                                          "/p/with blank.mql",
                                          "/p/line\nbreak\r.mql",
                                          "/p/100%25 %.mql",
                                          "/p/é\xff\x01.mql",
                                          "",
                                          "%41",
                                          std::string("nul\0here", 8)};
  {
    // Nothing has been written yet: a missing file is an empty state, not a damaged one.
    TCompileState state(file_);
    EXPECT_FALSE(state.Damaged());
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The drop comes first because it forgets what is recorded for this key and source; after
      // the other two it would erase them.
      state.Drop(kKey, names[i]);
      state.Receive(kKey, names[i], Translation(i));
      state.MadeBak(kKey, names[i], BakFile(names[i] + ".bak", i));
      // The other target only ever announced a compile.
      state.Drop(kOtherKey, names[i]);
      // The value must be visible at once in the writing object, before any reload.
      EXPECT_EQ(state.Received(kKey, names[i]), Translation(i));
    }
  }
  // Plain events must leave no file with this suffix beside the journal.
  EXPECT_FALSE(unit::Exists(file_ + StateNewSuffix));
  const TCompileState loaded(file_);
  EXPECT_FALSE(loaded.Damaged());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(loaded.Received(kKey, names[i]), Translation(i)) << i;
    ExpectSameBak(loaded.Bak(kKey, names[i]), BakFile(names[i] + ".bak", i));
    // A drop without a receipt leaves nothing to be found, although the first key has entries for
    // the same names.
    EXPECT_FALSE(loaded.Received(kOtherKey, names[i])) << i;
    EXPECT_FALSE(loaded.Bak(kOtherKey, names[i])) << i;
  }
}

// A drop is tied to one key and one source but covers both kinds of entry. The neighbours, source
// b and the same source under the other key, must survive it, first in memory and then after a
// replay of the file.
TEST_F(CompileState, DropForgetsWhatCameBefore) {
  {
    TCompileState state(file_);
    state.Receive(kKey, "/p/a.mql", Translation(1));
    state.MadeBak(kKey, "/p/a.mql", BakFile("/p/a.bak", 1));
    state.Receive(kKey, "/p/b.mql", Translation(2));
    state.Receive(kOtherKey, "/p/a.mql", Translation(3));
    state.Drop(kKey, "/p/a.mql");
    EXPECT_FALSE(state.Received(kKey, "/p/a.mql"));
    EXPECT_FALSE(state.Bak(kKey, "/p/a.mql"));
  }
  TCompileState state(file_);
  EXPECT_FALSE(state.Received(kKey, "/p/a.mql"));
  EXPECT_FALSE(state.Bak(kKey, "/p/a.mql"));
  EXPECT_EQ(state.Received(kKey, "/p/b.mql"), Translation(2));
  EXPECT_EQ(state.Received(kOtherKey, "/p/a.mql"), Translation(3));
  // A new compile after the drop is seen again.
  state.Receive(kKey, "/p/a.mql", Translation(4));
  // The temporary object reads the file while state is still open, so the event must be on disk by
  // the time Receive returns.
  EXPECT_EQ(TCompileState(file_).Received(kKey, "/p/a.mql"), Translation(4));
}

// The two outcomes are kept apart by the last line break: a last line without one is taken as an
// unfinished append and left out, while a whole line that fails its checksum makes the entire file
// worthless.
TEST_F(CompileState, DamageGivesAnEmptyStateButACutShortLastLineIsLeftOut) {
  {
    TCompileState state(file_);
    state.Receive(kKey, "/p/a.mql", Translation(1));
    state.Receive(kKey, "/p/b.mql", Translation(2));
    state.Receive(kKey, "/p/c.mql", Translation(3));
  }
  const std::string good = unit::ReadFile(file_);
  // The inner find gives the end of the header, the outer one the end of the first event line.
  const std::size_t firstLineEnd = good.find('\n', good.find('\n') + 1);
  std::string middleFlipped = good;
  // This hits the second event line at index 39. The checksum and its blank take 33 characters, so
  // the seventh letter of "received" turns from "e" into "d" and the text no longer fits its
  // checksum.
  middleFlipped[firstLineEnd + 40] ^= 1;
  std::string lastFlipped = good;
  // The last line ends in "103" and a line break; the flip makes it "113". The break is still
  // there, so this counts as damage and not as a cut.
  lastFlipped[good.size() - 3] ^= 1;
  std::string otherVersion = good;
  // Only the version digit changes; the offset and the event lines stay correct, so the refusal
  // comes from the version alone.
  otherVersion.replace(0, 12, "kxr2-state 3");
  struct Case {
    const char* Name;
    std::string Text;
    bool Damaged;
    int Known; // how many of a, b, c are still known
  };
  // Losing just the final line break already costs the last event, though its text is complete. An
  // empty file is damage, unlike a missing one. Wherever Damaged is true nothing is known: no
  // entries are saved from the part before the fault.
  const std::vector<Case> cases = {
      {"whole", good, false, 3},
      {"last line cut short", good.substr(0, good.size() - 1), false, 2},
      {"last line cut after its checksum", good.substr(0, good.size() - 20), false, 2},
      {"a middle line damaged", middleFlipped, true, 0},
      {"the last whole line damaged", lastFlipped, true, 0},
      {"another version", otherVersion, true, 0},
      {"a foreign file", "<project/>\n", true, 0},
      {"an empty file", "", true, 0},
      {"the header cut short", "kxr2-state", true, 0},
      {"a line break too many", good + "\n", true, 0},
  };
  for (const Case& c : cases) {
    unit::WriteFile(file_, c.Text);
    const TCompileState state(file_);
    EXPECT_EQ(state.Damaged(), c.Damaged) << c.Name;
    int known = 0;
    for (const char* source : {"/p/a.mql", "/p/b.mql", "/p/c.mql"})
      known += state.Received(kKey, source).has_value() ? 1 : 0;
    EXPECT_EQ(known, c.Known) << c.Name;
  }
  // Not a file at all: read as damaged, without raising.
  EXPECT_TRUE(TCompileState(dir_.Path()).Damaged());
}

// Appending to such a file would not work: after a cut line the new event would join the broken
// text on one line, and after damage the file would stay unreadable. The event therefore has to
// replace the file as a whole.
TEST_F(CompileState, FirstEventAfterDamageOrACutLineWritesTheFileAnew) {
  {
    TCompileState state(file_);
    state.Receive(kKey, "/p/a.mql", Translation(1));
    state.Receive(kKey, "/p/b.mql", Translation(2));
  }
  const std::string good = unit::ReadFile(file_);
  std::string damaged = good;
  // Offset 5 past the header's line break is the fifth digit of the first line's checksum, so the
  // event text is intact and still must be rejected.
  damaged[good.find('\n') + 5] ^= 1;
  const std::string cut = good.substr(0, good.size() - 1);
  for (const auto& [text, keepsOld] : {std::pair{damaged, false}, std::pair{cut, true}}) {
    unit::WriteFile(file_, text);
    TCompileState state(file_);
    state.Receive(kOtherKey, "/p/c.mql", Translation(3));
    const std::string now = unit::ReadFile(file_);
    EXPECT_TRUE(now.starts_with("kxr2-state 2 "));
    // After the cut the header, source a and the new c remain, which is 3 lines; after damage a is
    // gone as well, which leaves 2.
    EXPECT_EQ(LineCount(now), keepsOld ? 3u : 2u);
    EXPECT_FALSE(unit::Exists(file_ + StateNewSuffix));
    const TCompileState loaded(file_);
    EXPECT_FALSE(loaded.Damaged());
    EXPECT_EQ(loaded.Received(kKey, "/p/a.mql").has_value(), keepsOld);
    EXPECT_EQ(loaded.Received(kOtherKey, "/p/c.mql"), Translation(3));
  }
}

// Compact rewrites the journal without overridden lines, but only once enough of them have
// gathered. The test goes to both sides of that limit and then checks that the rewritten file
// still accepts events.
TEST_F(CompileState, CompactKeepsExactlyTheLiveEntries) {
  auto source = [](int i) { return "/p/s" + std::to_string(i) + ".mql"; };
  {
    TCompileState state(file_);
    for (int i = 0; i < 20; ++i) {
      state.Drop(kKey, source(i));
      state.Receive(kKey, source(i), Translation(i));
      state.MadeBak(kKey, source(i), BakFile(source(i) + ".bak", i));
    }
    // 60 lines for 40 live ones: too few to compact.
    const std::string before = unit::ReadFile(file_);
    state.Compact();
    // Below the limit the file must stay the same byte for byte, not merely mean the same.
    EXPECT_EQ(unit::ReadFile(file_), before);
    for (int i = 0; i < 16; ++i)
      state.Drop(kKey, source(i));
    // 76 lines for 8 live ones.
    state.Compact();
    // The one is the header; the eight are a received and a bak line for each of the sources 16 to
    // 19. The drops themselves need no line, since an absent entry says the same.
    EXPECT_EQ(LineCount(unit::ReadFile(file_)), 1u + 8u);
    // Events after a compaction append to the new file.
    state.Receive(kOtherKey, source(0), Translation(99));
  }
  const TCompileState loaded(file_);
  EXPECT_FALSE(loaded.Damaged());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(loaded.Received(kKey, source(i)).has_value(), i >= 16) << i;
    EXPECT_EQ(loaded.Bak(kKey, source(i)).has_value(), i >= 16) << i;
  }
  EXPECT_EQ(loaded.Received(kKey, source(17)), Translation(17));
  ExpectSameBak(loaded.Bak(kKey, source(17)), BakFile(source(17) + ".bak", 17));
  EXPECT_EQ(loaded.Received(kOtherKey, source(0)), Translation(99));
}

TEST_F(CompileState, WriteFailureRaisesNamingTheFile) {
  // Two ways to make a write fail without touching permissions: a path that is a directory, and a
  // file in a directory that does not exist.
  const std::vector<std::string> files = {dir_.Path(), dir_ / "missing/p.xml.state"};
  for (const std::string& file : files) {
    const std::vector<std::function<void(TCompileState&)>> events = {
        [](TCompileState& s) { s.Drop(kKey, "/p/a.mql"); },
        [](TCompileState& s) { s.Receive(kKey, "/p/a.mql", Translation(1)); },
        [](TCompileState& s) { s.MadeBak(kKey, "/p/a.mql", BakFile("/p/a.bak", 1)); },
    };
    for (const auto& event : events) {
      // Each event gets a new object, so a failure of one event cannot cause or hide that of the
      // next.
      TCompileState state(file);
      try {
        event(state);
        ADD_FAILURE() << file << ": no failure";
      } catch (const EKXRException& e) {
        EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
      }
      // A receipt that could not be written must not be remembered in memory either, or this run
      // would trust something that the next one cannot know.
      EXPECT_FALSE(state.Received(kKey, "/p/a.mql"));
      state.Compact(); // never raises
    }
  }
}

// The events go through Parse in order, and Serialise must then give the reduced form of the same
// state. Input may spell a number loosely, such as 0001 or -0, but the output has one spelling of
// each.
TEST(CompileStateParse, EveryEventKindOverridesAndEscapesReadAsWritten) {
  const std::string d1 = "000102030405060708090a0b0c0d0e0f";
  const std::string d2 = "f0e0d0c0b0a090807060504030201000";
  const std::string d3 = "ffffffffffffffffffffffffffffffff";
  const std::vector<std::string> events = {
      "received " + kKey + " /p/a.mql " + d1 + " 10",
      "bak " + kKey + " /p/a.mql /p/a.bak 1 10 -5 1700000000123456789 42 7 " + d2 + " 0",
      // Escapes in every name field; the key is any text too.
      "received " + kKey + " /p/with%20blank%25.mql " + d2 + " 0",
      "bak " + kKey + " /p/with%20blank%25.mql /p/%7F%FF%0A.bak 4 18446744073709551615 " +
          "-9223372036854775808 9223372036854775807 0 00000000000000000000001 " + d3 + " 1",
      "received k%202 /p/a.mql " + d3 + " 5",
      // An empty name.
      "received " + kKey + "  " + d1 + " 0",
      // Later events override earlier ones: a received replaces one, a
      // drop forgets both, of that key and source only.
      "received " + kKey + " /p/a.mql " + d3 + " 11",
      "bak " + kKey + " /p/c.mql /p/c.bak 1 0001 -0 1 1 1 " + d1 + " 0",
      "drop " + kKey + " /p/c.mql",
      "received " + kKey + " /p/c.mql " + d2 + " 3",
      "drop k%202 /p/a.mql",
      "drop " + kKey + " /p/never.mql",
  };
  // A last append cut short is left out, in either version.
  const std::string cut = JournalLine("received " + kKey + " /p/b.mql " + d1 + " 1").substr(0, 60);
  for (const std::string& text : {Journal(events, cut), JournalV1(events) + cut}) {
    // No file exists under this path and none is needed: Parse and Serialise work on text, and
    // this test sends no event that would write.
    TCompileState state("kxr2-test-missing-directory/p.xml.state");
    state.Parse(text);
    ASSERT_FALSE(state.Damaged());
    // The second receipt replaced 10 with 11 and d1 with d3, whose 32 digits f set every bit of
    // both halves.
    EXPECT_EQ(state.Received(kKey, "/p/a.mql"), (TKnownContent{{0xffffffffffffffff, ~0ull}, 11}));
    TDependency aBak;
    aBak.Path = "/p/a.bak";
    aBak.Facts = {TFileKind::Regular, 10, -5, 1'700'000'000'123'456'789, 42, 7};
    aBak.Hash = {0xf0e0d0c0b0a09080, 0x7060504030201000};
    // The bak recorded before that second receipt is still there: a receipt replaces a receipt and
    // leaves the bak alone.
    ExpectSameBak(state.Bak(kKey, "/p/a.mql"), aBak);
    EXPECT_EQ(state.Received(kKey, "/p/with blank%.mql"),
              (TKnownContent{{0xf0e0d0c0b0a09080, 0x7060504030201000}, 0}));
    TDependency blankBak;
    blankBak.Path = "/p/\x7f\xff\n.bak";
    // The kind 4 reads as Unknown, and the other fields sit at the limits of their types; the last
    // one, written with many leading zeros, is plain 1.
    blankBak.Facts = {TFileKind::Unknown, 18'446'744'073'709'551'615u, INT64_MIN, INT64_MAX, 0, 1};
    blankBak.Hash = {~0ull, ~0ull};
    blankBak.Racy = true;
    ExpectSameBak(state.Bak(kKey, "/p/with blank%.mql"), blankBak);
    // In the journal an empty name shows as two blanks in a row, so fields must be split at single
    // blanks.
    EXPECT_EQ(state.Received(kKey, ""),
              (TKnownContent{{0x0001020304050607, 0x08090a0b0c0d0e0f}, 0}));
    EXPECT_EQ(state.Received(kKey, "/p/c.mql"),
              (TKnownContent{{0xf0e0d0c0b0a09080, 0x7060504030201000}, 3}));
    // The drop took this bak away and the later receipt does not bring it back.
    EXPECT_FALSE(state.Bak(kKey, "/p/c.mql"));
    EXPECT_FALSE(state.Received("k 2", "/p/a.mql"));
    EXPECT_FALSE(state.Received(kKey, "/p/b.mql"));
    EXPECT_FALSE(state.Received(kKey, "/p/never.mql"));
    EXPECT_FALSE(state.Received(kOtherKey, "/p/a.mql"));

    // Written anew: the live entries alone, by key and then source, each
    // name escaped and each number in its one spelling.
    EXPECT_EQ(
        state.Serialise(),
        Journal({
            "received " + kKey + "  " + d1 + " 0",
            "received " + kKey + " /p/a.mql " + d3 + " 11",
            "bak " + kKey + " /p/a.mql /p/a.bak 1 10 -5 1700000000123456789 42 7 " + d2 + " 0",
            "received " + kKey + " /p/c.mql " + d2 + " 3",
            "received " + kKey + " /p/with%20blank%25.mql " + d2 + " 0",
            "bak " + kKey + " /p/with%20blank%25.mql /p/%7F%FF%0A.bak 4 " +
                "18446744073709551615 -9223372036854775808 9223372036854775807 0 1 " + d3 + " 1",
        }));
  }
}

// Each line carries a correct checksum and a line break, so it is refused for its form and not as
// a damaged or cut line.
TEST(CompileStateParse, AnEventOfAnyOtherFormIsDamage) {
  const std::string d = "000102030405060708090a0b0c0d0e0f";
  // The blank at the end stands before the number, so the prefix used by itself is an event with
  // an empty last field.
  const std::string received = "received " + kKey + " /p/a.mql " + d + " ";
  const std::string bak = "bak " + kKey + " /p/a.mql /p/a.bak ";
  const std::string bakEnd = " " + d + " 0";
  // The numbers out of range lie right beside the limit: 18446744073709551616 is one more than 64
  // bits hold. "%41" is refused because "A" needs no escape, and "%0a" because escapes use
  // upper-case digits, so one name has just one spelling.
  const std::vector<std::string> events = {
      // Event words and field counts.
      "Received " + kKey + " /p/a.mql " + d + " 5",
      "drop " + kKey,
      "drop " + kKey + " /p/a.mql extra",
      received,
      received + "5 ",
      received + "5 6",
      "received " + kKey + " /p/a.mql " + d,
      "received  " + kKey + " /p/a.mql " + d + " 5",
      // Digests: 32 lower-case hex digits exactly.
      "received " + kKey + " /p/a.mql 000102030405060708090A0B0C0D0E0F 5",
      "received " + kKey + " /p/a.mql " + d.substr(1) + " 5",
      "received " + kKey + " /p/a.mql " + d + "0 5",
      "received " + kKey + " /p/a.mql 0001020304050607g8090a0b0c0d0e0f 5",
      // Numbers: decimal digits, a sign only where negative values exist,
      // within the field's range.
      received + "+5",
      received + "-5",
      received + "",
      received + "5x",
      received + "0x5",
      received + "18446744073709551616",
      received + "99999999999999999999",
      bak + "1 0 -9223372036854775809 0 0 0" + bakEnd,
      bak + "1 0 9223372036854775808 0 0 0" + bakEnd,
      bak + "1 0 - 0 0 0" + bakEnd,
      bak + "5 0 0 0 0 0" + bakEnd,
      bak + "-1 0 0 0 0 0" + bakEnd,
      bak + "1 0 0 0 0 0 " + d + " 2",
      bak + "1 0 0 0 0" + bakEnd,
      // Names: only the form Escaped writes.
      "received " + kKey + " /p/%41.mql " + d + " 5",
      "received " + kKey + " /p/%0a.mql " + d + " 5",
      "received " + kKey + " /p/%2.mql " + d + " 5",
      "received " + kKey + " /p/a.mql% " + d + " 5",
      "received " + kKey + " /p/\xff.mql " + d + " 5",
      "received " + kKey + " /p/\x7f.mql " + d + " 5",
      "received " + kKey + " /p/a\t.mql " + d + " 5",
      "received " + kKey + " /p/a\r.mql " + d + " 5",
      "received " + kKey + "\xe9 /p/a.mql " + d + " 5",
      bak + "/p/%ZZ 1 0 0 0 0 0" + bakEnd,
  };
  TCompileState state("kxr2-test-missing-directory/p.xml.state");
  for (const std::string& event : events) {
    // The good event for b comes first, so that its loss shows that damage empties the whole
    // state. The object is used again for the next case, so a Parse must leave nothing of the one
    // before.
    state.Parse(Journal({"received " + kKey + " /p/b.mql " + d + " 1", event}));
    EXPECT_TRUE(state.Damaged()) << event;
    EXPECT_FALSE(state.Received(kKey, "/p/b.mql")) << event;
    // A damaged state is written as the bare header.
    EXPECT_EQ(state.Serialise(), Journal({})) << event;
  }
}

// The key depends on the command and the directory together: another directory or one more blank
// gives another key. The journal may hold that key but no part of the command, which can carry a
// password.
TEST_F(CompileState, OnlyTheDigestOfATargetCommandIsStored) {
  const std::string command = "psql postgresql://kxr:S3cret@db/prod";
  const std::string key = TargetKeyOf(command, dir_.Path());
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, TargetKeyOf(command, dir_ / "other"));
  EXPECT_NE(key, TargetKeyOf(command + " ", dir_.Path()));
  TCompileState(file_).Receive(key, "/p/a.mql", Translation(1));
  const std::string text = unit::ReadFile(file_);
  EXPECT_EQ(text.find("S3cret"), std::string::npos);
  EXPECT_NE(text.find(key), std::string::npos);
}

} // namespace

// The header tells where the last append starts, so a reader can tell an unfinished append from a
// file that lost more. A cut is accepted from that offset on; anything missing before it is
// damage.
TEST_F(CompileState, OnlyACutInTheLastAppendIsForgiven) {
  // Five events appended by runs, as the journal holds them.
  {
    TCompileState state(file_);
    for (std::uint64_t i = 1; i <= 5; ++i)
      state.Receive(kKey, "/p/" + std::to_string(i) + ".mql", Translation(i));
  }
  const std::string good = unit::ReadFile(file_);
  std::vector<std::size_t> starts; // where each line starts, the header's too
  // The text ends with a line break, so the last step lands on good.size() and ends the loop.
  for (std::size_t at = 0; at < good.size(); at = good.find('\n', at) + 1)
    starts.push_back(at);
  // One header and five events; starts[5] is the fifth event and starts[4] the fourth.
  ASSERT_EQ(starts.size(), 6u);
  // The header as a crash that kept the last line but not its place in the
  // header leaves it: naming the line before.
  std::string staleHeader = good;
  char at[17];
  std::snprintf(at, sizeof at, "%016llx", static_cast<unsigned long long>(starts[4]));
  staleHeader.replace(13, 16, at);
  struct Case {
    const char* Name;
    std::string Text;
    bool Damaged;
    int Known; // how many of the five are still known
  };
  // With the last line lost whole, the file ends exactly at the offset named, which is allowed;
  // one character less and the offset lies beyond the end. With the stale header, a cut inside the
  // fourth event leaves three. The offset 0x21 is 33, while the first event line starts at 30, so
  // it points into a checksum.
  const std::vector<Case> cases = {
      {"whole", good, false, 5},
      {"the last append cut short", good.substr(0, good.size() - 7), false, 4},
      {"the last append lost whole", good.substr(0, starts[5]), false, 4},
      {"cut inside the third line", good.substr(0, starts[3] + 10), true, 0},
      {"cut at the end of the fourth line", good.substr(0, starts[5] - 1), true, 0},
      {"cut inside the header", good.substr(0, 20), true, 0},
      {"the last two lines after a stale header", staleHeader, false, 5},
      {"a stale header and the last line cut", staleHeader.substr(0, good.size() - 3), false, 4},
      {"a stale header, cut inside the line it names", staleHeader.substr(0, starts[4] + 5), false,
       3},
      {"the header naming no line start", good.substr(0, 13) + "0000000000000021" + good.substr(29),
       true, 0},
  };
  for (const Case& c : cases) {
    unit::WriteFile(file_, c.Text);
    const TCompileState state(file_);
    EXPECT_EQ(state.Damaged(), c.Damaged) << c.Name;
    int known = 0;
    for (int i = 1; i <= 5; ++i)
      known += state.Received(kKey, "/p/" + std::to_string(i) + ".mql").has_value() ? 1 : 0;
    EXPECT_EQ(known, c.Known) << c.Name;
  }
  // The first version cannot tell: a cut line at its end is left out, as
  // it always was, and the first event writes the file anew as version 2.
  const std::string v1 =
      JournalV1({"received " + kKey + " /p/a.mql " + std::string(32, 'a') + " 1"});
  // The version 1 header has 13 characters, so this appends the first 20 characters of the event
  // line as an unfinished one.
  unit::WriteFile(file_, v1 + v1.substr(13, 20));
  TCompileState old(file_);
  EXPECT_FALSE(old.Damaged());
  EXPECT_TRUE(old.Received(kKey, "/p/a.mql"));
  old.Drop(kKey, "/p/b.mql");
  EXPECT_TRUE(unit::ReadFile(file_).starts_with("kxr2-state 2 "));
  EXPECT_TRUE(TCompileState(file_).Received(kKey, "/p/a.mql"));
}

// Sending marks a source as unresolved until a receipt or a drop follows. Of the three sources, b
// ends with a receipt, c with a drop, and a stays open, as after a run that broke off in between.
TEST_F(CompileState, ASourceBeingSentStaysUnresolvedUntilItsEndIsRecorded) {
  {
    TCompileState state(file_);
    state.Receive(kKey, "/p/a.mql", Translation(1));
    state.MadeBak(kKey, "/p/a.mql", BakFile("/p/a.bak", 1));
    for (const char* source : {"/p/a.mql", "/p/b.mql", "/p/c.mql"})
      state.Sending(kKey, source);
    // What the target held is forgotten with the sending.
    EXPECT_FALSE(state.Received(kKey, "/p/a.mql"));
    EXPECT_FALSE(state.Bak(kKey, "/p/a.mql"));
    state.Receive(kKey, "/p/b.mql", Translation(2));
    state.Drop(kKey, "/p/c.mql");
  }
  TCompileState state(file_);
  // The mark must outlive the object that made it, because it is a later run that has to ask.
  EXPECT_TRUE(state.Unresolved(kKey, "/p/a.mql"));
  EXPECT_FALSE(state.Unresolved(kOtherKey, "/p/a.mql"));
  EXPECT_FALSE(state.Unresolved(kKey, "/p/b.mql"));
  EXPECT_EQ(state.Received(kKey, "/p/b.mql"), Translation(2));
  EXPECT_FALSE(state.Unresolved(kKey, "/p/c.mql"));
  // Written anew, the unresolved source stays so.
  TCompileState copy("kxr2-test-missing-directory/p.xml.state");
  // The round trip through text proves that a rewritten journal carries the mark too and not just
  // receipts and baks.
  copy.Parse(state.Serialise());
  EXPECT_TRUE(copy.Unresolved(kKey, "/p/a.mql"));
  // A receipt (a "/mark") resolves it.
  state.Receive(kKey, "/p/a.mql", Translation(3));
  EXPECT_FALSE(TCompileState(file_).Unresolved(kKey, "/p/a.mql"));
}

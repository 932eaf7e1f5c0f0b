// The reuse rule: a recorded dependency against what the file checks find
// now. Unchanged must mean the file m4 would read is the same; anything in
// doubt goes to the content or counts as changed.
#include "records/ReuseRule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeDisk.h"
#include "UnitSupport.h"

namespace {

// Tests the rule that decides from file facts whether recorded work still holds, and the records
// file that carries those facts from run to run. The rule tests walk tables, most rows altering
// one fact of a baseline file, and compare the verdicts without touching the disk. The records
// tests build one sample store, write it as text or into a temporary directory, read it back and
// compare it field by field. The tests share helpers but no state.
TFileFacts File(std::uint64_t size, std::int64_t modified, std::int64_t changed,
                std::uint64_t index) {
  // The volume is fixed at 7, so a row that needs another one spells out the whole aggregate with
  // 8.
  return {TFileKind::Regular, size, modified, changed, 7, index};
}
TFileFacts Kind(TFileKind kind) {
  TFileFacts facts;
  facts.Kind = kind;
  return facts;
}

// A changed size settles the matter without reading: 11 against 10 is Changed. With kind and size
// equal, a moved time, another index or another volume only raises a doubt, which CompareContent
// leaves to the bytes.
TEST(ReuseRule, RecordedDependencyAgainstTheFileNow) {
  using enum TDependencyCheck;
  const TFileFacts file = File(10, 100, 200, 5);
  struct Case {
    std::string Name;
    TFileFacts Recorded;
    bool Racy;
    TFileFacts Now;
    TDependencyCheck Expected;
  };
  // Equal facts are not always enough: Missing and Directory match themselves, but Other recorded
  // and Other found now still give Changed.
  const std::vector<Case> cases = {
      {"every fact equal", file, false, file, Unchanged},
      {"racy: only the content vouches", file, true, file, CompareContent},
      {"same size, new time (rewritten, maybe same bytes)", file, false, File(10, 101, 201, 5),
       CompareContent},
      // An edit with the old modification time put back still changes the
      // change time; a copy put in its place is another file.
      {"old time restored, change time new", file, false, File(10, 100, 300, 5), CompareContent},
      {"replaced by a copy with the same times", file, false, File(10, 100, 200, 6),
       CompareContent},
      {"other volume", file, false, {TFileKind::Regular, 10, 100, 200, 8, 5}, CompareContent},
      {"other size", file, false, File(11, 100, 200, 5), Changed},
      {"deleted", file, false, Kind(TFileKind::Missing), Changed},
      {"a directory now", file, false, Kind(TFileKind::Directory), Changed},
      {"cannot be looked at now", file, false, Kind(TFileKind::Unknown), Changed},
      {"a FIFO now", file, false, Kind(TFileKind::Other), Changed},
      // Names m4 looked at and passed over.
      {"still missing", Kind(TFileKind::Missing), false, Kind(TFileKind::Missing), Unchanged},
      {"created where it shadows", Kind(TFileKind::Missing), false, file, Changed},
      {"a directory appeared", Kind(TFileKind::Missing), false, Kind(TFileKind::Directory),
       Changed},
      {"unknown now", Kind(TFileKind::Missing), false, Kind(TFileKind::Unknown), Changed},
      {"still a directory", Kind(TFileKind::Directory), false, Kind(TFileKind::Directory),
       Unchanged},
      {"directory replaced by a file", Kind(TFileKind::Directory), false, file, Changed},
      {"a record of another kind", Kind(TFileKind::Other), false, Kind(TFileKind::Other), Changed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckDependency({"f", c.Recorded, {}, c.Racy}, c.Now), c.Expected) << c.Name;
}

// When the facts of a file vouch for its recorded content, so that it is not
// read: only the very file, unchanged in size and both times, recorded once
// its times had aged. Everything in doubt is read.
TEST(ReuseRule, ContentVouchedByFactsAlone) {
  const TFileFacts file = File(10, 100, 200, 5);
  // Differs from a default hash, so the comparison below shows that the returned hash comes from
  // the record.
  const TContentHash hash{1, 2};
  struct Case {
    std::string Name;
    TFileFacts Recorded;
    bool Racy;
    TFileFacts Now;
    bool Vouched;
  };
  // A name that is still missing counts as Unchanged for a dependency, but vouches for nothing
  // here: it has no content to give a digest of.
  const std::vector<Case> cases = {
      {"every fact as recorded", file, false, file, true},
      {"recorded while racy", file, true, file, false},
      {"written in place, same size, old modification time put back", file, false,
       File(10, 100, 201, 5), false},
      {"rewritten with the same size", file, false, File(10, 101, 201, 5), false},
      {"swapped for a copy with the same times", file, false, File(10, 100, 200, 6), false},
      {"another size", file, false, File(11, 100, 200, 5), false},
      {"deleted", file, false, Kind(TFileKind::Missing), false},
      {"cannot be looked at", file, false, Kind(TFileKind::Unknown), false},
      {"a missing name recorded", Kind(TFileKind::Missing), false, Kind(TFileKind::Missing), false},
  };
  for (const Case& c : cases) {
    const std::optional<TKnownContent> known =
        ContentVouchedByFacts({"f", c.Recorded, hash, c.Racy}, c.Now);
    EXPECT_EQ(known.has_value(), c.Vouched) << c.Name;
    // The expectation above does not end the test, so an unexpectedly empty result must not be
    // dereferenced.
    if (known) {
      EXPECT_EQ(*known, (TKnownContent{hash, c.Recorded.Size})) << c.Name;
    }
  }
}

// A ".bak" the state recorded must be the very file kxr2 made: another
// file vouches for nothing, whatever it holds; the same file with moved
// times, or recorded while racy, is read.
TEST(ReuseRule, TheVeryFileRecorded) {
  using enum TFactsVouch;
  const TFileFacts file = File(10, 100, 200, 5);
  struct Case {
    std::string Name;
    TFileFacts Recorded;
    bool Racy;
    TFileFacts Now;
    TFactsVouch Expected;
  };
  const std::vector<Case> cases = {
      {"every fact as recorded", file, false, file, Vouched},
      {"recorded while racy", file, true, file, ReadContent},
      {"written in place, same size", file, false, File(10, 101, 201, 5), ReadContent},
      {"the change time alone moved", file, false, File(10, 100, 201, 5), ReadContent},
      {"a copy with the same times", file, false, File(10, 100, 200, 6), NotTheFile},
      {"another volume", file, false, {TFileKind::Regular, 10, 100, 200, 8, 5}, NotTheFile},
      {"another size", file, false, File(11, 100, 200, 5), NotTheFile},
      {"deleted", file, false, Kind(TFileKind::Missing), NotTheFile},
      {"a record of no file", Kind(TFileKind::Missing), false, Kind(TFileKind::Missing),
       NotTheFile},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VouchOfTheVeryFile({"f", c.Recorded, {}, c.Racy}, c.Now), c.Expected) << c.Name;
}

// Facts are taken over only when they did not move since the content was
// read and have aged past the racy window before the clock now. On a disk
// in memory, whose clock the test sets.
TEST(ReuseRule, AgedFactsRefreshARecord) {
  unit::TempDir dir;
  unit::FakeDisk disk(dir.Path());
  const std::string path = dir / "f";
  disk.Write(path, "bytes");
  const TFileFacts now = disk.FileFactsOf(path);
  const std::int64_t written = std::max(now.ModifiedNs, now.ChangedNs);
  const TDependency recorded{path, File(5, 1, 2, 3), {4, 5}, true};
  struct Case {
    std::string Name;
    TFileFacts Before;
    std::int64_t ClockNow;
    bool Refreshed;
  };
  // Well past the window, whatever step of the clock the times were taken
  // at.
  const std::int64_t aged = written + RacyWindowNs + 3'000'000'000;
  const std::vector<Case> cases = {
      {"aged and unmoved", now, aged, true},
      {"still within the racy window", now, written + RacyWindowNs - 1, false},
      {"moved since the content was read", File(5, 1, 2, 3), aged, false},
      {"the file clock unknown", now, 0, false},
  };
  for (const Case& c : cases) {
    TDependency dep = recorded;
    EXPECT_EQ(RefreshAgedFacts(dep, path, c.Before, c.ClockNow, disk), c.Refreshed) << c.Name;
    if (c.Refreshed) {
      EXPECT_EQ(dep.Facts, now) << c.Name;
      EXPECT_FALSE(dep.Racy) << c.Name;
    } else {
      EXPECT_EQ(dep, recorded) << c.Name;
    }
  }
}

// The translated file must be the very file m4 wrote: another file, even
// one of the same size and bytes, is a changed translation; the same file
// with moved times is read.
TEST(ReuseRule, TranslatedFileAgainstItsRecord) {
  using enum TDependencyCheck;
  const TFileFacts file = File(10, 100, 200, 5);
  struct Case {
    std::string Name;
    bool Racy;
    TFileFacts Now;
    TDependencyCheck Expected;
  };
  // Stricter than for dependencies: index 6 instead of 5, or volume 8 instead of 7, is Changed at
  // once, where a dependency gets CompareContent. A change time of 300 against 200 still goes to
  // the content.
  const std::vector<Case> cases = {
      {"as recorded, aged", false, file, Unchanged},
      {"as recorded, racy", true, file, CompareContent},
      {"touched", false, File(10, 100, 300, 5), CompareContent},
      {"another file, same times", false, File(10, 100, 200, 6), Changed},
      {"another volume", false, {TFileKind::Regular, 10, 100, 200, 8, 5}, Changed},
      {"another size", false, File(11, 100, 200, 5), Changed},
      {"deleted", false, Kind(TFileKind::Missing), Changed},
      {"a directory", false, Kind(TFileKind::Directory), Changed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckTranslatedFile({"", file, {}, c.Racy}, c.Now), c.Expected) << c.Name;
}

// Same needs both sides known, with digest and size equal. A side without a value gives Unknown,
// which does not claim that the files differ.
TEST(ReuseRule, TwoFilesComparedByWhatTheirFactsVouchFor) {
  const TKnownContent a{{1, 2}, 10};
  struct Case {
    std::string Name;
    std::optional<TKnownContent> First, Second;
    TSameContent Expected;
  };
  const std::vector<Case> cases = {
      {"same digest and size", a, a, TSameContent::Same},
      {"another digest", a, TKnownContent{{1, 3}, 10}, TSameContent::Different},
      {"another size", a, TKnownContent{{1, 2}, 11}, TSameContent::Different},
      {"first not vouched for", std::nullopt, a, TSameContent::Unknown},
      {"second not vouched for", a, std::nullopt, TSameContent::Unknown},
      {"neither", std::nullopt, std::nullopt, TSameContent::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameKnownContent(c.First, c.Second), c.Expected) << c.Name;
}

// Either time alone is enough for a yes. The run begins at t0 itself, so t0 counts as during it
// and t0 - 1 does not. The span before it takes in t0 - 1'000'000'000 but not t0 - 5'000'000'000;
// the exact border is not pinned down.
TEST(ReuseRule, ChangesDuringAndShortlyBeforeTheRun) {
  const std::int64_t t0 = 10'000'000'000;
  struct Case {
    std::int64_t Modified, Changed;
    bool During, Shortly;
  };
  const std::vector<Case> cases = {
      {t0 - 5'000'000'000, t0 - 5'000'000'000, false, false},
      {t0 - 1'000'000'000, t0 - 5'000'000'000, false, true},
      {t0 - 5'000'000'000, t0 - 1, false, true},
      {t0, t0 - 5'000'000'000, true, true},
      {t0 - 5'000'000'000, t0 + 1, true, true},
  };
  for (const Case& c : cases) {
    const TFileFacts facts = File(1, c.Modified, c.Changed, 1);
    EXPECT_EQ(ChangedDuringRun(facts, t0), c.During) << c.Modified << " " << c.Changed;
    EXPECT_EQ(ChangedShortlyBefore(facts, t0), c.Shortly) << c.Modified << " " << c.Changed;
  }
}

// A file system that keeps whole seconds (or FAT's two) cuts a change's
// times down to its step, while the stamp of the start may come from a
// clock to the nanosecond: a change within the start's second shows times
// before the start, and must still count as one during the run.
TEST(ReuseRule, ATimeOfWholeSecondsStandsForItsWholeStep) {
  const std::int64_t s = 1'000'000'000;
  const std::int64_t t0 = 101 * s + 250'000'000; // 101.25 s, on a fine clock
  struct Case {
    const char* Name;
    std::int64_t Modified, Changed;
    bool During, Shortly;
  };
  const std::vector<Case> cases = {
      {"both cut to the start's second", 101 * s, 101 * s, true, true},
      {"both cut to FAT's two seconds", 100 * s, 100 * s, true, true},
      {"the second before the start's", 99 * s, 99 * s, false, true},
      {"only the change time cut to the start's second", 95 * s + 7, 101 * s, true, true},
      {"to the nanosecond just before the start", t0 - 1, t0 - 1, false, true},
      {"cut to the millisecond just before the start", t0 - 1'000'000, t0 - 1'000'000, false, true},
      {"FAT's two seconds reaching into the racy window", 98 * s, 97 * s, false, true},
      {"whole seconds, past the window", 97 * s, 95 * s, false, false},
      {"FAT's two seconds, past the window", 96 * s, 96 * s, false, false},
  };
  for (const Case& c : cases) {
    const TFileFacts facts = File(1, c.Modified, c.Changed, 1);
    EXPECT_EQ(ChangedDuringRun(facts, t0), c.During) << c.Name;
    EXPECT_EQ(ChangedShortlyBefore(facts, t0), c.Shortly) << c.Name;
  }
}

} // namespace

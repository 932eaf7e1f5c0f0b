// The reuse rule: a recorded dependency against what the file checks find
// now. Unchanged must mean the file m4 would read is the same; anything in
// doubt goes to the content or counts as changed.
#include "pipeline/RecordsFile.h"
#include "pipeline/ReuseRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnitSupport.h"

namespace {

TFileFacts File(std::uint64_t size, std::int64_t modified, std::int64_t changed,
                std::uint64_t index) {
  return {TFileKind::Regular, size, modified, changed, 7, index};
}
TFileFacts Kind(TFileKind kind) {
  TFileFacts facts;
  facts.Kind = kind;
  return facts;
}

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

TRecordsFile SampleStore() {
  TRecordsFile store;
  TTranslationRecord record;
  record.Context = "dir=/p/\nPATH=/bin\n";
  record.Dependencies = {{"inc1/a.m4", File(3, 1, 2, 3), {4, 5}, true},
                         {"a name\nwith: 12:odd bytes", Kind(TFileKind::Missing), {}, false},
                         {"inc2", Kind(TFileKind::Directory), {}, false}};
  record.Target = File(9, -1, 2, 77);
  record.TargetHash = {0xffffffffffffffffull, 1};
  store.Records["\"m4\" -o\"M4Trace.log\" \"/p/s.mql\""] = record;
  record.RunsCommands = true;
  record.Dependencies.clear();
  store.Records["other"] = record;
  store.Versions["m4\n/usr/bin/m4\n1 2 3"] = "m4 (GNU M4) 1.4.19";
  store.States["-P\nm4\n/usr/bin/m4\n1 2 3"] = "V1\nF9,6\nm4_syscmdsyscmd\n";
  return store;
}

bool SameRecords(const TRecordsFile& a, const TRecordsFile& b) {
  if (a.Versions != b.Versions || a.States != b.States || a.Records.size() != b.Records.size())
    return false;
  for (const auto& [key, ra] : a.Records) {
    auto found = b.Records.find(key);
    if (found == b.Records.end())
      return false;
    const TTranslationRecord& rb = found->second;
    if (ra.Context != rb.Context || ra.RunsCommands != rb.RunsCommands ||
        !(ra.Target == rb.Target) || !(ra.TargetHash == rb.TargetHash) ||
        ra.Dependencies.size() != rb.Dependencies.size())
      return false;
    for (std::size_t i = 0; i < ra.Dependencies.size(); ++i) {
      const TDependency &da = ra.Dependencies[i], &db = rb.Dependencies[i];
      if (da.Path != db.Path || !(da.Facts == db.Facts) || !(da.Hash == db.Hash) ||
          da.Racy != db.Racy)
        return false;
    }
  }
  return true;
}

TEST(RecordsFile, RecordsReadBackAsWritten) {
  const TRecordsFile store = SampleStore();
  TRecordsFile read;
  ASSERT_TRUE(read.Parse(store.Serialise()));
  EXPECT_TRUE(SameRecords(store, read));
}

TEST(RecordsFile, AnyFaultGivesNoRecords) {
  const std::string good = SampleStore().Serialise();
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  std::string otherVersion = good;
  otherVersion.replace(0, 11, "kxr2-deps 1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 10)},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"one bit changed", flipped},
      {"another version", otherVersion},
      {"something else entirely", "<project/>\n"},
      {"trailing bytes", good + "x"},
  };
  for (const auto& [name, text] : cases) {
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
  EXPECT_FALSE(unit::Exists(temp));
  TRecordsFile loaded;
  loaded.Load(file);
  EXPECT_TRUE(SameRecords(SampleStore(), loaded));
  // Unreadable or foreign: ignored, never an error.
  unit::WriteFile(file, "garbage");
  loaded.Load(file);
  EXPECT_TRUE(loaded.Records.empty());
  loaded.Load(dir.Path() + "/missing.deps");
  EXPECT_TRUE(loaded.Records.empty());
  loaded.Load(dir.Path());
  EXPECT_TRUE(loaded.Records.empty());
}

} // namespace

// The file facts the translation records compare: a file replaced by a copy,
// rewritten in place or turned into a directory must not look the same.
#include "util/FileFacts.h"
#include "util/FileQueries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "UnitPlatform.h"

namespace {

namespace fs = std::filesystem;

TEST(FileFacts, KindsAndIdentity) {
  unit::TempDir dir;
  const std::string file = dir.Path() + "/a.m4";
  EXPECT_EQ(FileFactsOf(file).Kind, TFileKind::Missing);
  EXPECT_EQ(FileFactsOf(dir.Path() + "/missing/a.m4").Kind, TFileKind::Missing);
  EXPECT_EQ(FileFactsOf(dir.Path()).Kind, TFileKind::Directory);
  // No name is nothing a record can vouch for.
  EXPECT_EQ(FileFactsOf("").Kind, TFileKind::Unknown);

  unit::WriteFile(file, "four");
  const TFileFacts first = FileFactsOf(file);
  EXPECT_EQ(first.Kind, TFileKind::Regular);
  EXPECT_EQ(first.Size, 4u);
  EXPECT_EQ(FileFactsOf(file), first);

  // A copy put in its place, with the same size and modification time, is
  // another file.
  const std::string copy = file + ".copy";
  fs::copy_file(file, copy);
  fs::last_write_time(copy, fs::last_write_time(file));
  fs::rename(copy, file);
  const TFileFacts replaced = FileFactsOf(file);
  EXPECT_EQ(replaced.Size, first.Size);
  EXPECT_TRUE(replaced.Index != first.Index || replaced.Volume != first.Volume);
  EXPECT_FALSE(replaced == first);
}

// One look at a file must answer every query as the query itself does, so
// that an entry can look at each of its files once.
TEST(FileFacts, OneLookAnswersAsTheQueries) {
  unit::TempDir dir;
  const std::string file = dir.Path() + "/a.sql";
  const std::string readOnly = dir.Path() + "/r.sql";
  const std::string link = dir.Path() + "/link.sql";
  unit::WriteFile(file, "four");
  unit::WriteFile(readOnly, "x");
  fs::permissions(readOnly,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::error_code linked;
  fs::create_hard_link(file, link, linked);
  const std::vector<std::string> names = {
      file, readOnly, dir.Path(), dir.Path() + "/missing.sql", dir.Path() + "/missing/a.sql", ""};
  for (const std::string& name : names) {
    const TFileLook look = LookAtFile(name);
    EXPECT_EQ(look.Facts, FileFactsOf(name)) << name;
    EXPECT_EQ(look.Exists, FileExists(name)) << name;
    EXPECT_EQ(look.Special, IsSpecialFile(name)) << name;
    EXPECT_EQ(look.NonRegular, IsNonRegularFile(name)) << name;
    EXPECT_EQ(look.ReadOnly, IsReadOnlyFile(name)) << name;
    for (const std::string& other : names)
      EXPECT_EQ(SameLookedAtFile(look, LookAtFile(other)), SameExistingFile(name, other))
          << name << " and " << other;
  }
  if (!linked) {
    EXPECT_TRUE(SameLookedAtFile(LookAtFile(file), LookAtFile(link)));
    EXPECT_TRUE(SameExistingFile(file, link));
  }
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
}

TEST(FileFacts, ContentDigest) {
  unit::TempDir dir;
  const std::string a = dir.Path() + "/a", b = dir.Path() + "/b";
  unit::WriteFile(a, "same bytes");
  unit::WriteFile(b, "same bytes");
  TContentHash ha, hb;
  std::uint64_t na = 0, nb = 0;
  ASSERT_TRUE(HashFileContent(a, ha, na));
  ASSERT_TRUE(HashFileContent(b, hb, nb));
  EXPECT_EQ(ha, hb);
  EXPECT_EQ(na, 10u);
  EXPECT_EQ(ha, HashText("same bytes"));
  unit::WriteFile(b, "same bytez");
  ASSERT_TRUE(HashFileContent(b, hb, nb));
  EXPECT_FALSE(ha == hb);
  EXPECT_FALSE(HashFileContent(dir.Path(), ha, na));
  EXPECT_FALSE(HashFileContent(dir.Path() + "/missing", ha, na));
}

TEST(FileFacts, TimesAreNanosecondsSince1970) {
  unit::TempDir dir;
  unit::WriteFile(dir.Path() + "/now", "x");
  const std::int64_t modified = FileFactsOf(dir.Path() + "/now").ModifiedNs;
  // Between 2020 and 2200: no overflow, the same epoch on every platform.
  EXPECT_GT(modified, std::int64_t{1577836800} * 1000000000);
  EXPECT_LT(modified, std::int64_t{7258118400} * 1000000000);
}

TEST(FileFacts, FileClockFollowsNewFiles) {
  unit::TempDir dir;
  const std::int64_t before = FileClockNow(dir.Path() + "/stamp");
  ASSERT_NE(before, 0);
  EXPECT_FALSE(unit::Exists(dir.Path() + "/stamp"));
  unit::WriteFile(dir.Path() + "/later", "x");
  EXPECT_GE(FileFactsOf(dir.Path() + "/later").ModifiedNs, before);
}

} // namespace

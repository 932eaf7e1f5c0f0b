// The run's remembered looks at files: whatever this process changes through
// util, and whatever a child it started changes, must never be answered from
// memory afterwards, under any name of the file; what nothing changed is
// answered without asking the system again.
#include "util/FileLooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "ExecProcessSupport.h"
#include "UnitPlatform.h"
#include "process/ChildRunner.h"
#include "util/FileChanges.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"
#include "util/UniqueDirectory.h"

namespace {

namespace fs = std::filesystem;

// A directory with two files, a second name of the first (where the file
// system has hard links), a missing name and a subdirectory with a file.
struct TFixture {
  unit::TempDir Dir;
  const std::string A = Dir / "a.sql";
  const std::string A2 = Dir / "a2.sql";
  const std::string B = Dir / "b.sql";
  const std::string Missing = Dir / "m.sql";
  const std::string Sub = Dir / "sub";
  const std::string SubFile = Dir / "sub/f.m4";
  bool Linked = false;

  TFixture() {
    unit::WriteFile(A, "old");
    unit::WriteFile(B, "bbbbbbbb");
    fs::create_directory(Sub);
    unit::WriteFile(SubFile, "f");
    std::error_code error;
    fs::create_hard_link(A, A2, error);
    Linked = !error;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names = {A, B, Missing, Sub, SubFile, Dir.Path()};
    if (Linked)
      names.push_back(A2);
    return names;
  }
};

void ExpectFresh(TFileLooks& looks, const TFixture& f, const std::string& step) {
  for (const std::string& name : f.Names()) {
    const TFileLook remembered = looks.Look(name);
    const TFileLook now = LookAtFile(name);
    EXPECT_EQ(remembered.Facts, now.Facts) << step << ": " << name;
    EXPECT_EQ(remembered.Exists, now.Exists) << step << ": " << name;
  }
}

TEST(FileLooks, NoChangeThroughUtilLeavesAStaleLook) {
  struct TCase {
    const char* Step;
    std::function<void(const TFixture&)> Change;
  };
  const std::vector<TCase> cases = {
      {"delete", [](const TFixture& f) { DeleteFileIfExists(f.A); }},
      {"copy over", [](const TFixture& f) { CopyFileReplacing(f.B, f.A); }},
      {"copy to a new name", [](const TFixture& f) { CopyFileReplacing(f.B, f.Missing); }},
      {"second name", [](const TFixture& f) { KeepFileAs(f.B, f.Missing); }},
      {"move over", [](const TFixture& f) { MoveFileReplacing(f.B, f.A); }},
      {"rename durably", [](const TFixture& f) { RenameDurably(f.B, f.Missing); }},
      {"save over", [](const TFixture& f) { SaveTextToFile("a longer text", f.A); }},
      {"save anew", [](const TFixture& f) { SaveTextToFile("x", f.Missing); }},
      {"empty",
       [](const TFixture& f) {
         int error = 0;
         TFileStream::TryCreate(f.A, error);
       }},
      {"append",
       [](const TFixture& f) {
         TFileStream out = TFileStream::OpenAppend(f.A);
         out.WriteExactly("more", 4);
       }},
      {"copy into", [](const TFixture& f) { CopyFileInto(f.B, f.A); }},
      {"remove a tree", [](const TFixture& f) { RemoveDirectoryTree(f.Sub); }},
      {"unique directory", [](const TFixture& f) { CreateUniqueDirectory(f.Dir / "u"); }},
  };
  for (const TCase& c : cases) {
    TFixture f;
    TFileLooks looks;
    for (const std::string& name : f.Names())
      looks.Look(name);
    c.Change(f);
    ExpectFresh(looks, f, c.Step);
  }
}

TEST(FileLooks, AWriteOrANewDirectoryForgetsOnlyWhatItCanChange) {
  TFixture f;
  TFileLooks looks;
  for (const std::string& name : f.Names())
    looks.Look(name);
  const std::uint64_t taken = looks.Taken();
  // Asked again with nothing changed: from memory.
  for (const std::string& name : f.Names())
    looks.Look(name);
  EXPECT_EQ(looks.Taken(), taken);

  // Emptying an existing file changes that file alone, under both names.
  int error = 0;
  TFileStream::TryCreate(f.A, error);
  ASSERT_EQ(error, 0);
  looks.Look(f.B);
  looks.Look(f.Missing);
  EXPECT_EQ(looks.Taken(), taken);
  EXPECT_EQ(looks.Look(f.A).Facts.Size, 0u);
  if (f.Linked) {
    EXPECT_EQ(looks.Look(f.A2).Facts.Size, 0u);
  }

  // A new directory changes its parent and what a missing name may lead
  // to, never an existing file.
  CreateUniqueDirectory(f.Dir / "u");
  const std::uint64_t beforeDirectory = looks.Taken();
  looks.Look(f.B);
  EXPECT_EQ(looks.Taken(), beforeDirectory);
  looks.Look(f.Missing);
  looks.Look(f.Dir.Path());
  EXPECT_EQ(looks.Taken(), beforeDirectory + 2);

  // A new file may change any look (its directory, a name that led to it).
  SaveTextToFile("x", f.Missing);
  const std::uint64_t before = looks.Taken();
  looks.Look(f.B);
  EXPECT_EQ(looks.Taken(), before + 1);
  EXPECT_TRUE(looks.Look(f.Missing).Exists);
}

TEST(FileLooks, NothingIsRememberedWhileAChildRuns) {
  TFixture f;
  TFileLooks looks;
  looks.Look(f.A);
  TProcessRunner runner;
  TChildCommand command;
  const std::string go = f.Dir / "go";
  command.CommandLine = unit::Child + " --wait-for \"" + go + "\" --out written-by-the-child";
  command.StdOutFile = f.A;
  std::unique_ptr<TChild> child = runner.Start(command);
  ASSERT_TRUE(child->Started());
  EXPECT_TRUE(ChildrenRunning());
  const std::uint64_t taken = looks.Taken();
  looks.Look(f.B);
  looks.Look(f.B);
  EXPECT_EQ(looks.Taken(), taken + 2);
  unit::WriteFile(go, "");
  child->Wait();
  EXPECT_FALSE(ChildrenRunning());
  // What the child wrote is seen at once.
  EXPECT_EQ(looks.Look(f.A).Facts, LookAtFile(f.A).Facts);
  EXPECT_EQ(looks.Look(f.A).Facts.Size, std::string("written-by-the-child").size());
}

} // namespace

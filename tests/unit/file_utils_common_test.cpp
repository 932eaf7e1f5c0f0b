// Files and file streams: what the helpers do alike on every platform. The
// platforms' own behaviour (path syntax, links, FIFOs and rights on POSIX;
// share modes and attributes on Windows) is tested in file_utils_test.cpp
// and file_utils_win32_test.cpp.
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/UniqueDirectory.h"

#include "UnitPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using unit::CatchFailure;
using unit::Exists;
using unit::ReadFile;
using unit::TempDir;
using unit::WriteFile;

TEST(FileHelpers, DeleteAndCopyNeverRaise) {
  TempDir t;
  WriteFile(t / "src", "new");
  WriteFile(t / "dst", "a much longer old content");

  EXPECT_TRUE(CopyFileReplacing(t / "src", t / "dst"));
  EXPECT_EQ(ReadFile(t / "dst"), "new");
  EXPECT_EQ(ReadFile(t / "src"), "new");

  // A missing source leaves the destination alone, or makes none.
  EXPECT_FALSE(CopyFileReplacing(t / "missing", t / "dst"));
  EXPECT_EQ(ReadFile(t / "dst"), "new");
  EXPECT_FALSE(CopyFileReplacing(t / "missing", t / "dst2"));
  EXPECT_FALSE(Exists(t / "dst2"));
  EXPECT_FALSE(CopyFileReplacing(t / "src", t / "nodir/dst"));

  EXPECT_TRUE(DeleteFileIfExists(t / "dst"));
  EXPECT_FALSE(Exists(t / "dst"));
  EXPECT_FALSE(DeleteFileIfExists(t / "dst"));
  EXPECT_NO_THROW(DeleteFileIfExists(t / "nodir/x"));
}

TEST(FileHelpers, KeepFileAs) {
  TempDir t;
  // A file with one name gets a second one; a file at dest is replaced.
  WriteFile(t / "single", "single");
  WriteFile(t / "kept", "old");
  EXPECT_TRUE(KeepFileAs(t / "single", t / "kept"));
  EXPECT_TRUE(unit::IsSameFile(t / "kept", t / "single"));
  EXPECT_EQ(ReadFile(t / "kept"), "single");
  // Deleting and making the source anew leaves dest with the old content.
  ASSERT_TRUE(DeleteFileIfExists(t / "single"));
  WriteFile(t / "single", "new");
  EXPECT_EQ(ReadFile(t / "kept"), "single");

  // A file that has another name is copied.
  WriteFile(t / "shared", "shared");
  std::filesystem::create_hard_link(t / "shared", t / "users_name");
  EXPECT_TRUE(KeepFileAs(t / "shared", t / "shared.kept"));
  EXPECT_EQ(ReadFile(t / "shared.kept"), "shared");
  EXPECT_FALSE(unit::IsSameFile(t / "shared.kept", t / "shared"));
  EXPECT_FALSE(std::filesystem::is_symlink(t / "shared.kept"));

  EXPECT_FALSE(KeepFileAs(t / "missing", t / "kept"));
  EXPECT_EQ(ReadFile(t / "kept"), "single");
}

TEST(FileHelpers, MoveFileReplacing) {
  TempDir t;
  WriteFile(t / "new", "new");
  WriteFile(t / "old", "a much longer old content");
  EXPECT_EQ(MoveFileReplacing(t / "new", t / "old"), 0);
  EXPECT_FALSE(Exists(t / "new"));
  EXPECT_EQ(ReadFile(t / "old"), "new");

  // Failures leave both names as they were and report the system's code.
  WriteFile(t / "next", "next");
  EXPECT_EQ(MoveFileReplacing(t / "missing", t / "old"), unit::MissingFile().Code);
  EXPECT_EQ(MoveFileReplacing(t / "next", t / "nodir/x"), unit::MissingDirectory().Code);
  EXPECT_EQ(ReadFile(t / "old"), "new");
  EXPECT_EQ(ReadFile(t / "next"), "next");
}

TEST(FileHelpers, UniqueDirectoriesAndTheirRemoval) {
  TempDir t;
  const std::string prefix = t / ".run-";
  const std::string first = CreateUniqueDirectory(prefix);
  const std::string second = CreateUniqueDirectory(prefix);
  EXPECT_NE(first, second);
  for (const auto& dir : {first, second}) {
    EXPECT_TRUE(dir.starts_with(prefix)) << dir;
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  }

  const std::filesystem::path inside(first);
  WriteFile((inside / "a.out").string(), "x");
  std::filesystem::create_directory(inside / "sub");
  WriteFile((inside / "sub" / "b").string(), "y");
  EXPECT_TRUE(RemoveDirectoryTree(first));
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(second));

  const auto failure = CatchFailure<Exception>([&] { CreateUniqueDirectory(t / "no/run-"); });
  EXPECT_EQ(failure.first, "EFCreateError");
  EXPECT_TRUE(failure.second.starts_with("Cannot create file \"" + (t / "no/run-")))
      << failure.second;
}

// Appending opens at the end and creates a missing file; others may read
// meanwhile.
TEST(FileStream, AppendOpensAtTheEnd) {
  TempDir t;
  for (int i = 0; i < 2; ++i) {
    TFileStream log = TFileStream::OpenAppend(t / "log");
    log.WriteExactly("ab", 2);
    EXPECT_EQ(ReadFile(t / "log").size(), static_cast<std::size_t>(2 * i + 2));
  }
  EXPECT_EQ(ReadFile(t / "log"), "abab");
  const auto append = CatchFailure<Exception>([&] { TFileStream::OpenAppend(t / "no/log"); });
  EXPECT_EQ(append.first, "EFOpenError");
}

// A missing file and a missing directory, with the system's texts.
TEST(FileStream, MissingFileOrDirectory) {
  TempDir t;
  const auto open = CatchFailure<Exception>([&] { TFileStream::OpenRead(t / "none"); });
  EXPECT_EQ(open.first, "EFOpenError");
  EXPECT_EQ(open.second, "Cannot open file \"" + (t / "none") + "\". " + unit::MissingFile().Text);

  const std::string noDirText =
      "Cannot create file \"" + (t / "nodir/f") + "\". " + unit::MissingDirectory().Text;
  const auto create = CatchFailure<Exception>([&] { TFileStream::Create(t / "nodir/f"); });
  EXPECT_EQ(create.first, "EFCreateError");
  EXPECT_EQ(create.second, noDirText);
  const auto save = CatchFailure<Exception>([&] { SaveTextToFile("x", t / "nodir/f"); });
  EXPECT_EQ(save.first, "EFCreateError");
  EXPECT_EQ(save.second, noDirText);
  int error = 0;
  EXPECT_FALSE(TFileStream::TryCreate(t / "nodir/f", error).has_value());
  EXPECT_EQ(error, unit::MissingDirectory().Code);
}

// Only a program of the platform's own format counts as itself: a script
// runs whatever its interpreter is told.
TEST(FileQueries, NativePrograms) {
  TempDir t;
  std::filesystem::create_directory(std::filesystem::path(t / "dir"));
  WriteFile(t / "sh", "#!/bin/sh\nexec m4 \"$@\"\n");
  WriteFile(t / "m4w.cmd", "@m4.exe %*\r\n");
  WriteFile(t / "empty", "");
  WriteFile(t / "short", "M");
  const std::vector<std::pair<std::string, bool>> cases = {
      {KXR2_TESTCHILD, true}, {t / "sh", false},  {t / "m4w.cmd", false}, {t / "empty", false},
      {t / "short", false},   {t / "dir", false}, {t / "missing", false},
  };
  for (const auto& [name, native] : cases)
    EXPECT_EQ(IsNativeProgram(name), native) << name;
  EXPECT_EQ(FileHead(t / "sh", 2), "#!");
  EXPECT_EQ(FileHead(t / "short", 4), "M");
  EXPECT_EQ(FileHead(t / "missing", 4), "");
}

} // namespace

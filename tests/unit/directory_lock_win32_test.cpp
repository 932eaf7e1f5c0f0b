// The directory lock on Windows: a named mutex per directory, whatever name
// the directory is given by.
#include "util/DirectoryLock.h"

#include "UnitSupportWin32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "util/Text.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ShortPath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD n = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buffer, n) : path;
}

TEST(DirectoryLockWin32, OneHolderPerDirectory) {
  unit::TempDir t;
  std::filesystem::create_directory(t / "sub");
  auto first = std::make_unique<TDirectoryLock>(t.Path());
  ASSERT_TRUE(first->Held());
  // The same directory under any of its names is taken: other letter case,
  // a trailing delimiter, a detour, its 8.3 short name. Another directory is
  // free.
  const std::string shortName = ShortPath(t.Path());
  ASSERT_NE(shortName, t.Path());
  for (const std::string& same :
       {t.Path(), Upper(t.Path()), t.Path() + "\\", t / "sub\\..", shortName}) {
    TDirectoryLock second(same);
    EXPECT_FALSE(second.Held()) << same;
  }
  TDirectoryLock other(t / "sub");
  EXPECT_TRUE(other.Held());

  first.reset();
  TDirectoryLock again(shortName);
  EXPECT_TRUE(again.Held());
}

TEST(DirectoryLockWin32, LongPaths) {
  // Longer than a kernel object's name may be: still one lock per directory.
  unit::TempDir t;
  const std::string base = t / (std::string(100, 'd') + "\\" + std::string(90, 'e'));
  std::filesystem::create_directories(base + "1");
  std::filesystem::create_directories(base + "2");
  TDirectoryLock first(base + "1");
  ASSERT_TRUE(first.Held());
  TDirectoryLock same(base + "1");
  EXPECT_FALSE(same.Held());
  TDirectoryLock other(base + "2");
  EXPECT_TRUE(other.Held());
}

TEST(DirectoryLockWin32, WhatIsNoDirectoryIsNotHeld) {
  unit::TempDir t;
  unit::WriteFile(t / "file", "x");
  for (const std::string& name : {t / "missing", t / "file", std::string()})
    EXPECT_FALSE(TDirectoryLock(name).Held()) << name;
}

} // namespace

// The directory lock on Windows: a named mutex per directory path.
#include "util/DirectoryLock.h"

#include "UnitSupportWin32.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/Text.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(DirectoryLockWin32, OneHolderPerDirectory) {
  unit::TempDir t;
  auto first = std::make_unique<TDirectoryLock>(t.Path());
  ASSERT_TRUE(first->Held());
  // The same directory, also written with other letter case or a trailing
  // delimiter, is taken; another directory is free.
  for (const std::string& same : {t.Path(), Upper(t.Path()), t.Path() + "\\"}) {
    TDirectoryLock second(same);
    EXPECT_FALSE(second.Held()) << same;
  }
  TDirectoryLock other(t / "sub");
  EXPECT_TRUE(other.Held());

  first.reset();
  TDirectoryLock again(t.Path());
  EXPECT_TRUE(again.Held());
}

TEST(DirectoryLockWin32, LongPaths) {
  // Longer than a kernel object's name may be: still one lock per path.
  const std::string base = "C:\\kxr2-lock-test\\" + std::string(300, 'd');
  TDirectoryLock first(base + "1");
  ASSERT_TRUE(first.Held());
  TDirectoryLock same(base + "1");
  EXPECT_FALSE(same.Held());
  TDirectoryLock other(base + "2");
  EXPECT_TRUE(other.Held());
}

} // namespace

// The exclusive lock on a directory.
#include "util/DirectoryLock.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace {

using unit::TempDir;

// Whether another process can take the lock on dir at this moment.
bool FreeForAnotherProcess(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    TDirectoryLock lock(dir);
    _exit(lock.Held() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DirectoryLock, OneHolderAtATime) {
  TempDir t;
  auto first = std::make_unique<TDirectoryLock>(t.Path());
  ASSERT_TRUE(first->Held());
  // Another holder is refused, in this process and in another one, also
  // under another spelling of the same directory.
  EXPECT_FALSE(TDirectoryLock(t.Path() + "/").Held());
  EXPECT_FALSE(TDirectoryLock(t.Path() + "/.").Held());
  EXPECT_FALSE(FreeForAnotherProcess(t.Path()));
  // The lock leaves no file behind.
  EXPECT_TRUE(std::filesystem::is_empty(t.Path()));

  first.reset();
  EXPECT_TRUE(FreeForAnotherProcess(t.Path()));
  EXPECT_TRUE(TDirectoryLock(t.Path()).Held());
}

TEST(DirectoryLock, LockHeldElsewhereIsNotTaken) {
  TempDir t;
  int fd = open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(TDirectoryLock(t.Path()).Held());
  close(fd);
  EXPECT_TRUE(TDirectoryLock(t.Path()).Held());
}

TEST(DirectoryLock, WhatIsNoDirectoryIsNotHeld) {
  TempDir t;
  unit::WriteFile(t / "file", "x");
  for (const std::string& name : {t / "missing", t / "file", std::string()})
    EXPECT_FALSE(TDirectoryLock(name).Held()) << name;
}

} // namespace

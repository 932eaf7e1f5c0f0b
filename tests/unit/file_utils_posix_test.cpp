// Path helpers, file comparison, writing a text to a file and file streams
// on POSIX: path syntax, links, FIFOs, rights and file systems. What all
// platforms share is in file_utils_common_test.cpp.
#include "util/AtomicFile.h"
#include "util/Errors.h"
#include "util/FileCompare.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Paths.h"
#include "util/ProgramLocation.h"
#include "util/UniqueDirectory.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using unit::CatchFailure;
using unit::ReadFile;
using unit::TempDir;
using unit::WriteFile;

// A delimiter is added only where the last character is not one already. "/work" becomes "/work/",
// while "/work/" and "a//" come back as they are: repeated delimiters are neither added to nor cut
// down.
TEST(PathHelpers, AddPathDelimiterTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"/work", "/work/"},
      {"/work/", "/work/"},
      {"work/db", "work/db/"},
      {"a//", "a//"},            // never a second one
      {"C:\\db\\", "C:\\db\\/"}, // a backslash is ordinary on POSIX
      {"x:", "x:/"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(AddPathDelimiter(in), out) << '"' << in << '"';
  EXPECT_EQ(PathDelimiter, '/');
  EXPECT_TRUE(IsPathDelimiter('/'));
  EXPECT_FALSE(IsPathDelimiter('\\'));
  EXPECT_FALSE(IsPathDelimiter(':'));
}

// The directory part keeps its closing delimiter, so in each row dir and name put together give
// the path again: "a//b" splits into "a//" and "b". Code that joins the two parts must not add a
// delimiter of its own.
TEST(PathHelpers, ExtractFilePathAndName) {
  struct Case {
    std::string path, dir, name;
  };
  const std::vector<Case> cases = {
      {"/work/db/p.xml", "/work/db/", "p.xml"},
      {"db/p.xml", "db/", "p.xml"},
      {"p.xml", "", "p.xml"},
      {"/p.xml", "/", "p.xml"},
      {"db/", "db/", ""},
      {"", "", ""},
      {"db\\p.xml", "", "db\\p.xml"}, // no separator on POSIX
      {"C:p.xml", "", "C:p.xml"},
      {"a//b", "a//", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
  }
}

TEST(PathHelpers, ExpandFileNameIsLexical) {
  TempDir t;
  unit::CwdGuard guard;
  ASSERT_EQ(chdir(t.Path().c_str()), 0);
  std::filesystem::create_directory(t / "sub");
  // The link leads out of the temporary directory on purpose. Following it would turn "link/.."
  // into "/usr", whereas working on the text alone gives the directory that holds the link, and
  // the table can tell the two apart.
  std::filesystem::create_directory_symlink("/usr/share", t / "link");
  // The parent is taken without a closing delimiter, which is why the expected value for "../x"
  // adds "/x" to it.
  const std::string parent = std::filesystem::path(t.Path()).parent_path().string();

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", t / "a.txt"},
      {".", t.Path()},
      {"..", parent},
      {"./a.txt", t / "a.txt"},
      {"sub/../a.txt", t / "a.txt"},
      {"sub//a.txt", t / "sub/a.txt"},
      {"sub/./././a.txt", t / "sub/a.txt"},
      {"../x", parent + "/x"},
      {"missing/dir/file.abc", t / "missing/dir/file.abc"},
      // No link is followed: "link/.." is the directory that holds the link.
      {"link/..", t.Path()},
      {"link/x", t / "link/x"},
      // Absolute names are only normalised.
      {"/usr/./lib/../share", "/usr/share"},
      {"//usr///share", "/usr/share"},
      {"/..", "/"},
      {"/../etc", "/etc"},
      {"/", "/"},
      // Names that are already full paths come back as they are; dots
      // that are part of a name are no segment of their own.
      {"/usr/share/", "/usr/share/"},
      {"/a./.b/..c/...", "/a./.b/..c/..."},
      {".hidden/a..b", t / ".hidden/a..b"},
      {"sub/", t / "sub/"},
      {"", t.Path() + "/"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ExpandFileName(in), out) << '"' << in << '"';
  // Checked after the whole table: expanding a name must leave the process's current directory as
  // it was, also for names such as ".." and "link/..".
  EXPECT_EQ(GetCurrentDir(), t.Path());
}

// Against a given current directory, with or without its closing
// delimiter, also one that is not written as its full path.
TEST(PathHelpers, ExpandFileNameInTheGivenDirectory) {
  struct Case {
    std::string Name;
    std::string Dir;
    std::string Full;
  };
  // These directories need not exist, since the result comes from the text alone. In "/x/y" the
  // name "../a.mql" drops "y" and gives "/x/a.mql"; an absolute name ignores Dir but still loses
  // its "." segments.
  const std::vector<Case> cases = {
      {"a/b.mql", "/x/y", "/x/y/a/b.mql"},
      {"a.mql", "/x/y/", "/x/y/a.mql"},
      {"a.mql", "/x//y/./", "/x/y/a.mql"},
      {"../a.mql", "/x/y", "/x/a.mql"},
      {"./a.mql", "/x/y", "/x/y/a.mql"},
      {"a/", "/x", "/x/a/"},
      {"", "/x/y", "/x/y/"},
      {"/abs/./a.mql", "/x", "/abs/a.mql"},
      {"/abs/a.mql", "/x", "/abs/a.mql"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandFileNameIn(c.Name, c.Dir), c.Full) << c.Name << " in " << c.Dir;
}

// Full paths of PATH_MAX bytes or more fail with ENAMETOOLONG, and so do
// names longer than the file system takes (NAME_MAX, 255 bytes on Linux),
// wherever they are in the path.
TEST(PathHelpers, PathLimit) {
  // A full path of length bytes in names of 200 bytes.
  const auto path = [](std::size_t length) {
    // The text starts with one delimiter, and another follows whenever the size is a multiple of
    // 201. Bytes 1 to 200 are thus one name and byte 201 is the next '/'. Names stay below
    // NAME_MAX, so only the total length can make the path too long.
    std::string text = "/";
    while (text.size() < length)
      text += text.size() % 201 == 0 ? '/' : 'x';
    return text;
  };
  // PATH_MAX counts the closing null byte. With Linux's 4096, a path of 4095 bytes is the longest
  // that fits, and 4096 is the first length that is too long.
  const std::vector<std::pair<std::size_t, bool>> lengths = {
      {1, false}, {PATH_MAX - 1, false}, {PATH_MAX, true}};
  for (const auto& [length, tooLong] : lengths)
    EXPECT_EQ(IsPathTooLong(path(length)), tooLong) << length;

  TempDir t;
  const std::string name(NAME_MAX, 'n');
  // The limit holds for each name and not for their sum: two names of 255 bytes with their
  // delimiters make 512 bytes and pass. One byte more in a single name fails, whether it is the
  // last name, a directory in the middle, or below a directory that does not exist.
  const std::vector<std::pair<std::string, bool>> names = {
      {t / name, false},
      {t / (name + "x"), true},
      {t / (name + "x/a"), true},
      {t / ("missing/" + name + "x"), true},
      {"/" + name + "/" + name, false},
  };
  for (const auto& [fullPath, tooLong] : names)
    EXPECT_EQ(IsPathTooLong(fullPath), tooLong) << fullPath.size();
}

TEST(PathHelpers, CurrentDirectory) {
  TempDir t;
  unit::CwdGuard guard;
  EXPECT_TRUE(SetCurrentDir(t.Path()));
  EXPECT_EQ(GetCurrentDir(), t.Path());
  // A failed change must report false and leave the directory set before in force, which the next
  // check confirms.
  EXPECT_FALSE(SetCurrentDir(t / "does-not-exist"));
  EXPECT_EQ(GetCurrentDir(), t.Path());
}

TEST(FileHelpers, ExistenceAndSameFile) {
  TempDir t;
  WriteFile(t / "a", "x");
  WriteFile(t / "b", "x");
  std::filesystem::create_directory(t / "d");
  // The targets are given as full paths, because a relative target would be resolved from the
  // directory that holds the link, not from the current one.
  std::filesystem::create_symlink(t / "a", t / "sym");
  std::filesystem::create_hard_link(t / "a", t / "hard");
  std::filesystem::create_symlink(t / "nowhere", t / "dangling");

  // Existence is judged by what lies at the end of a link: "sym" counts because it leads to a
  // file, "dangling" does not because its target is missing. A directory does not count as a file.
  EXPECT_TRUE(FileExists(t / "a"));
  EXPECT_TRUE(FileExists(t / "sym"));
  EXPECT_FALSE(FileExists(t / "d"));
  EXPECT_FALSE(FileExists(t / "missing"));
  EXPECT_FALSE(FileExists(t / "dangling"));
  EXPECT_FALSE(FileExists(""));

  // Identity is a matter of the file, not of its name or content. "a" and "hard" are one file
  // under two names, while "a" and "b" hold the same byte and are still two files.
  EXPECT_TRUE(SameExistingFile(t / "a", t / "a"));
  EXPECT_TRUE(SameExistingFile(t / "a", t / "d/../a"));
  EXPECT_TRUE(SameExistingFile(t / "a", t / "sym"));
  EXPECT_TRUE(SameExistingFile(t / "hard", t / "a"));
  EXPECT_FALSE(SameExistingFile(t / "a", t / "b"));
  // Equal names are not enough: a file that does not exist is not the same as itself.
  EXPECT_FALSE(SameExistingFile(t / "missing", t / "missing"));
  EXPECT_FALSE(SameExistingFile(t / "a", t / "missing"));
}

TEST(FileHelpers, SpecialFiles) {
  TempDir t;
  WriteFile(t / "file", "x");
  std::filesystem::create_directory(t / "dir");
  // Nobody has the FIFO open at the other end, so a query that opened it for reading in the
  // ordinary blocking way would wait here without end.
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink(t / "fifo", t / "to-fifo");
  std::filesystem::create_symlink(t / "file", t / "to-file");
  // Links are followed, so "to-fifo" is special and "to-file" is not. Directories and missing
  // names are not special either; a caller cannot take false to mean that there is a regular file.
  const std::vector<std::pair<std::string, bool>> cases = {
      {t / "file", false},    {t / "dir", false}, {t / "missing", false}, {"", false},
      {t / "to-file", false}, {t / "fifo", true}, {t / "to-fifo", true},  {"/dev/null", true},
  };
  for (const auto& [name, special] : cases)
    EXPECT_EQ(IsSpecialFile(name), special) << name;
}

// A file behind a link is copied: the kept file is neither the link nor
// the file behind it.
TEST(FileHelpers, KeepFileAsCopiesWhatLiesBehindALink) {
  TempDir t;
  WriteFile(t / "target", "behind a link");
  std::filesystem::create_symlink(t / "target", t / "link");
  EXPECT_TRUE(KeepFileAs(t / "link", t / "link.kept"));
  EXPECT_EQ(ReadFile(t / "link.kept"), "behind a link");
  // The content alone would also be right if link.kept were a link to the target or a second name
  // of it. Only these checks show that a separate file was made.
  EXPECT_FALSE(unit::IsSameFile(t / "link.kept", t / "link"));
  EXPECT_FALSE(unit::IsSameFile(t / "link.kept", t / "target"));
  EXPECT_FALSE(std::filesystem::is_symlink(t / "link.kept"));
}

TEST(FileHelpers, MoveFileReplacingOntoADirectoryOrAnotherFileSystem) {
  TempDir t;
  WriteFile(t / "old", "new");
  std::filesystem::create_directory(t / "dir");
  EXPECT_EQ(MoveFileReplacing(t / "old", t / "dir"), EISDIR);
  // After the refused move the source must still be there with its content, as nothing else holds
  // it.
  EXPECT_EQ(ReadFile(t / "old"), "new");

  // Onto another file system the content is copied and the source removed.
  struct stat here {
  }, shm{};
  // On one and the same file system a plain rename would do, and the copying below would not be
  // tested. Equal device numbers therefore skip the rest.
  if (stat("/dev/shm", &shm) != 0 || stat(t.Path().c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // mkdtemp writes the name it chose over the X characters, so this must be a writable array; from
  // then on it holds the real directory's name.
  char other[] = "/dev/shm/kxr2ut.XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  // With 300000 bytes the content does not fit into one buffer of 64 KiB: it takes four full ones
  // and a rest of 37856 bytes. A copy that stopped after its first block would show.
  const std::string big(300000, 'x');
  WriteFile(t / "big", big);
  WriteFile(std::string(other) + "/dest", "old");
  EXPECT_EQ(MoveFileReplacing(t / "big", std::string(other) + "/dest"), 0);
  EXPECT_EQ(ReadFile(std::string(other) + "/dest"), big);
  EXPECT_FALSE(unit::Exists(t / "big"));
  // This directory lies outside t, so it is removed by name here.
  std::filesystem::remove_all(other);
}

TEST(FileHelpers, CopyFileInto) {
  TempDir t;
  WriteFile(t / "err", "new");
  // The old content is longer than the new on purpose: if the file were overwritten without being
  // cut, the rest of the old text would follow "new".
  WriteFile(t / "log", "a much longer old content");
  EXPECT_EQ(CopyFileInto(t / "err", t / "log"), 0);
  EXPECT_EQ(ReadFile(t / "log"), "new");
  EXPECT_EQ(ReadFile(t / "err"), "new");
  EXPECT_EQ(CopyFileInto(t / "err", t / "created"), 0);
  EXPECT_EQ(ReadFile(t / "created"), "new");

  // Through a link, as a redirection writes: the link stays.
  WriteFile(t / "real", "old");
  std::filesystem::create_symlink(t / "real", t / "link");
  // The destination is opened and written in place. Moving a new file onto the name would replace
  // the link and leave "real" with its old content.
  EXPECT_EQ(CopyFileInto(t / "err", t / "link"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(t / "link"));
  EXPECT_EQ(ReadFile(t / "real"), "new");

  std::filesystem::create_directory(t / "dir");
  // The two sides fail in different ways: trouble with the destination comes back as an errno
  // value, whereas a source that cannot be opened raises EFOpenError. A caller has to handle both.
  EXPECT_EQ(CopyFileInto(t / "err", t / "dir"), EISDIR);
  EXPECT_EQ(CopyFileInto(t / "err", t / "nodir/log"), ENOENT);
  const auto missing = CatchFailure<Exception>([&] { CopyFileInto(t / "none", t / "log"); });
  EXPECT_EQ(missing.first, "EFOpenError");
  // The log survives a missing source, so the source has to be opened before the destination is
  // emptied.
  EXPECT_EQ(ReadFile(t / "log"), "new");
}

TEST(FileHelpers, UniqueDirectoriesArePrivate) {
  TempDir t;
  const std::string first = CreateUniqueDirectory(t / ".run-");
  const std::string second = CreateUniqueDirectory(t / ".run-");
  for (const auto& dir : {first, second}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask leaves out the file type bits, which S_ISDIR has checked already, and the set-id
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "only the owner may look inside";
  }
}

TEST(FileHelpers, RemoveDirectoryTreeRemovesLinksNotTheirTargets) {
  TempDir t;
  const std::string dir = CreateUniqueDirectory(t / ".run-");
  // The link may be made before its target, since a symbolic link only stores a name. The target
  // lies beside dir and not in it, so its removal would show that the link was followed.
  std::filesystem::create_symlink(t / "kept", dir + "/link");
  WriteFile(t / "kept", "outside");
  EXPECT_TRUE(RemoveDirectoryTree(dir));
  EXPECT_FALSE(unit::Exists(dir));
  EXPECT_EQ(ReadFile(t / "kept"), "outside") << "a link is removed, not followed";
}

TEST(FileHelpers, ExecutablePathAndSystemText) {
  char buf[PATH_MAX];
  // readlink does not close the text with a null byte, so the string below is built from the count
  // it returns.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(ExecutablePath(), std::string(buf, static_cast<std::size_t>(n)));

  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");
  EXPECT_EQ(SystemErrorText(EISDIR), "Is a directory");
}

// ---------------------------------------------------------------- FilesEqual

TEST(FilesEqual, Table) {
  TempDir t;
  unit::CwdGuard guard;
  ASSERT_EQ(chdir(t.Path().c_str()), 0);
  WriteFile("empty1", "");
  WriteFile("empty2", "");
  // The length is given because the text contains a null byte. Built from the plain literal, the
  // string would end after the first 8 bytes and the bytes behind the null would not be compared.
  WriteFile("a", std::string("line 1\r\n\0\xFF end", 15));
  WriteFile("a_copy", std::string("line 1\r\n\0\xFF end", 15));
  WriteFile("a_last", std::string("line 1\r\n\0\xFF enD", 15));
  WriteFile("a_first", std::string("Line 1\r\n\0\xFF end", 15));
  WriteFile("a_longer", std::string("line 1\r\n\0\xFF end\n", 16));
  WriteFile("a_prefix", "line 1");
  std::filesystem::create_directory("dir");
  std::filesystem::create_symlink("a", "a_link");

  struct Case {
    std::string first, second;
    bool expected;
  };
  // Most pairs stand for a rule that must not depend on the order of the arguments. Missing files
  // and directories give false without raising, even when compared with themselves; equality by
  // name must not be decided before existence and kind.
  const std::vector<Case> cases = {
      {"empty1", "empty2", true},
      {"a", "a_copy", true},
      {"a", "a", true},          // a file with itself
      {"a", "./dir/../a", true}, // the same file by another name
      {t / "a", "a_copy", true}, // absolute and relative
      {"a_link", "a", true},
      {"a", "a_last", false},   // same size, last byte differs
      {"a", "a_first", false},  // same size, first byte differs
      {"a", "a_longer", false}, // different sizes
      {"a_longer", "a", false},
      {"a", "a_prefix", false},
      {"empty1", "a", false},
      {"a", "missing", false},
      {"missing", "a", false},
      {"missing", "missing", false},
      {"missing", "empty1", false},
      {"dir", "a", false},
      {"a", "dir", false},
      {"dir", "dir", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FilesEqual(c.first, c.second), c.expected) << c.first << " vs " << c.second;
}

TEST(FilesEqual, LargeFilesDifferingAtBlockBoundaries) {
  TempDir t;
  // The 7 bytes beyond 3 MiB leave a short last block for every power-of-two block size from 8
  // bytes to 1 MiB.
  const std::size_t size = 3 * 1024 * 1024 + 7;
  std::string content(size, '\0');
  // The byte is made of bits 13 to 20 of the product: i = 0 gives 0, i = 1 gives 187 and i = 2
  // gives 119. The pattern repeats only after 2 MiB, so neighbouring blocks differ and comparing
  // the wrong ones would be noticed.
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(t / "first", content);
  WriteFile(t / "same", content);
  EXPECT_TRUE(FilesEqual(t / "first", t / "same"));

  // The pairs such as 4095 and 4096 are the last byte of one block and the first of the next, for
  // blocks of 4 KiB, 64 KiB, 256 KiB and 1 MiB. The last position, size - 1, lies in the short
  // rest.
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{65535},
        std::size_t{65536}, std::size_t{262143}, std::size_t{262144}, std::size_t{1048575},
        std::size_t{1048576}, std::size_t{2 * 1048576 + 123}, size - 1}) {
    std::string other = content;
    // Flipping a bit changes the byte whatever it was; a fixed replacement could happen to equal
    // the old value and make no difference at all.
    other[at] = static_cast<char>(other[at] ^ 0x01);
    WriteFile(t / "other", other);
    EXPECT_FALSE(FilesEqual(t / "first", t / "other")) << "difference at " << at;
    EXPECT_FALSE(FilesEqual(t / "other", t / "first")) << "difference at " << at;
  }
  // A difference in length only, after equal content.
  WriteFile(t / "other", content + "x");
  EXPECT_FALSE(FilesEqual(t / "first", t / "other"));
}

TEST(FilesEqual, NeverChangesEitherFile) {
  TempDir t;
  WriteFile(t / "a", "same text");
  WriteFile(t / "b", "same text");
  WriteFile(t / "c", "other text");
  struct stat before[3];
  const std::string names[3] = {t / "a", t / "b", t / "c"};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(stat(names[i].c_str(), &before[i]), 0);

  EXPECT_TRUE(FilesEqual(names[0], names[1]));
  EXPECT_FALSE(FilesEqual(names[0], names[2]));

  for (int i = 0; i < 3; ++i) {
    struct stat after;
    ASSERT_EQ(stat(names[i].c_str(), &after), 0);
    // Size, both parts of the modification time and the mode are compared. The access time is left
    // out, because merely reading a file may change it.
    EXPECT_EQ(after.st_size, before[i].st_size) << names[i];
    EXPECT_EQ(after.st_mtim.tv_sec, before[i].st_mtim.tv_sec) << names[i];
    EXPECT_EQ(after.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec) << names[i];
    EXPECT_EQ(after.st_mode, before[i].st_mode) << names[i];
  }
  EXPECT_EQ(ReadFile(names[0]), "same text");
  EXPECT_EQ(ReadFile(names[1]), "same text");
  EXPECT_EQ(ReadFile(names[2]), "other text");
}

// Runs body in a child process that has given up root's rights (uid and gid
// of "nobody"), since root may open a file whatever its permissions. The
// child reports "true"/"false", "<class>|<message>" for a failure, or "SKIP"
// when it cannot drop its rights.
std::string RunWithoutRootRights(const std::string& cwd, const std::function<bool()>& body) {
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0)
    return "fork failed";
  if (pid == 0) {
    // Each side closes the pipe end it does not use: the child keeps the one for writing, the
    // parent the one for reading.
    close(fds[0]);
    std::string report;
    // The order matters: once setuid has given root away, setgroups and setgid would be refused.
    // Called by root, setuid also replaces the real and the saved id, so the child cannot go back.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || geteuid() == 0) {
      report = "SKIP";
    } else if (chdir(cwd.c_str()) != 0) {
      report = "chdir failed";
    } else {
      try {
        report = body() ? "true" : "false";
      } catch (const Exception& e) {
        report = std::string(e.ClassName()) + "|" + e.Message();
      } catch (...) {
        // No exception may leave this branch, or the child would unwind into its own copy of the
        // test program and go on running tests there.
        report = "unexpected failure";
      }
    }
    const ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    // _exit skips destructors, exit handlers and the flushing of stdio buffers. Those are copies
    // of the parent's, and running them here could print its output twice or clean up directories
    // it still uses.
    _exit(0);
  }
  // Without this the parent would hold a writing end itself, and the loop below would wait for an
  // end of file that cannot come.
  close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    report.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // The pipe is read to its end before waiting. The other way round, a child with more to say than
  // the pipe holds would block in write while the parent blocks here. The status is not looked at:
  // a child that dies early shows as an empty report.
  waitpid(pid, &status, 0);
  return report;
}

TEST(FilesEqual, UnreadableFileRaisesOpenError) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the rights away in a child process";
  TempDir t;
  // The child enters this directory as another user, who needs the right to read and search it.
  ASSERT_EQ(chmod(t.Path().c_str(), 0755), 0);
  WriteFile(t / "locked", "abc");
  WriteFile(t / "locked2", "abc");
  WriteFile(t / "short", "x");
  WriteFile(t / "abc", "abc");
  ASSERT_EQ(chmod((t / "locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((t / "locked2").c_str(), 0), 0);
  ASSERT_EQ(chmod((t / "short").c_str(), 0644), 0);
  ASSERT_EQ(chmod((t / "abc").c_str(), 0644), 0);

  struct Case {
    std::string first, second, expected;
  };
  // The cases pass relative names, yet the message is expected to name the full path.
  const std::string denied =
      "EFOpenError|Cannot open file \"" + (t / "locked") + "\". Permission denied";
  const std::vector<Case> cases = {
      {"locked", "abc", denied},
      {"abc", "locked", denied},
      // The sizes differ, yet both files must be opened.
      {"short", "locked", denied},
      {"locked", "short", denied},
      // The first is opened first: the second is never reached.
      {"locked", "locked2", denied},
      // A missing file ends the comparison before anything is opened.
      {"locked", "missing", "false"},
      {"missing", "locked", "false"},
      {"abc", "abc", "true"},
  };
  for (const auto& c : cases) {
    // The comparison runs in the child, so only the reported text comes back; anything it changes
    // in memory stays there.
    const std::string report =
        RunWithoutRootRights(t.Path(), [&] { return FilesEqual(c.first, c.second); });
    if (report == "SKIP")
      GTEST_SKIP() << "cannot drop root's rights here";
    EXPECT_EQ(report, c.expected) << c.first << " vs " << c.second;
  }
}

// ------------------------------------------------------------ SaveTextToFile

TEST(SaveTextToFile, WritesExactlyTheTextsBytes) {
  TempDir t;
  unit::CwdGuard guard;
  ASSERT_EQ(chdir(t.Path().c_str()), 0);

  // Five bytes replace a thousand, so a file that is not cut to its new length would show.
  WriteFile("log", std::string(1000, 'L'));
  SaveTextToFile("short", "log"); // relative to the current directory
  EXPECT_EQ(ReadFile(t / "log"), "short");

  // The given length keeps the null byte and what follows it. Together with "\r\n" this shows that
  // the text is written byte for byte, without converting line ends.
  const std::string binary("a\r\nb\0c\xFF", 8);
  SaveTextToFile(binary, t / "bin");
  EXPECT_EQ(ReadFile(t / "bin"), binary);

  SaveTextToFile("", t / "log");
  EXPECT_TRUE(unit::Exists(t / "log"));
  EXPECT_EQ(std::filesystem::file_size(t / "log"), 0u);

  SaveTextToFile("", t / "new-empty");
  EXPECT_TRUE(unit::Exists(t / "new-empty"));
  EXPECT_EQ(std::filesystem::file_size(t / "new-empty"), 0u);
}

TEST(SaveTextToFile, Failures) {
  TempDir t;
  unit::CwdGuard guard;
  ASSERT_EQ(chdir(t.Path().c_str()), 0);
  std::filesystem::create_directory("sub");

  const auto noDir = CatchFailure<Exception>([] { SaveTextToFile("text", "nodir/Error.log"); });
  EXPECT_EQ(noDir.first, "EFCreateError");
  EXPECT_EQ(noDir.second,
            "Cannot create file \"" + (t / "nodir/Error.log") + "\". No such file or directory");

  // The message names the normalised full path: "./sub" is reported as the temporary directory's
  // "sub".
  const auto isDir = CatchFailure<Exception>([] { SaveTextToFile("text", "./sub"); });
  EXPECT_EQ(isDir.first, "EFCreateError");
  EXPECT_EQ(isDir.second, "Cannot create file \"" + (t / "sub") + "\". Is a directory");

  // /dev/full can be opened, but each write to it fails with "no space left". The failure thus
  // belongs to writing and raises EWriteError, not EFCreateError.
  const auto full = CatchFailure<Exception>([] { SaveTextToFile("some text", "/dev/full"); });
  EXPECT_EQ(full.first, "EWriteError");
  EXPECT_EQ(full.second, "Stream write error\nFile: /dev/full");
}

// ---------------------------------------------------------------- TFileStream

TEST(FileStream, ReadWriteAndFailures) {
  TempDir t;
  {
    TFileStream out = TFileStream::Create(t / "f");
    out.WriteExactly("hello", 5);
    EXPECT_EQ(out.Size(), 5);
  }
  EXPECT_EQ(ReadFile(t / "f"), "hello");

  {
    TFileStream in = TFileStream::OpenRead(t / "f");
    EXPECT_EQ(in.Size(), 5);
    char buf[16];
    // The two ways of reading share one position: 3 bytes give "hel" and the next 2 give "lo". At
    // the end ReadSome returns 0 without raising.
    EXPECT_EQ(in.ReadSome(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "hel");
    in.ReadExactly(buf, 2);
    EXPECT_EQ(std::string(buf, 2), "lo");
    EXPECT_EQ(in.ReadSome(buf, sizeof buf), 0u);
  }
  {
    TFileStream in = TFileStream::OpenRead(t / "f");
    char buf[16];
    // Five bytes are there and six are wanted: ReadExactly raises where ReadSome would return what
    // it got.
    const auto shortRead = CatchFailure<Exception>([&] { in.ReadExactly(buf, 6); });
    EXPECT_EQ(shortRead.first, "EReadError");
    EXPECT_EQ(shortRead.second, "Stream read error\nFile: " + (t / "f"));
  }

  // Anything but a regular file is refused when opened for reading, and a
  // FIFO never holds an open up.
  alarm(30); // an open that blocks ends the test program
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  const auto fifoRead = CatchFailure<Exception>([&] { TFileStream::OpenRead(t / "fifo"); });
  EXPECT_EQ(fifoRead.first, "EFOpenError");
  EXPECT_EQ(fifoRead.second, "Cannot open file \"" + (t / "fifo") + "\". Not a regular file");
  const auto dirRead = CatchFailure<Exception>([&] { TFileStream::OpenRead(t.Path()); });
  EXPECT_EQ(dirRead.second, "Cannot open file \"" + t.Path() + "\". Is a directory");
  // Nobody reads from the FIFO, so opening it for writing without blocking fails with ENXIO, whose
  // text is expected below.
  const auto fifoCreate = CatchFailure<Exception>([&] { TFileStream::Create(t / "fifo"); });
  EXPECT_EQ(fifoCreate.first, "EFCreateError");
  EXPECT_EQ(fifoCreate.second,
            "Cannot create file \"" + (t / "fifo") + "\". No such device or address");
  // A source that is refused must not leave an empty destination behind.
  EXPECT_FALSE(CopyFileReplacing(t / "fifo", t / "copy"));
  EXPECT_FALSE(unit::Exists(t / "copy"));
  EXPECT_EQ(CatchFailure<Exception>([&] { FilesEqual(t / "f", t / "fifo"); }).first, "EFOpenError");
  // This cancels the pending alarm; otherwise its signal could end the program during a later
  // test.
  alarm(0);

  // Appending whole files, block by block.
  const std::string big(300000, 'b');
  WriteFile(t / "big", big);
  {
    TFileStream out = TFileStream::Create(t / "joined");
    AppendFileTo(out, t / "f");
    AppendFileTo(out, t / "big");
    AppendFileTo(out, t / "f");
    // The failed append adds nothing, so the joined file is expected to hold just the three parts
    // before it, in order.
    const auto missing = CatchFailure<Exception>([&] { AppendFileTo(out, t / "none"); });
    EXPECT_EQ(missing.first, "EFOpenError");
  }
  EXPECT_EQ(ReadFile(t / "joined"), "hello" + big + "hello");
}

} // namespace

// ---------------------------------------------------------------- TAtomicFile

namespace {

// The destination's content after a write through tempName that fails or
// not, and what the failure said (empty when none).
struct AtomicOutcome {
  std::string Failure;
  // True only if dest holds exactly the new text; an old or half-written file gives false.
  bool DestWritten;
  bool TempLeft;
};

AtomicOutcome WriteAtomically(const std::string& dest, const std::string& temp) {
  AtomicOutcome outcome{};
  try {
    WriteFileAtomically(dest, temp, "new\n");
  } catch (const EFileNotWritten& e) {
    // Only this class is caught, so failures to create, write and replace must all arrive as
    // EFileNotWritten. Any other exception leaves the helper and fails the test.
    outcome.Failure = e.Message();
  }
  outcome.DestWritten = unit::Exists(dest) && ReadFile(dest) == "new\n";
  // is_symlink looks at the link itself, so a link left under the temporary name counts whatever
  // its target is.
  outcome.TempLeft = unit::Exists(temp) || std::filesystem::is_symlink(temp);
  return outcome;
}

} // namespace

TEST(AtomicFile, WholeOrNotAtAllWithTheSystemsReason) {
  TempDir t;
  const std::string dest = t / "f";
  WriteFile(dest, "old\n");
  {
    // Written and committed: the new content, no temporary file.
    const AtomicOutcome done = WriteAtomically(dest, dest + "-new");
    EXPECT_EQ(done.Failure, "");
    EXPECT_TRUE(done.DestWritten);
    EXPECT_FALSE(done.TempLeft);
  }
  // The first step replaced the content, so the old text is put back for the failures below to be
  // measured against.
  WriteFile(dest, "old\n");
  {
    // A disk that fills: the reason, naming the temporary file; the old
    // file stays, the temporary file goes.
    std::filesystem::create_symlink("/dev/full", dest + "-full");
    // The temporary name is already a link to /dev/full, so the write goes to that device and
    // fails with ENOSPC, 28 on Linux. Cleaning up removes the link, not the device.
    const AtomicOutcome full = WriteAtomically(dest, dest + "-full");
    EXPECT_EQ(full.Failure,
              "System Error.  Code: 28.\nNo space left on device\nFile: " + dest + "-full");
    EXPECT_FALSE(full.DestWritten);
    EXPECT_EQ(ReadFile(dest), "old\n");
    EXPECT_FALSE(full.TempLeft);
  }
  {
    // No directory for the temporary file.
    const AtomicOutcome none = WriteAtomically(t / "missing/f", t / "missing/f-new");
    EXPECT_EQ(none.Failure,
              "Cannot create file \"" + (t / "missing/f-new") + "\". No such file or directory");
  }
  {
    // A destination that cannot be replaced (a non-empty directory): the
    // reason names it, and the temporary file goes.
    std::filesystem::create_directories(t / "dir/inside");
    const AtomicOutcome dir = WriteAtomically(t / "dir", t / "dir-new");
    EXPECT_NE(dir.Failure.find("File: " + (t / "dir")), std::string::npos) << dir.Failure;
    EXPECT_FALSE(dir.TempLeft);
  }
  {
    // Abandoned before its commit: the destination is untouched.
    TAtomicFile file(dest, dest + "-new");
    file.Write("half");
  }
  // Checked after the block, because the unfinished write is dropped when file goes out of scope.
  EXPECT_EQ(ReadFile(dest), "old\n");
  EXPECT_FALSE(unit::Exists(dest + "-new"));
}

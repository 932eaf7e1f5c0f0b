// Paths, files and file streams on Windows: path syntax, letter case, share
// modes and attributes. What all platforms share is in
// file_utils_common_test.cpp.
#include "util/FileCompare.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Paths.h"
#include "util/ProgramLocation.h"
#include "util/UniqueDirectory.h"

#include "UnitSupportWin32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/Errors.h"
#include "util/Text.h"

namespace {

using unit::CatchFailure;
using unit::HeldFile;
using unit::ReadFile;
using unit::TempDir;
using unit::WriteFile;

TEST(PathsWin32, DelimitersAndParts) {
  EXPECT_EQ(PathDelimiter, '\\');
  EXPECT_TRUE(IsPathDelimiter('\\'));
  EXPECT_TRUE(IsPathDelimiter(':'));
  EXPECT_FALSE(IsPathDelimiter('/'));

  const std::vector<std::pair<std::string, std::string>> delimited = {
      {"", "\\"}, {"C:\\work", "C:\\work\\"}, {"C:\\work\\", "C:\\work\\"}, {"C:", "C:\\"}};
  for (const auto& [path, expected] : delimited)
    EXPECT_EQ(AddPathDelimiter(path), expected) << path;

  struct Case {
    std::string path, dir, name;
  };
  const std::vector<Case> cases = {
      {"C:\\work\\db\\p.xml", "C:\\work\\db\\", "p.xml"},
      {"db\\p.xml", "db\\", "p.xml"},
      {"C:p.xml", "C:", "p.xml"},
      {"p.xml", "", "p.xml"},
      {"db/p.xml", "", "db/p.xml"}, // "/" is no delimiter of the directory part
      {"\\\\server\\share\\p.xml", "\\\\server\\share\\", "p.xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
  }
}

TEST(PathsWin32, FullPathsAndCurrentDirectory) {
  TempDir t;
  unit::CwdGuard guard;
  ASSERT_TRUE(SetCurrentDir(t.Path()));
  EXPECT_TRUE(SameFileName(GetCurrentDir(), t.Path())) << GetCurrentDir();
  const std::string here = GetCurrentDir();
  const std::string parent = ExtractFilePath(here);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.mql", here + "\\a.mql"},          {".\\a.mql", here + "\\a.mql"},
      {"sub\\..\\a.mql", here + "\\a.mql"}, {"..\\x", parent + "x"},
      {"inc\\", here + "\\inc\\"},          {"", here + "\\"},
      {"C:\\x\\.\\y\\..\\z", "C:\\x\\z"},   {"C:\\x\\y\\..\\..\\..", "C:\\"},
      {"%NAME%", here + "\\%NAME%"},
  };
  for (const auto& [name, full] : cases)
    EXPECT_EQ(ExpandFileName(name), full) << name;

  // A failed change leaves the current directory as it was.
  EXPECT_FALSE(SetCurrentDir(t / "missing"));
  EXPECT_FALSE(SetCurrentDir(""));
  EXPECT_EQ(GetCurrentDir(), here);
}

// The ANSI calls take full paths of at most MAX_PATH - 1 characters. A
// longer full path is still told in full, not as the relative name given.
TEST(PathsWin32, PathsTooLong) {
  TempDir t;
  unit::CwdGuard guard;
  ASSERT_TRUE(SetCurrentDir(t.Path()));
  const std::string here = GetCurrentDir();
  const std::string name = std::string(200, 'd') + "\\" + std::string(100, 'e') + ".mql";
  EXPECT_EQ(ExpandFileName(name), here + "\\" + name);
  EXPECT_EQ(ExpandFileName("C:\\" + name + "\\..\\x"), "C:\\" + std::string(200, 'd') + "\\x");

  // A full path of length characters in names of 200 characters.
  const auto path = [](std::size_t length) {
    std::string text = "C:\\";
    while (text.size() < length)
      text += text.size() % 201 == 2 ? '\\' : 'x';
    return text;
  };
  const std::vector<std::pair<std::size_t, bool>> lengths = {
      {3, false}, {MAX_PATH - 1, false}, {MAX_PATH, true}, {1000, true}};
  for (const auto& [length, tooLong] : lengths)
    EXPECT_EQ(IsPathTooLong(path(length)), tooLong) << length;
  // Names of more than 255 characters, wherever they are.
  const std::vector<std::pair<std::string, bool>> names = {
      {"C:\\" + std::string(255, 'n'), false},
      {"C:\\" + std::string(256, 'n'), true},
      {"C:\\" + std::string(256, 'n') + "\\a", true},
      {"C:/" + std::string(256, 'n'), true},
  };
  for (const auto& [fullPath, tooLong] : names)
    EXPECT_EQ(IsPathTooLong(fullPath), tooLong) << fullPath.size();
}

// The current directory is read as the system holds it, in UTF-16: a
// character the ANSI code page (1252 here) lacks never becomes a look-alike
// in GetCurrentDir, and UnheldCurrentDir shows it; a directory whose name
// the code page holds is no matter.
TEST(PathsWin32, CurrentDirectoryOutsideTheCodePage) {
  TempDir t;
  unit::CwdGuard guard;
  const std::string held = "\xE9t\xE9";
  ASSERT_TRUE(CreateDirectoryA((t / held).c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDir(t / held));
  EXPECT_FALSE(UnheldCurrentDir().has_value());
  EXPECT_EQ(GetCurrentDir(), ExpandFileName(t / held));

  const std::wstring alpha = std::filesystem::path(t.Path()).wstring() + L"\\x\u03B1y";
  ASSERT_TRUE(CreateDirectoryW(alpha.c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(alpha.c_str()));
  const std::string full = ExpandFileName(t.Path());
  const std::optional<TUnheldText> unheld = UnheldCurrentDir();
  ASSERT_TRUE(unheld.has_value());
  EXPECT_EQ(unheld->CodePage, 1252);
  EXPECT_EQ(unheld->Shown, full + "\\x[U+03B1]y");
  EXPECT_EQ(GetCurrentDir(), full + "\\x?y");
  ASSERT_TRUE(SetCurrentDir(t.Path()));
  RemoveDirectoryW(alpha.c_str());
}

// Only a holder that denies delete sharing keeps a file from being deleted.
TEST(FilesWin32, FilesHeldOpenByOthers) {
  TempDir t;
  WriteFile(t / "f", "x");
  EXPECT_FALSE(IsHeldOpenByOthers(t / "f"));
  EXPECT_FALSE(IsHeldOpenByOthers(t / "missing"));
  struct Case {
    DWORD Access, Share;
    bool Held;
  };
  const std::vector<Case> cases = {
      {GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ | GENERIC_WRITE, 0, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, false},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
  };
  for (const auto& c : cases) {
    HeldFile holder(t / "f", c.Access, c.Share, OPEN_EXISTING);
    EXPECT_EQ(IsHeldOpenByOthers(t / "f"), c.Held) << c.Access << " " << c.Share;
  }
  EXPECT_EQ(ReadFile(t / "f"), "x");
}

TEST(FilesWin32, ExistenceNamesAndIdentity) {
  TempDir t;
  WriteFile(t / "Proc.SQL", "x");
  WriteFile(t / "other.sql", "x");
  std::filesystem::create_directory(t / "dir");

  EXPECT_TRUE(FileExists(t / "Proc.SQL"));
  EXPECT_TRUE(FileExists(t / "proc.sql")); // names ignore letter case
  EXPECT_FALSE(FileExists(t / "dir"));
  EXPECT_FALSE(FileExists(t / "missing"));
  EXPECT_FALSE(FileExists(""));

  const std::vector<std::tuple<std::string, std::string, bool>> names = {
      {"C:\\A\\b.SQL", "c:\\a\\B.sql", true},
      {"C:\\a\\\xC4.sql", "C:\\A\\\xE4.SQL", true}, // A with diaeresis, ANSI code page 1252
      {"C:\\a\\b", "C:\\a\\b ", false},
      {"C:\\a\\b", "C:\\a\\c", false},
      {"C:\\a\\co-op", "C:\\a\\coop", false},
      {"", "", true},
  };
  for (const auto& [a, b, same] : names)
    EXPECT_EQ(SameFileName(a, b), same) << a << " / " << b;

  EXPECT_TRUE(SameExistingFile(t / "Proc.SQL", t / "proc.sql"));
  EXPECT_TRUE(SameExistingFile(t / "Proc.SQL", t / "dir\\..\\PROC.sql"));
  EXPECT_FALSE(SameExistingFile(t / "Proc.SQL", t / "other.sql"));
  EXPECT_FALSE(SameExistingFile(t / "Proc.SQL", t / "missing"));
}

TEST(FilesWin32, NamePrefixes) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"C:\\Proj\\.KXR2-JOBS-y.abc", "c:\\proj\\.kxr2-jobs-", true},
      {"C:\\p\\\xC4x.abc", "c:\\P\\\xE4", true}, // letters beyond ASCII, code page 1252
      {"C:\\p\\a", "C:\\p\\ab", false},
      {"C:\\p\\b.abc", "C:\\p\\a", false},
      {"C:\\p", "", true},
  };
  for (const auto& [name, prefix, starts] : cases)
    EXPECT_EQ(FileNameStartsWith(name, prefix), starts) << name << " / " << prefix;
}

// Glob patterns over relative paths ignore letter case as file names do,
// beyond ASCII too, and "?" stands for one character, not one byte.
TEST(FilesWin32, PatternsIgnoreLetterCase) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"SUB/*.MQL", "sub/orders.mql", true},    {"**/Orders.mql", "a/b/ORDERS.MQL", true},
      {"\xC4?.abc", "\xE4\xF6.abc", true}, // code page 1252
      {"sub/*.mql", "sub/x/orders.mql", false}, {"sub/*.sql", "sub/orders.mql", false},
  };
  for (const auto& [pattern, path, matches] : cases)
    EXPECT_EQ(FileNameMatches(pattern, path), matches) << pattern << " / " << path;
}

// A file another program holds open is not replaced, and the report says
// why, as creating the file would; both names stay as they were.
TEST(FilesWin32, MoveFileReplacingOntoAFileHeldOpen) {
  TempDir t;
  WriteFile(t / "old", "old");
  WriteFile(t / "next", "next");
  {
    HeldFile reader(t / "old", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(MoveFileReplacing(t / "next", t / "old"), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(ReadFile(t / "old"), "old");
  EXPECT_EQ(ReadFile(t / "next"), "next");
}

// Six letters or digits follow the prefix; the directory is hidden.
TEST(FilesWin32, UniqueDirectoriesAreHidden) {
  TempDir t;
  const std::string prefix = t / ".run-";
  for (const auto& dir : {CreateUniqueDirectory(prefix), CreateUniqueDirectory(prefix)}) {
    ASSERT_TRUE(dir.starts_with(prefix)) << dir;
    const std::string added = dir.substr(prefix.size());
    EXPECT_EQ(added.size(), 6u) << dir;
    EXPECT_TRUE(std::all_of(added.begin(), added.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c));
    })) << dir;
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << dir;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  }
}

TEST(FilesWin32, ExecutableAndSystemTexts) {
  const std::string exe = ExecutablePath();
  EXPECT_TRUE(SameTextAscii(ExtractFileName(exe), "unit_tests.exe")) << exe;
  EXPECT_EQ(ExpandFileName(exe), exe);
  EXPECT_TRUE(FileExists(exe));

  for (int code :
       {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string text = SystemErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text, CleanSystemText(text)) << code; // no trailing full stop or line break
  }
}

// Share modes are real on Windows: a file another program holds open in a
// conflicting way gives the documented failure texts, while readers that
// only read may share.
TEST(FileStreamsWin32, ExclusiveOpens) {
  TempDir t;
  WriteFile(t / "a", "same");
  WriteFile(t / "b", "same");
  const std::string sharing = SystemErrorText(ERROR_SHARING_VIOLATION);

  {
    // Another reader: comparing still works, a file with itself included.
    HeldFile reader(t / "a", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_TRUE(FilesEqual(t / "a", t / "b"));
    EXPECT_TRUE(FilesEqual(t / "a", t / "a"));
    // Writing it, or appending it to a script (opened exclusively), fails.
    const auto create = CatchFailure<Exception>([&] { SaveTextToFile("x", t / "a"); });
    EXPECT_EQ(create.first, "EFCreateError");
    EXPECT_EQ(create.second, "Cannot create file \"" + (t / "a") + "\". " + sharing);
    int error = 0;
    EXPECT_FALSE(TFileStream::TryCreate(t / "a", error).has_value());
    EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
    TFileStream script = TFileStream::Create(t / "script.sql");
    const auto append = CatchFailure<Exception>([&] { AppendFileTo(script, t / "a"); });
    EXPECT_EQ(append.first, "EFOpenError");
    EXPECT_EQ(append.second, "Cannot open file \"" + (t / "a") + "\". " + sharing);
  }
  {
    // Another writer: the file cannot be opened for comparing.
    HeldFile writer(t / "b", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const auto open = CatchFailure<Exception>([&] { FilesEqual(t / "a", t / "b"); });
    EXPECT_EQ(open.first, "EFOpenError");
    EXPECT_EQ(open.second, "Cannot open file \"" + (t / "b") + "\". " + sharing);
  }
  {
    // While the tool writes a file, nobody else may open it.
    TFileStream out = TFileStream::Create(t / "c");
    out.WriteExactly("abc", 3);
    HANDLE other = CreateFileA((t / "c").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE)
      CloseHandle(other);
  }
  EXPECT_EQ(ReadFile(t / "c"), "abc");
}

TEST(FileStreamsWin32, SizesReadsAndWrites) {
  TempDir t;
  std::string big(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7 + (i >> 9));
  SaveTextToFile(big, t / "big");
  EXPECT_EQ(ReadFile(t / "big"), big);
  // Over a longer file only the new bytes remain; no CR is added anywhere.
  SaveTextToFile("a\nb", t / "big");
  EXPECT_EQ(ReadFile(t / "big"), "a\nb");
  {
    TFileStream out = TFileStream::Create(t / "joined");
    AppendFileTo(out, t / "big");
    AppendFileTo(out, t / "big");
  }
  EXPECT_EQ(ReadFile(t / "joined"), "a\nba\nb");
  TFileStream in = TFileStream::OpenRead(t / "joined");
  EXPECT_EQ(in.Size(), 6);
}

// While the tool appends to a file, nobody else may write it.
TEST(FileStreamsWin32, AppendingKeepsOtherWritersOut) {
  TempDir t;
  for (int i = 0; i < 2; ++i) {
    TFileStream log = TFileStream::OpenAppend(t / "log");
    log.WriteExactly("ab", 2);
    HANDLE writer =
        CreateFileA((t / "log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
      CloseHandle(writer);
  }
  EXPECT_EQ(ReadFile(t / "log"), "abab");
}

} // namespace

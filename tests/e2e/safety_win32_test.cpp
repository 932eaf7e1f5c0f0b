// Data safety of kxr2.exe on Windows (under wine in CI): one run per
// project directory whatever name the directory goes by, entries that would
// destroy each other and names a command line cannot carry refused before
// anything is touched, missing sources and failed translations that leave
// the other files alone, and the change rule across runs. m4 is played by
// the cross-built stand-in and the SQL client by the test child.
#include "E2ESupportWin32.h"

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// A project with the m4 stand-in, the given include directories and
// entries, and a client that records its calls in calls.txt.
std::string
ProjectFor(const std::vector<SourceEntry>& files, const std::vector<std::string>& includes = {},
           const std::string& client = ChildCommand("--record calls.txt \"#FILE_NAME#\"")) {
  ProjectContent content;
  content.Application = M4;
  content.Includes = includes;
  content.Files = files;
  content.CommandLine = client;
  return ProjectXml(content);
}

// text with every "<dir>" replaced by the project directory as the tool
// shows it.
std::string InProject(const TestProject& p, std::string text) {
  for (auto at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>"))
    text.replace(at, 5, p.FullDir());
  return text;
}

std::string Upper(std::string text) {
  CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The 8.3 short form of an existing path; the path itself when the system
// has none.
std::string ShortPath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD n = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buffer, n) : path;
}

std::vector<std::string> WithMode(const char* mode) {
  std::vector<std::string> args = {"p.xml"};
  if (*mode)
    args.push_back(mode);
  return args;
}

// Every file and directory below a directory by the wide calls and the
// "\\?\" form of its full path, which take paths of any length: names
// relative to the directory, file contents or "dir".
void SnapshotLong(const std::wstring& dir, const std::string& rel,
                  std::map<std::string, std::string>& files) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..")
      continue;
    const std::wstring path = dir + L"\\" + name;
    const std::string key = rel + "\\" + std::string(name.begin(), name.end());
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      files[key] = "dir";
      SnapshotLong(path, key, files);
    } else {
      std::string content;
      HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(f, INVALID_HANDLE_VALUE) << key;
      char buffer[4096];
      DWORD n = 0;
      while (f != INVALID_HANDLE_VALUE && ::ReadFile(f, buffer, sizeof buffer, &n, nullptr) &&
             n > 0)
        content.append(buffer, n);
      if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
      files[key] = content;
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

// Every file below the test root but bin/. A directory of the project
// directory whose paths are too long for the system's usual calls (longDir,
// its name, ASCII) is read by SnapshotLong.
std::map<std::string, std::string> SnapshotOf(const TestProject& p,
                                              const std::string& longDir = "") {
  if (longDir.empty())
    return Snapshot(p.Root(), {"bin"});
  auto files = Snapshot(p.Root(), {"bin", "proj\\" + longDir});
  const std::string full = p.Full(longDir);
  SnapshotLong(L"\\\\?\\" + std::wstring(full.begin(), full.end()), longDir, files);
  return files;
}

// A refusal of the project as a whole: nothing but the banner on standard
// output, the message reported, and not a file below the test root changed,
// the project directory's own Error.log included.
void ExpectProjectRefused(const TestProject& p, const std::vector<std::string>& args,
                          const std::string& message, const std::string& longDir = "") {
  p.Write("Error.log", "stale project log");
  const auto before = SnapshotOf(p, longDir);
  const RunResult r = p.Run(args);
  EXPECT_EQ(r.Out, Banner());
  ExpectReportedFailure(p, r, message);
  EXPECT_EQ(SnapshotOf(p, longDir), before);
}

TEST(WindowsSafety, OneRunPerProjectDirectoryUnderAnyOfItsNames) {
  TestProject p;
  p.Write("a.mql", "a\r\n");
  // The first run's client records that it started, then waits for "go".
  p.Write("first.xml",
          ProjectFor({{"a.mql"}}, {}, ChildCommand("--record started.txt --wait-for go")));
  p.Write("second.xml", ProjectFor({{"a.mql"}}, {}, ChildCommand("--record second.txt")));
  auto first = std::async(std::launch::async, [&] { return p.Run({"first.xml"}); });
  for (int i = 0; i < 1000 && !p.Exists("started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(p.Exists("started.txt"));

  // A run that got going would delete this.
  p.Write("Error.log", "stale project log");
  const auto before = Snapshot(p.Root(), {"bin"});
  // The temporary root has a long name, so the project directory also goes
  // by a short one.
  const std::string shortDir = ShortPath(p.FullDir());
  ASSERT_NE(shortDir, p.FullDir());
  struct Name {
    std::string How;
    std::string Dir; // the project directory as the second run is given it
  };
  const std::vector<Name> names = {
      {"same name", p.FullDir()},
      {"other letter case", Upper(p.FullDir())},
      {"short name", shortDir},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.How);
    // Another project file in the same directory, named by a full path.
    const RunResult r = RunProgram(p.Binary().string(), {n.Dir + "\\second.xml"}, p.Root());
    EXPECT_EQ(r.Out, Banner());
    ExpectReportedFailure(
        p, r, "Project directory is in use by another run or cannot be locked: " + n.Dir + "\\");
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }

  p.Write("go", "");
  const RunResult r = first.get();
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql"), "Processed OK"}));

  // The lock went with the first run.
  const RunResult third = RunProgram(p.Binary().string(), {shortDir + "\\second.xml"}, p.Root());
  EXPECT_EQ(third.ExitCode, 0) << third.Err;
  EXPECT_EQ(RecordedCalls(p.Path("second.txt")).size(), 1u);
}

TEST(WindowsSafety, RefusesEntriesThatWouldDestroyEachOther) {
  struct Clash {
    std::string Name;
    std::vector<SourceEntry> Entries;
    std::vector<std::string> Files; // created, each holding its own name
    std::string Message;            // "<dir>" for the project directory
  };
  const std::vector<Clash> cases = {
      {"translation is a later source",
       {{"orders.mql", R"(compile="false")"}, {"orders.sql"}},
       {"orders.mql", "orders.sql"},
       "Source file <dir>\\orders.sql would be overwritten while source file <dir>\\orders.mql is "
       "processed"},
      {"translation is a later source in other letter case",
       {{"orders.mql"}, {"ORDERS.SQL"}},
       {"orders.mql", "orders.sql"},
       "Source file <dir>\\ORDERS.SQL would be overwritten while source file <dir>\\orders.mql is "
       "processed"},
      {".bak companion is an earlier source",
       {{"X.SQL.BAK"}, {"x.abc"}},
       {"x.sql.bak", "x.abc"},
       "Source file <dir>\\X.SQL.BAK would be overwritten while source file <dir>\\x.abc is "
       "processed"},
      {".tmp companion named another way",
       {{"sub\\v.abc"}, {"sub/../SUB/./v.sql.tmp"}},
       {"sub/v.abc", "sub/v.sql.tmp"},
       "Source file <dir>\\SUB\\v.sql.tmp would be overwritten while source file <dir>\\sub\\v.abc "
       "is processed"},
      {"one translated file for two sources",
       {{"a.mql"}, {"b.abc"}, {"a.xql"}},
       {"a.mql", "b.abc", "a.xql"},
       "Source files <dir>\\a.mql and <dir>\\a.xql would have the same translated file: "
       "<dir>\\a.sql"},
      {"one translated file for names differing in letter case",
       {{"lib\\a.mql"}, {"b.abc"}, {"LIB\\A.xql"}},
       {"lib/a.mql", "b.abc", "lib/A.xql"},
       "Source files <dir>\\lib\\a.mql and <dir>\\LIB\\A.xql would have the same translated file: "
       "<dir>\\LIB\\A.sql"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"", "/build", "/script"}) {
      SCOPED_TRACE(c.Name + " " + mode);
      TestProject p;
      for (const auto& file : c.Files)
        p.Write(file, "-- " + file + "\r\n");
      p.Write("p.xml", ProjectFor(c.Entries));
      ExpectProjectRefused(p, WithMode(mode), InProject(p, c.Message));
    }
  }
}

TEST(WindowsSafety, RefusesEntriesThatNameOneFileOrTheProjectFile) {
  struct Clash {
    std::string Name;
    std::vector<SourceEntry> Entries;
    std::string ProjectFile;
    std::string Message; // "<dir>" for the project directory
  };
  const std::vector<Clash> cases = {
      {"companion is a hard link of a later source",
       {{"x.abc"}, {"copy.abc"}},
       "p.xml",
       "Source file <dir>\\copy.abc would be overwritten while source file <dir>\\x.abc is "
       "processed"},
      {"translation is the project file",
       {{"build.mql"}},
       "BUILD.SQL",
       "Project file <dir>\\BUILD.SQL would be overwritten while source file <dir>\\build.mql is "
       "processed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    for (const char* file : {"x.abc", "x.sql.bak", "build.mql"})
      p.Write(file, std::string("-- ") + file + "\r\n");
    ASSERT_TRUE(CreateHardLinkA(p.Full("copy.abc").c_str(), p.Full("x.sql.bak").c_str(), nullptr));
    p.Write(c.ProjectFile, ProjectFor(c.Entries));
    ExpectProjectRefused(p, {c.ProjectFile, "/build"}, InProject(p, c.Message));
  }
}

TEST(WindowsSafety, RefusesReadOnlyOrDirectoryEntryFiles) {
  struct Case {
    std::string Name;
    std::string Named; // the file the message names
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"read-only translated file", "a.sql", "Translated file is read-only: "},
      {"directory as .bak", "a.sql.bak", "Translated file or companion is not a regular file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.mql", "a\r\n");
    if (c.Named == "a.sql") {
      p.Write("a.sql", "hand-protected\r\n");
      ASSERT_TRUE(SetFileAttributesA(p.Full("a.sql").c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
      fs::create_directory(p.Path(c.Named));
    }
    p.Write("p.xml", ProjectFor({{"a.mql"}}));
    const auto before = Snapshot(p.Root(), {"bin"});
    const RunResult r = p.Run({"p.xml", "/build"});
    ExpectReportedFailure(p, r, c.Message + p.Full(c.Named));
    EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql")}));
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
    EXPECT_FALSE(p.Exists("calls.txt"));
    SetFileAttributesA(p.Full("a.sql").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WindowsSafety, SameSourceInAnyLetterCaseIsProcessedTwice) {
  TestProject p;
  p.Write("a.abc", "a\r\n");
  p.Write("p.xml", ProjectFor({{"a.abc"}, {"SUB\\..\\A.ABC"}}));
  const RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK",
                               "Source file: " + p.Full("A.ABC"), "Processed OK"}));
  EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), 2u);
  EXPECT_EQ(p.Read("a.sql"), "a\r\n");
}

TEST(WindowsSafety, MissingSourceTouchesNothing) {
  struct Case {
    std::string Entry;
    std::string Shown; // the source path in the messages, "<dir>" for the project directory
  };
  // The translated files of the short names lie outside the project
  // directory: "ab" gives <root>\projsql, an empty entry <root>\prsql.
  const std::vector<Case> cases = {
      {"gone.mql", "<dir>\\gone.mql"},
      {"folder.mql", "<dir>\\folder.mql"}, // a directory is no source
      {"ab", "<dir>\\ab"},
      {"", "<dir>\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("entry [" + c.Entry + "]");
    TestProject p;
    for (const char* decoy : {"projsql", "projsql.tmp", "projsql.bak", "prsql", "prsql.tmp"})
      WriteFile(p.Root() / decoy, std::string("decoy ") + decoy + "\r\n");
    p.Write("gone.sql", "earlier translation\r\n");
    p.Write("gone.sql.bak", "what the database has\r\n");
    fs::create_directories(p.Path("folder.mql"));
    p.Write("later.mql", "later\r\n");
    p.Write("p.xml", ProjectFor({{c.Entry}, {"later.mql"}}));
    const auto before = Snapshot(p.Root(), {"bin"});
    const RunResult r = p.Run({"p.xml"});
    const std::string shown = InProject(p, c.Shown);
    ExpectReportedFailure(p, r, "Source file not found: " + shown);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + shown}));
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
}

TEST(WindowsSafety, FailedTranslationIsNeverCompiled) {
  struct Case {
    std::string Name;
    std::string Source;
    unsigned ExitCode;
    std::string Complaint = {}; // a text M4Error.log holds
    std::string Options = {};   // set: the test child plays m4 with these options
  };
  const std::vector<Case> cases = {
      {"m4exit", "DROP TABLE t;\r\nm4exit(3)\r\nCREATE TABLE t;\r\n", 3},
      // Windows exit codes are 32 bits wide: 256 is no success.
      {"m4exit beyond a byte", "DROP TABLE t;\r\nm4exit(256)\r\nCREATE TABLE t;\r\n", 256},
      {"missing include", "DROP TABLE t;\r\ninclude(nothere.m4)\r\nCREATE TABLE t;\r\n", 1,
       "nothere.m4"},
      // An m4 that wrote half a translation and then failed (a full disk).
      {"write error", "unused\r\n", 1, "disk full",
       "--out \"DROP TABLE t;\" --err \"disk full\" --exit 1"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"", "/build", "/script"}) {
      SCOPED_TRACE(c.Name + " " + mode);
      TestProject p;
      fs::create_directories(p.Path("include"));
      ProjectContent content;
      content.Application = M4;
      content.Includes = {"include"};
      content.CommandLine = ChildCommand("--record calls.txt \"#FILE_NAME#\"");
      // The ".bak" vouches for the translated file, marked with the m4
      // stand-in.
      MarkReceived(p, content, {{"a.mql", "old\r\n"}});
      p.Write("a.mql", c.Source);
      p.Write("b.mql", "later\r\n");
      p.Write("b.sql.bak", "bak of b\r\n");
      p.Write("p.xml.sql", "earlier script\r\n");
      if (!c.Options.empty()) {
        content.Application = TestChild();
        content.Options = {c.Options};
      }
      content.Files = {{"a.mql"}, {"b.mql"}};
      p.Write("p.xml", ProjectXml(content));

      const RunResult r = p.Run(WithMode(mode));
      ExpectReportedFailure(p, r,
                            "Macro processor failed with exit code " + std::to_string(c.ExitCode) +
                                " on source file " + p.Full("a.mql") + "; see M4Error.log");
      EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.mql")}));
      // Nothing reached the client; the ".bak" still describes the database.
      EXPECT_FALSE(p.Exists("calls.txt"));
      EXPECT_EQ(p.Read("a.sql.bak"), "old\r\n");
      EXPECT_FALSE(p.Exists("a.sql.tmp"));
      EXPECT_NE(p.Read("M4Error.log").find(c.Complaint), std::string::npos);
      // The later entry is untouched and no project script is written.
      EXPECT_FALSE(p.Exists("b.sql"));
      EXPECT_EQ(p.Read("b.sql.bak"), "bak of b\r\n");
      EXPECT_EQ(p.Read("p.xml.sql"), "earlier script\r\n");
    }
  }
}

TEST(WindowsSafety, RefusesDoubleQuotesInTheProjectFile) {
  // Windows file names cannot hold a double quote, so such a name in the
  // project file names no file; on a command line it would end the quoted
  // item early and hand m4 more than one argument.
  struct Case {
    std::string Name;
    std::vector<std::string> Includes;
    std::vector<SourceEntry> Entries;
    std::string Offending; // relative to the project directory
  };
  const std::vector<Case> cases = {
      {"source", {}, {{"dqx.mql"}, {"dq\"x.mql"}}, "dq\"x.mql"},
      {"source that would name a second input", {}, {{"a.mql\" \"b.mql"}}, "a.mql\" \"b.mql"},
      {"include directory", {"lib", "in\"c"}, {{"a.mql"}}, "in\"c"},
      {"include directory that would add an option",
       {"lib\" -DTABLE=\"accounts"},
       {{"a.mql"}},
       "lib\" -DTABLE=\"accounts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("dqx.mql", "DROP TABLE decoy;\r\n");
    p.Write("a.mql", "a\r\n");
    p.Write("b.mql", "DROP TABLE TABLE;\r\n");
    fs::create_directories(p.Path("lib"));
    p.Write("p.xml", ProjectFor(c.Entries, c.Includes));
    ExpectProjectRefused(p, {"p.xml"},
                         "Name holds a double quote, which a command line cannot pass on: " +
                             p.Full(c.Offending));
  }
}

// Names and texts the ANSI code page (1252 under wine) cannot hold would
// reach the run changed: an alpha as "a", a fullwidth backslash as a real
// one, naming another file. The project is refused, the text shown.
TEST(WindowsSafety, RefusesTextsOutsideTheCodePage) {
  struct Case {
    std::string Name;
    std::vector<SourceEntry> Entries;
    std::vector<std::string> Includes;
    std::string Client; // empty: the recording client
    std::string Shown;
  };
  const std::string alpha = "\xCE\xB1";
  const std::string client = ChildCommand("--record calls.txt \"#FILE_NAME#\"");
  const std::vector<Case> cases = {
      {"source that best fit would turn into a.mql", {{alpha + ".mql"}}, {}, "", "[U+03B1].mql"},
      {"fullwidth backslash that best fit would turn into a directory",
       {{"sub\xEF\xBC\xBCx.mql"}},
       {},
       "",
       "sub[U+FF3C]x.mql"},
      {"include directory", {{"a.mql"}}, {"lib" + alpha}, "", "lib[U+03B1]"},
      {"client command line", {{"a.mql"}}, {}, client + " " + alpha, client + " [U+03B1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.mql", "DROP TABLE a;\r\n");
    p.Write("sub/x.mql", "DROP TABLE x;\r\n");
    fs::create_directories(p.Path("liba"));
    p.Write("p.xml", ProjectFor(c.Entries, c.Includes, c.Client.empty() ? client : c.Client));
    ExpectProjectRefused(p, {"p.xml"},
                         "Text cannot be held in the system's code page (1252): " + c.Shown);
  }
}

// The command line, the current directory and environment values are read
// as the system holds them, in UTF-16: a word, a directory or a value that
// the ANSI code page cannot hold would reach the run changed ("α.xml" read
// as "a.xml", another project built in its place). The run is refused with
// the text as the system holds it, before anything is printed or touched,
// and a report named on such a command line is not written.
TEST(WindowsSafety, RefusesCommandLineDirectoryAndEnvironmentOutsideTheCodePage) {
  const std::string alpha = "\xCE\xB1"; // in UTF-8
  const std::string refused = "Text cannot be held in the system's code page (1252): ";
  // A directory outside the test root, whose snapshot reads names in the
  // ANSI code page.
  const fs::path alphaDir =
      fs::temp_directory_path() / (L"kxr2-\u03B1-" + std::to_wstring(GetCurrentProcessId()));
  fs::create_directories(alphaDir);
  struct Case {
    std::string Name;
    std::vector<std::string> Args;          // in UTF-8; <dir> is the project directory
    std::map<std::string, std::string> Env; // in UTF-8
    std::string Client;                     // appended to the recording client
    std::string Shown;                      // after the refusal's colon
    bool InAlphaDir;
  };
  const std::string db = "KXR2_E2E_DB";
  const std::vector<Case> cases = {
      {"project file that best fit would read as a.xml",
       {alpha + ".xml"},
       {},
       "",
       "[U+03B1].xml",
       false},
      {"m4 option", {"p.xml", "/m4:-DX=" + alpha}, {}, "", "/m4:-DX=[U+03B1]", false},
      {"pattern", {"p.xml", "/only:" + alpha + "*"}, {}, "", "/only:[U+03B1]*", false},
      {"report", {"p.xml", "/report:" + alpha + ".json"}, {}, "", "/report:[U+03B1].json", false},
      {"target", {"p.xml", "/target:" + alpha}, {}, "", "/target:[U+03B1]", false},
      {"current directory", {"<dir>\\p.xml", "/report:<dir>\\r.json"}, {}, "", "", true},
      {"client's database from the environment",
       {"p.xml"},
       {{db, "d" + alpha + "ta"}},
       " -d %" + db + "%",
       " -d d[U+03B1]ta",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    const std::string client = ChildCommand("--record calls.txt \"#FILE_NAME#\"");
    p.Write("a.mql", "DROP TABLE a;\r\n");
    p.Write("p.xml", ProjectFor({{"a.mql"}}, {}, client + c.Client));
    p.Write("a.xml", ProjectFor({{"a.mql"}}, {}, client));
    p.Write("Error.log", "stale project log");
    std::vector<std::string> args = c.Args;
    for (std::string& arg : args)
      if (arg.starts_with("<dir>"))
        arg.replace(0, 5, p.FullDir());
    const auto before = SnapshotOf(p);
    const RunResult r = RunUtf8(p, args, c.InAlphaDir ? alphaDir : fs::path(), c.Env);
    EXPECT_EQ(r.Out, Banner());
    std::string shown = c.Shown;
    if (c.InAlphaDir) {
      const std::wstring full = fs::absolute(alphaDir).wstring();
      const std::size_t at = full.find(L'\u03B1');
      shown = fs::path(full.substr(0, at)).string() + "[U+03B1]" +
              fs::path(full.substr(at + 1)).string();
    } else if (!c.Client.empty()) {
      shown = client + c.Shown;
    }
    ExpectReportedFailure(p, r, refused + shown);
    EXPECT_EQ(SnapshotOf(p), before);
  }
  fs::remove(alphaDir);
}

// What the code page holds reaches the children unchanged, read from the
// system's UTF-16 as from its ANSI code page.
TEST(WindowsSafety, EnvironmentValuesInTheCodePageReachTheClient) {
  TestProject p;
  const std::string db = "KXR2_E2E_DB";
  p.Write("a.mql", "a\r\n");
  p.Write("p.xml", ProjectFor({{"a.mql"}}, {},
                              ChildCommand("--record calls.txt -d %" + db + "% \"#FILE_NAME#\"")));
  const RunResult r =
      RunUtf8(p, {"p.xml"}, {}, {{db, "d\xC3\xA9ta"}, {"KXR2_E2E_OTHER", "\xCE\xB1"}});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  const auto calls = RecordedCalls(p.Path("calls.txt"));
  ASSERT_EQ(calls.size(), 1u);
  // Every argument after the client's name.
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"--record", "calls.txt", "-d", "d\xE9ta", p.Full("a.sql")}));
}

// A relative name of the given full length below the project directory,
// ending in tail: a directory of padding, then tail.
std::string NameOfLength(const TestProject& p, std::size_t fullLength, const std::string& tail) {
  const std::size_t used = p.FullDir().size() + 1 + tail.size() + 1;
  EXPECT_GT(fullLength, used + 10);
  EXPECT_LE(fullLength - used, 255u);
  return std::string(fullLength - used, 'd') + "\\" + tail;
}

// The system's ANSI file calls take full paths of at most 259 characters; a
// longer one fails in some calls and not in others (its relative name would
// pass the checks that compare full paths). A run that would use one is
// refused before anything is touched, naming the full path.
TEST(WindowsSafety, RefusesPathsTooLong) {
  struct Case {
    std::string Name;
    std::size_t Length; // of the full path named in the message
    std::string Tail;   // the file the message names, below the padding
    std::string Named;  // what that name is: "source", "include" or "directory"
  };
  const std::vector<Case> cases = {
      {"source", 262, "x.mql", "source"},
      {"companion of a source that fits", 260, "x.sql.bak", "source"},
      {"include directory", 260, "inc", "include"},
      {"m4's error log in a project directory that fits", 262, "M4Error.log", "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    const std::string rel = NameOfLength(p, c.Length, c.Tail);
    const std::string dir = rel.substr(0, rel.find('\\'));
    p.Write("a.mql", "a\r\n");
    std::vector<std::string> args = {"p.xml"};
    if (c.Named == "source") {
      const std::string source = rel.substr(0, rel.size() - c.Tail.size()) + "x.mql";
      p.Write(source, "x\r\n");
      p.Write("p.xml", ProjectFor({{"a.mql"}, {source}}));
    } else if (c.Named == "include") {
      fs::create_directories(p.Path(rel));
      p.Write("p.xml", ProjectFor({{"a.mql"}}, {"inc", rel}));
    } else {
      p.Write(dir + "/a.mql", "a\r\n");
      p.Write(dir + "/p.xml", ProjectFor({{"a.mql"}}));
      args = {dir + "\\p.xml"};
    }
    ASSERT_EQ(p.Full(rel).size(), c.Length);
    ExpectProjectRefused(p, args, "Path too long: " + p.Full(rel), dir);
  }
}

// At the limit, a run works: the companions' full paths are 259 characters.
TEST(WindowsSafety, PathsAtTheLimitWork) {
  TestProject p;
  const std::string source = NameOfLength(p, 255, "x.mql");
  const std::string target = source.substr(0, source.size() - 3) + "sql";
  p.Write(source, "x\r\n");
  p.Write("p.xml", ProjectFor({{source}}));
  for (int run = 0; run < 2; ++run) {
    const RunResult r = p.Run({"p.xml"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full(source), "Processed OK"}));
  }
  EXPECT_EQ(p.Read(target), "x\r\n");
  EXPECT_EQ(p.Read(target + ".bak"), "x\r\n");
  EXPECT_FALSE(p.Exists(target + ".tmp"));
  EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), 2u);
}

// A project directory too long for the system to enter, and a project file
// name past the file system's name limit, are named as too long: no missing
// project file, and the project file of the same name in the current
// directory is never read in its place.
TEST(WindowsSafety, ProjectPathsTooLong) {
  const std::string longDir = std::string(200, 'd') + "\\" + std::string(100, 'e');
  const std::string longName = std::string(300, 'p') + ".xml";
  struct Case {
    std::string Argument;
    std::string Named; // below the project directory
  };
  for (const Case& c : {Case{longDir + "\\p.xml", longDir + "\\"}, Case{longName, longName}}) {
    SCOPED_TRACE(c.Argument.size());
    TestProject p;
    p.Write(longDir + "/p.xml", ProjectFor({{"a.mql"}}));
    p.Write(longDir + "/a.mql", "a\r\n");
    p.Write("decoy.mql", "DROP TABLE decoy;\r\n");
    p.Write("p.xml", ProjectFor({{"decoy.mql"}}));
    ExpectProjectRefused(p, {c.Argument}, "Path too long: " + p.Full(c.Named),
                         longDir.substr(0, 200));
  }
}

// One run of the tool on the single entry x.mql.
struct Step {
  std::string Source;             // content of x.mql (the stand-in passes it through)
  std::string Outcome;            // the entry's last line
  const char* BakAfter;           // content of x.sql.bak afterwards; nullptr for none
  bool DeleteTranslation = false; // x.sql is deleted before the run
};

TEST(WindowsSafety, ChangeRuleAcrossRuns) {
  const std::string compiled = "Processed OK";
  const std::string unchanged = "No changes found";
  const std::vector<std::pair<std::string, std::vector<Step>>> sequences = {
      // After the fourth run the database holds B2 while the ".bak" holds
      // A1: a source edited back to A1 equals the ".bak" but not the
      // translation it replaces, so the database gets A1 again.
      {"edit reverted",
       {{"A1\r\n", compiled, nullptr},
        {"A1\r\n", compiled, "A1\r\n"},
        {"A1\r\n", unchanged, "A1\r\n"},
        {"B2\r\n", compiled, "A1\r\n"},
        {"A1\r\n", compiled, "B2\r\n"},
        {"A1\r\n", compiled, "A1\r\n"},
        {"A1\r\n", unchanged, "A1\r\n"}}},
      // A ".bak" without its translated file vouches for nothing: the
      // entry is compiled, also when the source went back to the ".bak".
      {"translation deleted",
       {{"A1\r\n", compiled, nullptr},
        {"A1\r\n", compiled, "A1\r\n"},
        {"A1\r\n", compiled, nullptr, true},
        {"B2\r\n", compiled, nullptr, true},
        {"B2\r\n", compiled, "B2\r\n"},
        {"A1\r\n", compiled, "B2\r\n"},
        {"B2\r\n", compiled, nullptr, true},
        {"B2\r\n", compiled, "B2\r\n"},
        {"B2\r\n", unchanged, "B2\r\n"}}},
  };
  for (const auto& [name, steps] : sequences) {
    TestProject p;
    p.Write("p.xml", ProjectFor({{"x.mql"}}));
    std::size_t calls = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      SCOPED_TRACE(name + ", run " + std::to_string(i + 1));
      p.Write("x.mql", s.Source);
      if (s.DeleteTranslation)
        fs::remove(p.Path("x.sql"));
      const RunResult r = p.Run({"p.xml"});
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("x.mql"), s.Outcome}));
      EXPECT_EQ(p.Read("x.sql"), s.Source);
      EXPECT_FALSE(p.Exists("x.sql.tmp"));
      const std::string bak = p.Exists("x.sql.bak") ? p.Read("x.sql.bak") : "<none>";
      EXPECT_EQ(bak, s.BakAfter ? s.BakAfter : "<none>");
      // The client runs exactly when the entry reports "Processed OK", on
      // the translated file.
      const auto recorded = RecordedCalls(p.Path("calls.txt"));
      if (s.Outcome == compiled) {
        ++calls;
        ASSERT_EQ(recorded.size(), calls);
        EXPECT_EQ(recorded.back().back(), p.Full("x.sql"));
      }
      EXPECT_EQ(recorded.size(), calls);
    }
  }
}

// Two projects that list one source outside their directories: the
// directory of its translation is locked as the project directory is, by
// its identity, whatever name the second project reaches it by.
TEST(WindowsSafety, SharedSourceOutsideTheProjectIsWrittenByOneRunAtATime) {
  TestProject p;
  p.Write("..\\shared\\ver.mql", "ver\r\n");
  p.Write("app1.xml", ProjectFor({{"..\\shared\\ver.mql"}}, {},
                                 ChildCommand("--record started.txt --wait-for go")));
  p.Write("..\\app2\\app2.xml",
          ProjectFor({{"..\\SHARED\\ver.mql"}}, {}, ChildCommand("--record second.txt")));
  auto first = std::async(std::launch::async, [&] { return p.Run({"app1.xml"}); });
  for (int i = 0; i < 1000 && !p.Exists("started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(p.Exists("started.txt"));

  const auto before = Snapshot(p.Root(), {"bin"});
  const std::string second = (p.Root() / "app2").string();
  const RunResult r = RunProgram(p.Binary().string(), {"app2.xml"}, second);
  EXPECT_EQ(r.Out, Banner());
  ExpectReportedFailure(p, r,
                        "Directory of translated files is in use by another run or cannot be "
                        "locked: " +
                            (p.Root() / "SHARED").string() + "\\ (project directory " + second +
                            "\\)");
  EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);

  p.Write("go", "");
  const RunResult r1 = first.get();
  EXPECT_EQ(r1.ExitCode, 0) << r1.Err;
  const RunResult again = RunProgram(p.Binary().string(), {"app2.xml"}, second);
  EXPECT_EQ(again.ExitCode, 0) << again.Err;
}

} // namespace

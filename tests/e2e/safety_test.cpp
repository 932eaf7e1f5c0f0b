// Entries whose translation would destroy a file that is not theirs, names
// a command line cannot carry, files that are not regular files and a second
// run on one project directory are refused before anything is deleted,
// copied or created.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

struct Case {
  std::string Entry;
  std::function<void(const TestProject&)> Setup;
};

// Runs the single entry in plain, build, script and parallel mode and checks
// each time that the run stops with message right after the entry's progress
// line and that no file outside bin/ changed. The message ends with the full
// path of named (relative to the project directory), or of the entry's
// source when named is empty.
void ExpectRefused(const Case& c, const std::string& message, const std::string& named = {}) {
  for (const char* mode : {"", "/build", "/script", "/jobs:2"}) {
    SCOPED_TRACE(c.Entry + " " + mode);
    TestProject p;
    c.Setup(p);
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{c.Entry, ""}}}));
    auto before = Snapshot(p.Root(), {"bin"});
    std::vector<std::string> args = {"p.xml"};
    if (*mode)
      args.push_back(mode);
    RunResult r = p.Run(args);
    const std::string source = fs::path(p.Full(c.Entry)).lexically_normal().string();
    const std::string text = message + (named.empty() ? source : p.Full(named));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + source}));
    EXPECT_EQ(r.Err, text + "\n");
    EXPECT_EQ(ReadFile(p.ErrorLog()), text);
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
}

} // namespace

TEST(Safety, RefusesSourceThatIsItsOwnTranslation) {
  const std::vector<Case> cases = {
      {"views.sql", [](const TestProject& p) { p.Write("views.sql", "create view v;\n"); }},
      {"sub/../views.sql", [](const TestProject& p) { p.Write("views.sql", "create view v;\n"); }},
      {"linked.abc",
       [](const TestProject& p) {
         p.Write("linked.abc", "linked\n");
         fs::create_symlink("linked.abc", p.Path("linked.sql"));
       }},
      {"hard.abc",
       [](const TestProject& p) {
         p.Write("hard.abc", "hard\n");
         fs::create_hard_link(p.Path("hard.abc"), p.Path("hard.sql"));
       }},
  };
  for (const auto& c : cases)
    ExpectRefused(c, "Source file would be overwritten by its translation: ");
}

TEST(Safety, RefusesSourceNameTooShortToTranslateBesideIt) {
  // Each decoy is the file the translation would otherwise have replaced.
  const std::vector<Case> cases = {
      {"ab",
       [](const TestProject& p) {
         p.Write("ab", "ab\n");
         WriteFile(p.Root() / "projsql", "decoy\n");
       }},
      {"x",
       [](const TestProject& p) {
         p.Write("x", "x\n");
         WriteFile(p.Root() / "prosql", "decoy\n");
       }},
      {"sub/ab",
       [](const TestProject& p) {
         p.Write("sub/ab", "ab\n");
         p.Write("subsql", "decoy\n");
       }},
  };
  for (const auto& c : cases)
    ExpectRefused(c, "Source file name too short to translate beside it: ");
}

namespace {

// A refusal of the project as a whole: nothing but the banner on standard
// output, and not a file below the test root changed, the project
// directory's own Error.log included.
void ExpectProjectRefused(const TestProject& p, const std::vector<std::string>& args,
                          const std::string& message,
                          const std::map<std::string, std::string>& env = {}) {
  p.Write("Error.log", "stale project log");
  auto before = Snapshot(p.Root(), {"bin"});
  RunResult r = p.Run(args, env);
  EXPECT_EQ(r.Out, Banner());
  ExpectReportedFailure(p, r, message);
  EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
}

} // namespace

TEST(Safety, RefusesEntriesThatWouldDestroyEachOther) {
  struct Clash {
    std::string Name;
    std::vector<SourceEntry> Entries;
    std::vector<std::string> Files;
    // The message, with "<dir>" for the project directory.
    std::string Message;
    // More names for the files: "al" a link to the project directory, or
    // "link=file" a hard link.
    std::vector<std::string> Links = {};
    std::string ProjectFile = "p.xml";
  };
  const std::vector<Clash> cases = {
      {"translation is a later source",
       {{"orders.mql", R"(compile="false")"}, {"orders.sql", ""}},
       {"orders.mql", "orders.sql"},
       "Source file <dir>/orders.sql would be overwritten while source file <dir>/orders.mql is "
       "processed"},
      {".bak companion is an earlier source",
       {{"x.sql.bak", ""}, {"x.abc", ""}},
       {"x.sql.bak", "x.abc"},
       "Source file <dir>/x.sql.bak would be overwritten while source file <dir>/x.abc is "
       "processed"},
      {".tmp companion named another way",
       {{"sub/v.abc", ""}, {"sub/../sub/./v.sql.tmp", ""}},
       {"sub/v.abc", "sub/v.sql.tmp"},
       "Source file <dir>/sub/v.sql.tmp would be overwritten while source file <dir>/sub/v.abc "
       "is processed"},
      {"one translated file for two sources",
       {{"a.mql", ""}, {"b.abc", ""}, {"a.xql", ""}},
       {"a.mql", "b.abc", "a.xql"},
       "Source files <dir>/a.mql and <dir>/a.xql would have the same translated file: "
       "<dir>/a.sql"},
      // One file under several names: a directory reached through a link,
      // a hard link.
      {"translation is a later source through a linked directory",
       {{"orders.mql", ""}, {"al/orders.sql", ""}},
       {"orders.mql", "orders.sql"},
       "Source file <dir>/al/orders.sql would be overwritten while source file <dir>/orders.mql "
       "is processed",
       {"al"}},
      {"translation is an earlier source through a linked directory",
       {{"al/orders.sql", ""}, {"orders.mql", ""}},
       {"orders.mql", "orders.sql"},
       "Source file <dir>/al/orders.sql would be overwritten while source file <dir>/orders.mql "
       "is processed",
       {"al"}},
      {"one missing translated file through a linked directory",
       {{"a.mql", ""}, {"al/a.xql", ""}},
       {"a.mql", "a.xql"},
       "Source files <dir>/a.mql and <dir>/al/a.xql would have the same translated file: "
       "<dir>/al/a.sql",
       {"al"}},
      {"one existing translated file through a linked directory",
       {{"al/a.xql", ""}, {"a.mql", ""}},
       {"a.mql", "a.xql", "a.sql"},
       "Source files <dir>/al/a.xql and <dir>/a.mql would have the same translated file: "
       "<dir>/a.sql",
       {"al"}},
      {"companion is a hard link of a later source",
       {{"x.abc", ""}, {"copy.abc", ""}},
       {"x.abc", "x.sql.bak"},
       "Source file <dir>/copy.abc would be overwritten while source file <dir>/x.abc is "
       "processed",
       {"copy.abc=x.sql.bak"}},
      {"translation is the project file",
       {{"build.mql", ""}},
       {"build.mql"},
       "Project file <dir>/build.sql would be overwritten while source file <dir>/build.mql is "
       "processed",
       {},
       "build.sql"},
      {"companion is the project file through a linked directory",
       {{"a.abc", ""}, {"al/b.abc", ""}},
       {"a.abc", "b.abc"},
       "Project file <dir>/b.sql.tmp would be overwritten while source file <dir>/al/b.abc is "
       "processed",
       {"al"},
       "b.sql.tmp"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"/build", "/script"}) {
      SCOPED_TRACE(c.Name + " " + mode);
      TestProject p;
      for (const auto& file : c.Files)
        p.Write(file, "-- " + file + "\n");
      for (const auto& link : c.Links) {
        if (auto eq = link.find('='); eq != std::string::npos)
          fs::create_hard_link(p.Path(link.substr(eq + 1)), p.Path(link.substr(0, eq)));
        else
          fs::create_directory_symlink(".", p.Path(link));
      }
      p.Write(c.ProjectFile,
              ProjectXml({.CommandLine = ChildCommand("--record calls.txt"), .Files = c.Entries}));
      std::string message = c.Message;
      for (auto at = message.find("<dir>"); at != std::string::npos; at = message.find("<dir>"))
        message.replace(at, 5, p.FullDir());
      ExpectProjectRefused(p, {c.ProjectFile, mode}, message);
    }
  }
}

TEST(Safety, SameSourceListedTwiceIsProcessedTwice) {
  TestProject p;
  p.Write("a.abc", "a\n");
  p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                               .Files = {{"a.abc", ""}, {"./sub/../a.abc", ""}}}));
  RunResult r = p.Run({"p.xml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK",
                               "Source file: " + p.Full("a.abc"), "Processed OK"}));
  EXPECT_EQ(RecordedCalls(p.Path("calls.txt")).size(), 2u);
}

TEST(Safety, RefusesNamesWithDoubleQuotes) {
  {
    SCOPED_TRACE("source");
    TestProject p;
    p.Write("dq\"x.mql", "quoted\n");
    p.Write("dqx.mql", "DROP TABLE decoy;\n"); // what m4 would have read
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"dqx.mql", ""}, {"dq\"x.mql", ""}}}));
    ExpectProjectRefused(p, {"p.xml"},
                         "Name holds a double quote, which a command line cannot pass on: " +
                             p.Full("dq\"x.mql"));
  }
  {
    SCOPED_TRACE("include directory");
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.Includes = {"lib", "in\"c"}, .Files = {{"a.abc", ""}}}));
    ExpectProjectRefused(p, {"p.xml"},
                         "Name holds a double quote, which a command line cannot pass on: " +
                             p.Full("in\"c"));
  }
  {
    SCOPED_TRACE("project directory");
    TestProject p;
    p.Write("q\"d/a.abc", "a\n");
    p.Write("q\"d/p.xml", ProjectXml({.Files = {{"a.abc", ""}}}));
    ExpectProjectRefused(p, {"q\"d/p.xml"},
                         "Name holds a double quote, which a command line cannot pass on: " +
                             p.Full("q\"d/"));
  }
}

TEST(Safety, RefusesNamesWithEnvironmentReferences) {
  // m4 would read root.mql and the client be handed the hand-written
  // root.sql.
  const std::map<std::string, std::string> env = {{"KXR2_T_USER", "root"}};
  struct Case {
    std::string Name;
    std::vector<std::string> Files;
    std::string ProjectFile;
    ProjectContent Content;
    std::string Named; // the name in the message, relative to proj/
  };
  const std::vector<Case> cases = {
      {"source",
       {"%KXR2_T_USER%.mql", "root.mql", "root.sql"},
       "p.xml",
       {.Files = {{"%KXR2_T_USER%.mql", ""}}},
       "%KXR2_T_USER%.mql"},
      {"include directory",
       {"a.abc", "root/x.m4", "inc%KXR2_T_USER%/x.m4"},
       "p.xml",
       {.Includes = {"%KXR2_T_USER%"}, .Files = {{"a.abc", ""}}},
       "%KXR2_T_USER%"},
      {"project directory",
       {"d%KXR2_T_USER%/a.abc", "droot/a.abc"},
       "d%KXR2_T_USER%/p.xml",
       {.Files = {{"a.abc", ""}}},
       "d%KXR2_T_USER%/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    for (const auto& file : c.Files)
      p.Write(file, "-- " + file + "\n");
    ProjectContent content = c.Content;
    content.CommandLine = ChildCommand("--record calls.txt");
    p.Write(c.ProjectFile, ProjectXml(content));
    ExpectProjectRefused(
        p, {c.ProjectFile, "/build"},
        "Name holds an environment reference, which a command line would expand: " +
            p.Full(c.Named),
        env);
  }
}

// A command text that names a variable that is not set is refused before
// m4 or the client starts, naming the variable, where it stands and the
// project file; a text between percent signs that is no variable's name
// (a date format) is taken as meant, and a client command is not looked at
// when the run hands nothing to a client.
TEST(Safety, RefusesReferencesToVariablesThatAreNotSet) {
  const std::string tail = " would stay as written in ";
  struct Case {
    std::string Name;
    ProjectContent Content;
    std::vector<std::string> Args;
    std::string Message; // empty: the run goes on; "<p>": the project file
  };
  const std::string client = ChildCommand("--record calls.txt #FILE_NAME#");
  const std::vector<Case> cases = {
      {"options",
       {.Options = {"-P", "-DSCHEMA=%KXR2_T_UNSET_SCHEMA%"}, .CommandLine = client},
       {},
       "Environment variable KXR2_T_UNSET_SCHEMA is not set, and %KXR2_T_UNSET_SCHEMA%" + tail +
           "<options> of <m4Info> (project file <p>)"},
      {"m4 switch",
       {.Options = {"-DA=%KXR2_T_UNSET_SCHEMA%"}, .CommandLine = client},
       {"/m4:-DS=%KXR2_T_UNSET_SWITCH%"},
       "Environment variable KXR2_T_UNSET_SWITCH is not set, and %KXR2_T_UNSET_SWITCH%" + tail +
           "the /m4: switches (project file <p>)"},
      {"application",
       {.Application = "%KXR2_T_UNSET_BIN%/m4", .CommandLine = client},
       {"/script"},
       "Environment variable KXR2_T_UNSET_BIN is not set, and %KXR2_T_UNSET_BIN%" + tail +
           "<application> of <m4Info> (project file <p>)"},
      {"client", {.CommandLine = client + " %KXR2_T_UNSET_DB%"}, {"/dry"},
       "Environment variable KXR2_T_UNSET_DB is not set, and %KXR2_T_UNSET_DB%" + tail +
           "<commandLine> of <isqlInfo> (project file <p>)"},
      {"named target", {.CommandLine = client}, {"/target:t1"},
       "Environment variable KXR2_T_UNSET_T1 is not set, and %KXR2_T_UNSET_T1%" + tail +
           "<commandLine> of target t1 (project file <p>)"},
      {"a date format", {.CommandLine = client + " +%Y%m%d %d.%m."}, {}, ""},
      {"no client in a script run", {.CommandLine = client + " %KXR2_T_UNSET_DB%"}, {"/script"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.abc", "a\n");
    ProjectContent content = c.Content;
    content.Files = {{"a.abc", ""}};
    std::string xml = ProjectXml(content);
    xml.insert(xml.find("</project>"),
               "<targets><target name=\"t1\"><commandLine>" +
                   XmlEscape(client + " %KXR2_T_UNSET_T1%") + "</commandLine></target></targets>");
    p.Write("p.xml", xml);
    std::vector<std::string> args = {"p.xml"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const auto before = Snapshot(p.Dir());
    const RunResult r = p.Run(args);
    if (c.Message.empty()) {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      continue;
    }
    std::string message = c.Message;
    message.replace(message.find("<p>"), 3, p.Full("p.xml"));
    ExpectReportedFailure(p, r, message);
    EXPECT_EQ(Snapshot(p.Dir()), before);
  }
}

TEST(Safety, ProjectDirectoryThatCannotBeEnteredIsNotFound) {
  // The current directory holds a project of the same name, which must not
  // be built instead.
  for (const std::string path : {"nodir/p.xml", "file.txt/p.xml"}) {
    SCOPED_TRACE(path);
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("file.txt", "a file\n");
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"a.abc", ""}}}));
    auto before = Snapshot(p.Root(), {"bin"});
    RunResult r = p.Run({path, "/build"});
    EXPECT_EQ(r.Out, Banner());
    ExpectReportedFailure(p, r, "Project file not found: p.xml");
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
}

// Writes a new file into dir through the directory's descriptor, so that
// the file's full path may be longer than the system's path calls take.
void WriteInside(const fs::path& dir, const std::string& name, const std::string& content) {
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0) << dir.string().size();
  const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  close(dirFd);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

// The names in dir, read through the directory alone.
std::vector<std::string> NamesInside(const fs::path& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        names.push_back(entry->d_name);
    closedir(d);
  }
  return names;
}

// A project directory or project file whose full path the system's path
// calls do not take is named as too long, before anything is touched: not
// reported as a missing project file, nor as a directory locked by another
// run. The current directory holds a project of the same name, which is not
// built instead.
TEST(Safety, ProjectPathsPastTheSystemsLimitsAreTooLong) {
  struct Case {
    std::string Name;
    // The project file argument, and the full path the refusal names
    // relative to the project directory.
    std::function<std::pair<std::string, std::string>(const TestProject&)> Setup;
  };
  const std::string longDir(5000, 'd');
  const std::string longName = std::string(300, 'p') + ".xml";
  const std::vector<Case> cases = {
      {"directory part too long to enter",
       [&](const TestProject&) { return std::pair(longDir + "/p.xml", longDir + "/"); }},
      // A directory whose full path with its closing "/" has PATH_MAX
      // bytes: it is entered by its relative name, but cannot be opened by
      // its full path (the lock used to fail on it).
      {"directory entered by a relative name, too long as a full path",
       [](const TestProject& p) {
         const std::size_t length = PATH_MAX - 1 - (p.FullDir().size() + 1);
         std::string rel(length, 'e');
         for (std::size_t i = 200; i + 1 < length; i += 201)
           rel[i] = '/';
         fs::create_directories(p.Path(rel));
         WriteInside(p.Path(rel), "p.xml",
                     ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"a.abc", ""}}}));
         WriteInside(p.Path(rel), "a.abc", "a\n");
         return std::pair(rel + "/p.xml", rel + "/");
       }},
      {"project file name past the name limit",
       [&](const TestProject&) { return std::pair(longName, longName); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.abc", "a\n");
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{"a.abc", ""}}}));
    const auto [arg, named] = c.Setup(p);
    // What lies under a deep directory cannot be read by its full path: it
    // is listed through the directory instead.
    const std::string top = "proj/" + arg.substr(0, arg.find('/'));
    const std::string deep = arg.substr(0, arg.rfind('/'));
    const auto before = Snapshot(p.Root(), {"bin", top});
    const RunResult r = p.Run({arg, "/build"});
    EXPECT_EQ(r.Out, Banner());
    ExpectReportedFailure(p, r, "Path too long: " + p.Full(named));
    EXPECT_EQ(Snapshot(p.Root(), {"bin", top}), before);
    std::error_code ignored;
    if (fs::is_directory(p.Path(deep), ignored)) {
      std::vector<std::string> names = NamesInside(p.Path(deep));
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"a.abc", "p.xml"}));
    }
  }
}

TEST(Safety, RefusesEntryFilesThatWouldSilentlyGoWrong) {
  struct Refusal {
    Case Entry;
    std::string Message;
    std::string Named;
  };
  const auto withDir = [](const std::string& dir) {
    return [dir](const TestProject& p) {
      p.Write("a.abc", "a\n");
      p.Write("a.sql", "old a\n");
      fs::create_directory(p.Path(dir));
      p.Write(dir + "/inside", "kept\n");
    };
  };
  // As "chmod a-w" leaves a file; refused also when the run may write
  // anything (root).
  const auto readOnly = [](fs::perms perms) {
    return [perms](const TestProject& p) {
      p.Write("a.abc", "a\n");
      p.Write("a.sql", "hand-protected\n");
      fs::permissions(p.Path("a.sql"), perms);
    };
  };
  using fs::perms;
  const std::vector<Refusal> cases = {
      {{"a.abc", readOnly(perms::owner_read | perms::group_read | perms::others_read)},
       "Translated file is read-only: ",
       "a.sql"},
      {{"a.abc", readOnly(perms::owner_read | perms::owner_exec)},
       "Translated file is read-only: ",
       "a.sql"},
      {{"a.abc", withDir("a.sql.bak")},
       "Translated file or companion is not a regular file: ",
       "a.sql.bak"},
      {{"a.abc", withDir("a.sql.tmp")},
       "Translated file or companion is not a regular file: ",
       "a.sql.tmp"},
      {{"a.abc",
        [](const TestProject& p) {
          p.Write("a.abc", "a\n");
          fs::create_directory(p.Path("a.sql"));
        }},
       "Translated file or companion is not a regular file: ",
       "a.sql"},
  };
  for (const auto& c : cases)
    ExpectRefused(c.Entry, c.Message, c.Named);
}

// A name longer than the file system takes (255 bytes on Linux), the
// source's own or one its translation gives its companions, refuses the
// project before anything is touched, naming the first such file; a source
// whose companions just fit is built as usual. A missing source whose name
// is too long is no missing source.
TEST(Safety, RefusesNamesPastTheFileSystemsLimit) {
  struct Limit {
    std::string Stem; // the source is Stem + ".abc"
    bool SourceExists;
    std::string Named; // the file named as too long; empty: the run succeeds
  };
  const std::string fits(251 - 8, 'n'); // "<stem>.sql.bak": 251 bytes
  const std::string bakPast(248, 'n');  // ".abc" 252, ".sql.bak" 256 bytes
  const std::string sourcePast(296, 'n');
  const std::vector<Limit> cases = {
      {fits, true, ""},
      {bakPast, true, bakPast + ".sql.bak"},
      {sourcePast, false, sourcePast + ".abc"},
  };
  for (const Limit& c : cases) {
    for (const char* mode : {"", "/build", "/script", "/jobs:2"}) {
      SCOPED_TRACE(std::to_string(c.Stem.size() + 4) + " " + mode);
      TestProject p;
      if (c.SourceExists)
        p.Write(c.Stem + ".abc", "a\n");
      p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                   .Files = {{c.Stem + ".abc", ""}}}));
      std::vector<std::string> args = {"p.xml"};
      if (*mode)
        args.push_back(mode);
      const auto before = Snapshot(p.Root(), {"bin"});
      const RunResult r = p.Run(args);
      if (c.Named.empty()) {
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        // The second compile keeps the first translation as the ".bak".
        if (!*mode) {
          const RunResult again = p.Run(args);
          EXPECT_EQ(again.ExitCode, 0) << again.Err;
          EXPECT_EQ(again.Out,
                    Transcript({"Source file: " + p.Full(c.Stem + ".abc"), "Processed OK"}));
          EXPECT_TRUE(p.Exists(c.Stem + ".sql.bak"));
        }
        continue;
      }
      const std::string text = "Path too long: " + p.Full(c.Named);
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.Out, Transcript({}));
      EXPECT_EQ(r.Err, text + "\n");
      EXPECT_EQ(ReadFile(p.ErrorLog()), text);
      EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
    }
  }
}

TEST(Safety, MissingSourceTouchesNothing) {
  // The translated files of the short names lie outside the project
  // directory: "ab" gives <root>/projsql, an empty entry <root>/prsql.
  for (const std::string name : {"ab", ""}) {
    SCOPED_TRACE("entry [" + name + "]");
    TestProject p;
    for (const char* decoy : {"projsql", "projsql.tmp", "projsql.bak", "prsql", "prsql.tmp"})
      WriteFile(p.Root() / decoy, std::string("decoy ") + decoy + "\n");
    p.Write("p.xml",
            ProjectXml({.CommandLine = ChildCommand("--record calls.txt"), .Files = {{name, ""}}}));
    auto before = Snapshot(p.Root(), {"bin"});
    RunResult r = p.Run({"p.xml"});
    const std::string shown = name.empty() ? p.FullDir() + "/" : p.Full(name);
    ExpectReportedFailure(p, r, "Source file not found: " + shown);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + shown}));
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
}

TEST(Safety, SpecialFilesAreRefusedWithoutBlocking) {
  struct Case {
    std::string Fifo; // made a FIFO; the other files are regular
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"p.xml", "Project file is not a regular file: p.xml"},
      {"a.abc", "Source file is not a regular file: <dir>/a.abc"},
      {"a.sql", "Translated file or companion is not a regular file: <dir>/a.sql"},
      {"a.sql.bak", "Translated file or companion is not a regular file: <dir>/a.sql.bak"},
      {"a.sql.tmp", "Translated file or companion is not a regular file: <dir>/a.sql.tmp"},
      {"M4Trace.log", "M4 trace file is not a regular file: <dir>/M4Trace.log"},
  };
  const std::string timeout = FindOnPath("timeout");
  ASSERT_FALSE(timeout.empty());
  for (const auto& c : cases) {
    for (const char* jobs : {"/jobs:1", "/jobs:2"}) {
      SCOPED_TRACE(c.Fifo + " " + jobs);
      TestProject p;
      if (c.Fifo != "a.abc")
        p.Write("a.abc", "a\n");
      p.Write("a.sql", "old a\n");
      if (c.Fifo != "p.xml")
        p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                     .Files = {{"a.abc", ""}}}));
      if (c.Fifo == "a.sql")
        fs::remove(p.Path("a.sql"));
      ASSERT_EQ(mkfifo(p.Path(c.Fifo).c_str(), 0644), 0);
      auto before = Snapshot(p.Root(), {"bin", "proj/" + c.Fifo});
      // A blocked run is ended after 30 s and then fails with exit code 124.
      RunResult r =
          RunProgram(timeout, {"30", p.Binary().string(), "p.xml", "/build", jobs}, p.Dir());
      std::string message = c.Message;
      if (auto at = message.find("<dir>"); at != std::string::npos)
        message.replace(at, 5, p.FullDir());
      ExpectReportedFailure(p, r, message);
      EXPECT_TRUE(fs::is_fifo(p.Path(c.Fifo)));
      EXPECT_FALSE(p.Exists("calls.txt"));
      // Refused before anything of the entry was touched; the project
      // directory's Error.log is the run's only trace.
      auto after = Snapshot(p.Root(), {"bin", "proj/" + c.Fifo});
      after.erase("proj/Error.log");
      EXPECT_EQ(after, before);
    }
  }
}

TEST(Safety, OneRunPerProjectDirectoryAtATime) {
  TestProject p;
  p.Write("a.abc", "a\n");
  // The first run's client records that it started, then waits for "go".
  p.Write("first.xml",
          ProjectXml({.CommandLine = ChildCommand("--record started.txt --wait-for go"),
                      .Files = {{"a.abc", ""}}}));
  p.Write("second.xml", ProjectXml({.CommandLine = ChildCommand("--record second.txt"),
                                    .Files = {{"a.abc", ""}}}));
  auto first = std::async(std::launch::async, [&] { return p.Run({"first.xml"}); });
  // Its whole record (five lines), not just the file: the snapshot below
  // must not catch the record half written.
  ASSERT_EQ(WaitForLines(p.Path("started.txt"), 5).size(), 5u);

  // The second run, on another project file in the same directory, is
  // refused at once and touches nothing; the first one's files stay as they
  // are while its client runs.
  auto before = Snapshot(p.Root(), {"bin"});
  RunResult second = p.Run({"second.xml"});
  EXPECT_EQ(second.Out, Banner());
  ExpectReportedFailure(
      p, second,
      "Project directory is in use by another run or cannot be locked: " + p.FullDir() + "/");
  EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  EXPECT_FALSE(p.Exists("second.txt"));

  p.Write("go", "");
  RunResult r = first.get();
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, Transcript({"Source file: " + p.Full("a.abc"), "Processed OK"}));

  // The lock went with the first run.
  RunResult third = p.Run({"second.xml"});
  EXPECT_EQ(third.ExitCode, 0) << third.Err;
  EXPECT_EQ(RecordedCalls(p.Path("second.txt")).size(), 1u);
}

TEST(Safety, SharedSourceOutsideTheProjectIsWrittenByOneRunAtATime) {
  // Two projects list one source outside their directories; their client
  // commands differ, so each translation is theirs alone while it runs.
  TestProject p;
  p.Write("../shared/ver.mql", "ver\n");
  p.Write("app1.xml",
          ProjectXml({.CommandLine = ChildCommand("--record started.txt --wait-for go"),
                      .Files = {{"../shared/ver.mql", ""}}}));
  p.Write("../app2/app2.xml", ProjectXml({.CommandLine = ChildCommand("--record second.txt"),
                                          .Files = {{"../shared/ver.mql", ""}}}));
  auto first = std::async(std::launch::async, [&] { return p.Run({"app1.xml"}); });
  ASSERT_EQ(WaitForLines(p.Path("started.txt"), 5).size(), 5u);

  // The second project's run is refused before it touches the shared
  // translation the first one's client is reading, whichever way the shared
  // directory is named.
  const std::string shared = fs::path(p.Full("../shared/")).lexically_normal().string();
  fs::create_directory_symlink(p.Root() / "shared", p.Root() / "app2" / "linked");
  p.Write("../app2/linked.xml", ProjectXml({.CommandLine = ChildCommand("--record second.txt"),
                                            .Files = {{"linked/ver.mql", ""}}}));
  const auto before = Snapshot(p.Root(), {"bin"});
  for (const std::string project : {"app2.xml", "linked.xml"}) {
    SCOPED_TRACE(project);
    const std::string second = (p.Root() / "app2").string();
    RunResult r = RunProgram(p.Binary().string(), {project}, second);
    const std::string named = project == "app2.xml" ? shared : second + "/linked/";
    ExpectReportedFailure(p, r,
                          "Directory of translated files is in use by another run or cannot be "
                          "locked: " +
                              named + " (project directory " + second + "/)");
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
  EXPECT_FALSE(p.Exists("../app2/second.txt"));

  p.Write("go", "");
  RunResult r = first.get();
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  RunResult third = RunProgram(p.Binary().string(), {"app2.xml"}, p.Root() / "app2");
  EXPECT_EQ(third.ExitCode, 0) << third.Err;
  EXPECT_EQ(RecordedCalls(p.Path("../app2/second.txt")).size(), 1u);
}

// A file at a translation's name that no run of kxr2 wrote is someone's own:
// the run that would overwrite it is refused, in every mode, before any file
// of its entry is touched; the refusal names both files and the way out.
TEST(Safety, HandWrittenFileAtATranslationsNameIsNotOverwritten) {
  const std::string command = ChildCommand("--record calls.txt #FILE_NAME#");
  for (const char* mode : {"", "/dry", "/build", "/script", "/jobs:2", "/mark"}) {
    SCOPED_TRACE(mode);
    TestProject p;
    p.Write("src/a.mql", "-- a\n");
    p.Write("p.xml", ProjectXml({.CommandLine = command, .Files = {{"src/a.mql"}}}));
    ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
    // The project gains a source beside a file the user wrote.
    p.Write("src/report.sql", "-- the report, by hand\n");
    p.Write("src/report.mql", "-- report\n");
    // Listed after a changed source: the refusal comes before any entry's
    // turn, so the changed source does not reach the database either.
    p.Write("src/a.mql", "-- a, changed\n");
    p.Write("p.xml",
            ProjectXml({.CommandLine = command, .Files = {{"src/a.mql"}, {"src/report.mql"}}}));
    const auto before = Snapshot(p.Dir());
    std::vector<std::string> args = {"p.xml"};
    if (*mode)
      args.push_back(mode);
    const RunResult r = p.Run(args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "File " + p.Full("src/report.sql") +
                         " was not written by kxr2 and would be overwritten by the translation of "
                         "source file " +
                         p.Full("src/report.mql") +
                         "; move it away, or delete it if it is an earlier translation\n");
    EXPECT_EQ(r.Out, Transcript({}));
    // Nothing changed: no translation, no companion, no state, no call.
    auto after = Snapshot(p.Dir());
    after.erase("Error.log");
    EXPECT_EQ(after, before);
    // Moved away, it is the user's again, and the run goes on.
    fs::rename(p.Path("src/report.sql"), p.Path("src/report-by-hand.sql"));
    const RunResult again = p.Run({"p.xml"});
    EXPECT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_EQ(p.Read("src/report.sql"), "-- report\n");
  }
}

// What tells that an existing translated file is kxr2's, so that the runs
// of projects kept by earlier versions of kxr2 (or whose state was deleted)
// go on as they did.
TEST(Safety, TranslatedFilesKxr2WroteAreOverwrittenAsBefore) {
  const std::string command = ChildCommand("--record calls.txt #FILE_NAME#");
  struct Case {
    std::string Name;
    // Brings the project, whose source is a.mql (compile="false"), to the
    // case's state; a.sql exists afterwards and differs from a.mql's
    // translation unless the case says so.
    std::function<void(const TestProject&)> Setup;
    bool Refused;
  };
  auto ranBefore = [&](const TestProject& p) {
    p.Write("a.mql", "-- a, old\n");
    ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
    p.Write("a.mql", "-- a\n");
  };
  const std::vector<Case> cases = {
      {"written by a run", ranBefore, false},
      {"written by a run with /nocache /build",
       [](const TestProject& p) {
         p.Write("a.mql", "-- a, old\n");
         ASSERT_EQ(p.Run({"p.xml", "/nocache", "/build"}).ExitCode, 0);
         p.Write("a.mql", "-- a\n");
       },
       false},
      {"written by a run whose m4 failed",
       [](const TestProject& p) {
         p.Write("a.mql", "-- a\nm4exit(3)\n");
         ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 1);
         p.Write("a.mql", "-- a\n");
       },
       false},
      {"written by a run, the records and state deleted since",
       [&](const TestProject& p) {
         ranBefore(p);
         fs::remove(p.Path("kxr2.state"));
         fs::remove(p.Path("p.xml.deps"));
       },
       false},
      {"written by a run, then rewritten in place by hand",
       [&](const TestProject& p) {
         ranBefore(p);
         p.Write("a.sql", "-- a, edited in the translation\n");
       },
       false},
      {"a .bak beside it",
       [](const TestProject& p) {
         p.Write("a.sql", "-- an earlier translation\n");
         p.Write("a.sql.bak", "-- an earlier translation\n");
       },
       false},
      {"holds the source's translation (a preview by hand)",
       [](const TestProject& p) { p.Write("a.sql", "-- a\n"); }, false},
      {"in a project kxr2 never ran in", [](const TestProject& p) {
         p.Write("a.sql", "-- by hand\n");
       },
       true},
      {"in a project kxr2 ran in, not known to its state",
       [&](const TestProject& p) {
         p.Write("b.mql", "-- b\n");
         p.Write("p.xml", ProjectXml({.CommandLine = command,
                                      .Files = {{"b.mql", R"(compile="false")"}}}));
         ASSERT_EQ(p.Run({"p.xml"}).ExitCode, 0);
         p.Write("p.xml", ProjectXml({.CommandLine = command,
                                      .Files = {{"b.mql", R"(compile="false")"},
                                                {"a.mql", R"(compile="false")"}}}));
         p.Write("a.sql", "-- by hand\n");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestProject p;
    p.Write("a.mql", "-- a\n");
    p.Write("p.xml",
            ProjectXml({.CommandLine = command, .Files = {{"a.mql", R"(compile="false")"}}}));
    c.Setup(p);
    const std::string held = p.Read("a.sql");
    const RunResult r = p.Run({"p.xml"});
    if (c.Refused) {
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.Err.rfind("File " + p.Full("a.sql") + " was not written by kxr2", 0), 0u)
          << r.Err;
      EXPECT_EQ(p.Read("a.sql"), held);
    } else {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(p.Read("a.sql"), "-- a\n");
      // Known from now on, whatever is done to it.
      p.Write("a.mql", "-- a, again\n");
      p.Write("a.sql", "-- a, edited again\n");
      const RunResult next = p.Run({"p.xml"});
      EXPECT_EQ(next.ExitCode, 0) << next.Err;
    }
  }
}

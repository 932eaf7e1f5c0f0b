// The refusals of a project as a whole: entries that would destroy each
// other's files, and full paths the system would not take, the run's own
// files among them.
#include "run/ProjectChecks.h"
#include "files/RunFiles.h"
#include "records/TranslationRecords.h"
#include "process/ChildRunner.h"
#include "util/Format.h"
#include "util/Paths.h"

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"

#include "ConfigSupport.h"
#include "UnitPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(ProjectChecks, EntriesApartTable) {
  struct Case {
    std::vector<std::string> Sources;
    std::string Message; // empty: accepted
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"/p/a.mql", "/p/b.mql", "/q/a.mql"}, ""},
      // One source listed twice is processed twice.
      {{"/p/a.mql", "/p/b.mql", "/p/a.mql"}, ""},
      // An entry that is its own translation is refused where it is processed.
      {{"/p/v.sql"}, ""},
      // A name that differs only in letter case is another file where file
      // names keep letter case (POSIX), and the same file where they ignore
      // it (Windows).
      {{"/p/Orders.mql", "/p/orders.sql"},
       SameFileName("/p/Orders.sql", "/p/orders.sql")
           ? "Source file /p/orders.sql would be overwritten while source file /p/Orders.mql is "
             "processed"
           : ""},
      {{"/p/orders.mql", "/p/orders.sql"},
       "Source file /p/orders.sql would be overwritten while source file /p/orders.mql is "
       "processed"},
      // Order plays no part: the first entry that meets a conflict is named.
      {{"/p/orders.sql", "/p/orders.mql"},
       "Source file /p/orders.sql would be overwritten while source file /p/orders.mql is "
       "processed"},
      {{"/p/x.abc", "/p/y.abc", "/p/x.sql.bak"},
       "Source file /p/x.sql.bak would be overwritten while source file /p/x.abc is processed"},
      {{"/p/x.sql.tmp", "/p/x.abc"},
       "Source file /p/x.sql.tmp would be overwritten while source file /p/x.abc is processed"},
      // Short names reach into the parent directory.
      {{"/p/q/ab", "/p/qsql"},
       "Source file /p/qsql would be overwritten while source file /p/q/ab is processed"},
      // Names that differ only in bytes above 127 are other files; the same
      // bytes are the same file.
      {{"/p/caf\xc3\xa9.mql", "/p/caf\xc3\xa8.sql"}, ""},
      {{"/p/caf\xc3\xa9.mql", "/p/caf\xc3\xa9.sql"},
       "Source file /p/caf\xc3\xa9.sql would be overwritten while source file /p/caf\xc3\xa9.mql "
       "is "
       "processed"},
      {{"/p/a.mql", "/p/b.mql", "/p/a.xql"},
       "Source files /p/a.mql and /p/a.xql would have the same translated file: /p/a.sql"},
      {{"/p/a.mql", "/p/a.xql", "/p/a.yql"},
       "Source files /p/a.mql and /p/a.xql would have the same translated file: /p/a.sql"},
  };
  for (const auto& c : cases) {
    std::string message;
    try {
      CheckEntriesApart(c.Sources);
    } catch (const EKXRException& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.Message) << ::testing::PrintToString(c.Sources);
  }
}

// Names are compared by the file they are: a directory reached through a
// link, a hard link and a file's other spellings name one file.
TEST(ProjectChecks, EntriesApartByFileIdentity) {
  unit::TempDir t;
  const std::string d = t.Path();
  unit::WriteFile(t / "orders.mql", "o");
  unit::WriteFile(t / "orders.sql", "hand-written");
  unit::WriteFile(t / "x.abc", "x");
  unit::WriteFile(t / "x.sql.bak", "bak");
  unit::WriteFile(t / "p.xml", "<project/>");
  std::filesystem::create_hard_link(t / "x.sql.bak", t / "copy.abc");
  // Linking a directory may need rights the test lacks (Windows): those
  // cases are then left out.
  std::error_code linkError;
  std::filesystem::create_directory_symlink(d, t / "al", linkError);
  const bool linked = !linkError;

  struct Case {
    std::vector<std::string> Sources;
    std::string ProjectFile;
    std::string Message; // empty: accepted
    bool NeedsLink = false;
  };
  const std::vector<Case> cases = {
      {{t / "copy.abc", t / "orders.mql"}, "", ""},
      {{t / "x.abc", t / "copy.abc"},
       "",
       "Source file " + (t / "copy.abc") + " would be overwritten while source file " +
           (t / "x.abc") + " is processed"},
      {{t / "orders.mql", t / "al/orders.sql"},
       "",
       "Source file " + (t / "al/orders.sql") + " would be overwritten while source file " +
           (t / "orders.mql") + " is processed",
       true},
      // A translated file that does not exist yet is one file by its
      // directory's resolved path.
      {{t / "a.mql", t / "al/a.xql"},
       "",
       "Source files " + (t / "a.mql") + " and " + (t / "al/a.xql") +
           " would have the same translated file: " + (t / "al/a.sql"),
       true},
      // One source under two names is one entry processed twice.
      {{t / "orders.mql", t / "al/orders.mql"}, "", "", true},
      {{t / "x.abc", t / "p.abc"},
       t / "p.sql",
       "Project file " + (t / "p.sql") + " would be overwritten while source file " +
           (t / "p.abc") + " is processed"},
      {{t / "al/p.xml.abc"},
       t / "p.xml.sql.bak",
       "Project file " + (t / "p.xml.sql.bak") + " would be overwritten while source file " +
           (t / "al/p.xml.abc") + " is processed",
       true},
      {{t / "orders.mql"}, t / "p.xml", ""},
  };
  for (const auto& c : cases) {
    if (c.NeedsLink && !linked)
      continue;
    std::string message;
    try {
      CheckEntriesApart(c.Sources, c.ProjectFile);
    } catch (const EKXRException& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.Message) << ::testing::PrintToString(c.Sources);
  }
}

using ProjectChecksTest = unit::ConfigTest;

// A project directory whose full path (with its closing delimiter) is
// shorter than the system's limit by spare characters, made under the
// temporary directory; returned with its delimiter.
std::string DirectoryShortOfLimit(const std::string& under, std::size_t spare) {
  const std::string base = AddPathDelimiter(ExpandFileName(under));
  // Filled with names of 200 characters: a longer name would be too long
  // by itself.
  std::string filled = base;
  while (!IsPathTooLong(filled))
    filled += (filled.size() - base.size()) % 201 == 200 ? PathDelimiter : 'x';
  const std::size_t limit = filled.size();
  std::string dir = base;
  std::size_t remaining = limit - spare - base.size();
  while (remaining > 0) {
    // Each level is at most 200 characters and its delimiter, and none is
    // left empty.
    std::size_t name = std::min<std::size_t>(200, remaining - 1);
    if (remaining - (name + 1) == 1)
      --name;
    dir += std::string(name, 'd') + PathDelimiter;
    remaining -= name + 1;
  }
  std::filesystem::create_directories(dir);
  return dir;
}

// The refusal of CheckPathLengths for the run the switches make, or "".
std::string PathLengthFailure(const TKXRConfig& config) {
  try {
    const std::string baseDir = AddPathDelimiter(ExpandFileName(GetCurrentDir()));
    CheckPathLengths(config, baseDir, config.Jobs > 1 || config.DryMode,
                     ProjectEntryPaths(config, baseDir));
  } catch (const EKXRException& e) {
    return e.Message();
  }
  return "";
}

// The files of the translation records are named after the project file and
// are longer than it, and the compile state's lie beside it: a project whose records
// would be past the limit is refused when the run keeps records, and only
// then; one whose state would be is always refused; an entry's companions
// are checked as well as its source.
TEST_F(ProjectChecksTest, PathLengthsCoverRecordsAndCompanions) {
  // "p.xml" and ".deps-version" are the first name too long;
  // "kxr2.state-stamp" and everything else of the project are shorter.
  const std::string dir = DirectoryShortOfLimit(t.Path(), 18);
  const std::string project = dir + "p.xml";
  struct Case {
    std::string Source;
    unit::Strings Switches;
    std::string TooLong; // empty: accepted
  };
  const std::vector<Case> cases = {
      {"a.abc", {}, project + ".deps-version"},
      {"a.abc", {"/nocache"}, ""},
      {"a.abc", {"/build"}, ""},
      {"a.abc", {"/trace"}, ""},
      // The translated file fits, its ".bak" companion does not.
      {"abcdefghij.abc", {"/nocache"}, dir + "abcdefghij.sql.bak"},
  };
  for (const auto& c : cases) {
    unit::WriteFile(project,
                    "<project><sourceFiles><file>" + c.Source + "</file></sourceFiles></project>");
    unit::Strings args{project};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    std::string message;
    {
      unit::CwdGuard guard;
      const auto config = Make(args);
      message = PathLengthFailure(*config);
    }
    EXPECT_EQ(message, c.TooLong.empty() ? "" : Format(PathTooLong, {c.TooLong}))
        << c.Source << " " << ::testing::PrintToString(c.Switches);
  }
}

// The compile state is read by every run, so its files are checked whatever
// the switches.
TEST_F(ProjectChecksTest, PathLengthsCoverTheCompileState) {
  const std::string dir = DirectoryShortOfLimit(t.Path(), 16);
  const std::string project = dir + "p.xml";
  unit::WriteFile(project, "<project><sourceFiles><file>a.abc</file></sourceFiles></project>");
  unit::CwdGuard guard;
  const auto config = Make({project, "/nocache"});
  EXPECT_EQ(PathLengthFailure(*config), Format(PathTooLong, {dir + "kxr2.state-stamp"}));
}

// The check covers the records exactly when the records are kept, and the
// records' own files carry the names the check knows.
TEST_F(ProjectChecksTest, RecordsFilesAsTheRecordsNameThem) {
  unit::WriteFile(t / "p.xml", "<project/>");
  for (const unit::Strings& switches :
       {unit::Strings{}, {"/nocache"}, {"/build"}, {"/trace"}, {"/dry"}, {"/jobs:2"}}) {
    unit::Strings args{"p.xml"};
    args.insert(args.end(), switches.begin(), switches.end());
    const auto config = Make(args);
    TProcessRunner runner;
    const auto records = TTranslationRecords::For(*config, AddPathDelimiter(t.Path()), runner);
    EXPECT_EQ(records != nullptr, RunKeepsRecords(*config)) << ::testing::PrintToString(switches);
    if (records) {
      EXPECT_EQ(records->ReportFile(), RecordsPath("p.xml") + RecordsReportSuffix);
    }
  }
}

} // namespace

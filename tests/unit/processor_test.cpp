// The translated file's name for a source path, and the check that keeps
// entries from destroying each other's sources.
#include "pipeline/Processor.h"
#include "util/Paths.h"

#include "common/KXRExceptions.h"

#include "UnitPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(Processor, TargetNameTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/p/proc.abc", "/p/proc.sql"},
      {"/p/proc.m4", "/p/procsql"}, // no dot is added
      {"/p/x.sql", "/p/x.sql"},     // already ends in "sql": itself
      {"/p/x.SQL", "/p/x.sql"},     // the last three are replaced whatever they are
      {"/p/ab", "/psql"},           // a short name cuts into the directory part
      {"/p/abc", "/p/sql"},
      {"/my dir/v.1.abc", "/my dir/v.1.sql"},
  };
  for (const auto& [source, target] : cases)
    EXPECT_EQ(TEntryPaths::TargetName(source), target) << source;
}

TEST(Processor, EntryPaths) {
  const TEntryPaths paths = TEntryPaths::For("/p/orders.mql");
  EXPECT_EQ(paths.Source, "/p/orders.mql");
  EXPECT_EQ(paths.Target, "/p/orders.sql");
  EXPECT_EQ(paths.Bak, "/p/orders.sql.bak");
  EXPECT_EQ(paths.Tmp, "/p/orders.sql.tmp");
}

TEST(Processor, EntriesApartTable) {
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
TEST(Processor, EntriesApartByFileIdentity) {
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

} // namespace

// The names the compile state knows sources by: one source under every
// spelling of its directory, and what a state from before those names still
// tells.
#include "compile/SourceStates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "UnitPlatform.h"

namespace {

TKnownContent Translation(std::uint64_t n) {
  return {{n, ~n}, 100 + n};
}

TEST(SourceStates, OneSourceUnderEverySpellingOfItsDirectory) {
  unit::TempDir dir;
  const std::string project = dir.Path() + "/proj/";
  std::filesystem::create_directories(project + "src");
  std::filesystem::create_directory_symlink(project + "src", project + "al");
  std::filesystem::create_directories(dir.Path() + "/shared");
  std::filesystem::create_directory_symlink(dir.Path() + "/shared", project + "sh");
  TCompileState state(project + "kxr2.state");
  TSourceStates sources(state, project);
  struct Case {
    std::string Source;
    std::string Name;
  };
  const std::vector<Case> cases = {
      {project + "src/a.mql", "src/a.mql"},
      {project + "al/a.mql", "src/a.mql"},
      {project + "sh/v.mql", dir.Path() + "/shared/v.mql"},
      // A directory that does not exist is named as written.
      {project + "gone/b.mql", "gone/b.mql"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sources.NameOf(c.Source), c.Name) << c.Source;

  sources.Receive("k", project + "al/a.mql", Translation(1));
  EXPECT_EQ(sources.Received("k", project + "src/a.mql"), Translation(1));
}

TEST(SourceStates, AnEntryUnderTheListedPathCountsUntilTheSourceIsDropped) {
  unit::TempDir dir;
  const std::string project = dir.Path() + "/proj/";
  std::filesystem::create_directories(project);
  const std::string listed = project + "a.mql";
  {
    // As a state from before: the source under its full path as listed.
    TCompileState earlier(project + "kxr2.state");
    earlier.Receive("k", listed, Translation(1));
  }
  TCompileState state(project + "kxr2.state");
  TSourceStates sources(state, project);
  ASSERT_NE(sources.NameOf(listed), listed);
  EXPECT_EQ(sources.Received("k", listed), Translation(1));
  // Before a client starts, both names are forgotten, on disk too.
  sources.Drop("k", listed);
  EXPECT_FALSE(sources.Received("k", listed));
  TCompileState reloaded(project + "kxr2.state");
  EXPECT_FALSE(TSourceStates(reloaded, project).Received("k", listed));
}

} // namespace

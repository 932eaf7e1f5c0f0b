// The names of an entry's files: the translated file's name for a source
// path, its companions, and the list of the files an entry writes.
#include "files/EntryPaths.h"
#include "util/Paths.h"

#include "ConfigSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using unit::ConfigTest;

TEST(EntryPaths, TranslatedNameTable) {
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
    EXPECT_EQ(TEntryPaths::TranslatedName(source), target) << source;
}

TEST(EntryPaths, EntryPaths) {
  const TEntryPaths paths = TEntryPaths::For("/p/orders.mql");
  EXPECT_EQ(paths.Source, "/p/orders.mql");
  EXPECT_EQ(paths.Translated, "/p/orders.sql");
  EXPECT_EQ(paths.Bak, "/p/orders.sql.bak");
  EXPECT_EQ(paths.Tmp, "/p/orders.sql.tmp");
  // The files the entry writes, the translated file first, each with its
  // role and the object's own path.
  const auto written = paths.Written();
  const std::vector<std::pair<TEntryFileRole, const std::string*>> expected = {
      {TEntryFileRole::Translated, &paths.Translated},
      {TEntryFileRole::Bak, &paths.Bak},
      {TEntryFileRole::Tmp, &paths.Tmp}};
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(written[i].Role, expected[i].first) << i;
    EXPECT_EQ(&written[i].Path, expected[i].second) << i;
  }
}

// Every entry of the project, in project order and listed again as often as
// the project lists it, its source made full against the directory given.
TEST_F(ConfigTest, ProjectEntryPathsInProjectOrder) {
  const auto config = Load("<project><sourceFiles><file>b.mql</file><file>sub/../a.mql</file>"
                           "<file>/abs/c.mql</file><file>b.mql</file></sourceFiles></project>");
  const std::string dir = AddPathDelimiter(ExpandFileName("."));
  const std::vector<TEntryPaths> entries = ProjectEntryPaths(*config, dir);
  const std::vector<std::string> sources = {dir + "b.mql", dir + "a.mql",
                                            ExpandFileName("/abs/c.mql"), dir + "b.mql"};
  ASSERT_EQ(entries.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const TEntryPaths expected = TEntryPaths::For(sources[i]);
    EXPECT_EQ(entries[i].Source, expected.Source) << i;
    EXPECT_EQ(entries[i].Translated, expected.Translated) << i;
    EXPECT_EQ(entries[i].Bak, expected.Bak) << i;
    EXPECT_EQ(entries[i].Tmp, expected.Tmp) << i;
  }
}

} // namespace

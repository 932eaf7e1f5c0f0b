// The translated file's name for a source path.
#include "pipeline/Processor.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(TProcessor::TargetName(source), target) << source;
}

} // namespace

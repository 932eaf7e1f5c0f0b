// Quoting of one command item for a Windows child: the C runtime reads
// backslashes before a double quote as escapes, so an item's trailing
// backslashes are doubled before the closing quote, and only those.
#include "process/CommandSplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QuoteCommandItemWin32, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"M4Trace.log", "\"M4Trace.log\""},
      {"C:\\my dir\\a.mql", "\"C:\\my dir\\a.mql\""},
      // Backslashes before the closing quote: n become 2n.
      {"Z:\\", "\"Z:\\\\\""},
      {"C:\\inc\\\\", "\"C:\\inc\\\\\\\\\""},
      {"\\\\srv\\share\\", "\"\\\\srv\\share\\\\\""},
      {"\\", "\"\\\\\""},
      // Backslashes inside the item stand before no quote: left alone.
      {"\\\\srv\\a b", "\"\\\\srv\\a b\""},
      {"a\\ \\b", "\"a\\ \\b\""},
  };
  for (const auto& [item, quoted] : cases)
    EXPECT_EQ(QuoteCommandItem(item), quoted) << "item: [" << item << "]";
}

} // namespace

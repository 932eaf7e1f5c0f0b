// Splitting a child's command text into a program and its arguments.
#include "process/CommandSplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Items = std::vector<std::string>;

TEST(SplitChildCommand, Table) {
  const std::vector<std::pair<std::string, Items>> cases = {
      {"", {}},
      {"   \t  ", {}},
      {"m4", {"m4"}},
      {"m4 -P x.abc", {"m4", "-P", "x.abc"}},
      // Runs of blanks and tabs separate; leading and trailing ones vanish.
      {"  m4 \t\t -P   x  ", {"m4", "-P", "x"}},
      // A quoted stretch keeps its blanks and tabs; the quotes are dropped.
      {"\"/usr/bin/m4\"  -o\"M4Trace.log\"", {"/usr/bin/m4", "-oM4Trace.log"}},
      {"\"/my tools/m4\" \"/my dir/a.abc\"", {"/my tools/m4", "/my dir/a.abc"}},
      {"\"a\tb\"", {"a\tb"}},
      {"-I\"dir x\"", {"-Idir x"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"a\"\"b\"", {"ab"}},
      {"--define=\"X=a b\"", {"--define=X=a b"}},
      // A backslash is ordinary: it escapes nothing.
      {"C:\\dir\\m4 \\", {"C:\\dir\\m4", "\\"}},
      {"x\\\"y z\\\"", {"x\\y z\\"}},
      {"\\\\\"a b\"", {"\\\\a b"}},
      // Empty quotes make an empty argument, wherever they stand.
      {"\"\"", {""}},
      {"prog \"\" last", {"prog", "", "last"}},
      {"prog \"\"", {"prog", ""}},
      {"\"\"\"\"", {""}},
      {"a\"\"", {"a"}},
      // An unterminated quote runs to the end of the text.
      {"prog \"open to the end  ", {"prog", "open to the end  "}},
      {"prog \"", {"prog", ""}},
      // Other control characters are ordinary.
      {"a\nb c\rd", {"a\nb", "c\rd"}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(SplitChildCommand(text), expected) << "text: [" << text << "]";
}

} // namespace

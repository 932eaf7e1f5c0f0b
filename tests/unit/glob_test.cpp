// Glob patterns over relative paths: "*" and "?" within one segment, "**"
// across directories, everything else literal.
#include "util/Glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Glob, MatchesWholePathsBySegments) {
  struct Case {
    std::string Pattern;
    std::string Path;
    bool Match;
  };
  const std::vector<Case> cases = {
      {"a.m4", "a.m4", true},
      {"a.m4", "b/a.m4", false}, // anchored at the start
      {"a.m4", "a.m4x", false},  // and at the end
      {"*.m4", "a.m4", true},
      {"*.m4", ".m4", true},
      {"*.m4", "sub/a.m4", false}, // "*" does not cross "/"
      {"sub/*", "sub/a.m4", true},
      {"sub/*", "sub/x/a.m4", false},
      {"s*b/*.m4", "sub/a.m4", true},
      {"?.m4", "a.m4", true},
      {"?.m4", "ab.m4", false},
      {"a?b", "a/b", false},     // "?" does not match "/"
      {"**/a.m4", "a.m4", true}, // no directory at all
      {"**/a.m4", "x/y/z/a.m4", true},
      {"**/a.m4", "x/ya.m4", false}, // whole segments only
      {"sub/**", "sub/a.m4", true},
      {"sub/**", "sub/x/y/a.m4", true},
      {"sub/**", "sub", false},
      {"sub/**", "subway/a.m4", false},
      {"**", "any/thing/at/all", true},
      {"a/**/b.m4", "a/b.m4", true},
      {"a/**/b.m4", "a/x/y/b.m4", true},
      {"a/**/b.m4", "ab.m4", false},
      {"**/x/**/*.m4", "p/x/q/r.m4", true},
      {"**/x/**/*.m4", "p/y/q/r.m4", false},
      {"a**.m4", "abc.m4", true}, // not a whole segment: "*"
      {"a**.m4", "a/b.m4", false},
      {"[ab].m4", "[ab].m4", true}, // no character classes
      {"[ab].m4", "a.m4", false},
      {"A.M4", "a.m4", false}, // exact: letter case is the caller's
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GlobMatch(c.Pattern, c.Path), c.Match) << c.Pattern << " / " << c.Path;
  EXPECT_TRUE(GlobMatch(std::wstring_view(L"**/\u00c4*.m4"), std::wstring_view(L"x/\u00c4b.m4")));
}

// A pattern full of stars against a long path that almost matches must not
// take exponential time.
TEST(Glob, StarsCostNoMoreThanTheProductOfTheLengths) {
  std::string pattern;
  for (int i = 0; i < 40; ++i)
    pattern += "**/*a*/";
  pattern += "b";
  std::string path;
  for (int i = 0; i < 200; ++i)
    path += "aaaa/";
  path += "c";
  EXPECT_FALSE(GlobMatch(pattern, path));
}

} // namespace

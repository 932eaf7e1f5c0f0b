// Which directories a run locks besides the project directory, and in what
// order.
#include "run/RunLocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The order of the entries is kept, so comparing with a plain list checks the order as well as the
// choice. The path also shows which of two names for one directory was kept.
std::vector<std::string> Paths(const std::vector<TWrittenDirectory>& dirs) {
  std::vector<std::string> paths;
  for (const TWrittenDirectory& dir : dirs)
    paths.push_back(dir.Path);
  return paths;
}

TEST(RunLocks, EachDirectoryOnceInTheOrderOfItsIdentityWithoutTheProject) {
  struct Case {
    const char* What;
    std::vector<TWrittenDirectory> Written;
    std::vector<std::string> Locked;
  };
  // The project directory is volume 1, number 10.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"the project directory by another name", {{"/p/link/", 1, 10}}, {}},
      {"ordered by volume, then number, whatever the order of the entries",
       {{"/s/c/", 2, 5}, {"/s/b/", 1, 30}, {"/s/a/", 1, 20}},
       {"/s/a/", "/s/b/", "/s/c/"}},
      {"one directory under two names: the first name listed",
       {{"/s/shared/", 1, 20}, {"/p/linked/", 1, 20}, {"/s/other/", 1, 15}},
       {"/s/other/", "/s/shared/"}},
      {"the same number on another volume is another directory",
       {{"/v2/", 2, 10}, {"/p/", 1, 10}},
       {"/v2/"}},
  };
  for (const Case& c : cases) {
    // The project's identity is passed as volume 1, number 10. Volume decides before number: 1/20,
    // 1/30, 2/5 is the expected order, although 5 is the smallest number. A directory matches by
    // both numbers, so "/v2/" at 2/10 stays.
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Paths(DirectoriesToLock(c.Written, 1, 10)), c.Locked);
  }
}

} // namespace

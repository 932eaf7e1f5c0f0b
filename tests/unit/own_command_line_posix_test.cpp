// The process's command line on POSIX: the words as the system hands them
// over, and the text the trace shows.
#include "util/OwnCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(OwnCommandLine, QuotesWhereNeeded) {
  const char* argv[] = {"./kxr2", "p.xml", "/m4:-DX=a b", "", "x\ty", "/trace"};
  const TOwnCommandLine cl = OwnCommandLine(6, argv);
  EXPECT_EQ(cl.Args, (Strings{"./kxr2", "p.xml", "/m4:-DX=a b", "", "x\ty", "/trace"}));
  EXPECT_EQ(cl.Text, "./kxr2 p.xml \"/m4:-DX=a b\" \"\" \"x\ty\" /trace");
}

} // namespace

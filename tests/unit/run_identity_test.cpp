// Who and where a run is: the names a lock row and a receipt carry, and the
// check that tells a lock row of an ended run of this host from a live one.
#include "util/RunIdentity.h"

#include <gtest/gtest.h>

namespace {

TEST(RunIdentity, NamesAndProcesses) {
  EXPECT_FALSE(RunUserName().empty());
  EXPECT_FALSE(RunHostName().empty());
  EXPECT_TRUE(ProcessRunning(RunProcessId()));
  EXPECT_FALSE(ProcessRunning(0));
}

} // namespace

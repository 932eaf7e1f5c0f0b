// The texts a failure reaches the user in, for the run's own report and for
// the last-chance report: every kind of failure, byte for byte.
#include "app/FailureText.h"

#include "common/KXRExceptions.h"
#include "util/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One kind of failure: a function that throws it, and the text expected from each of the two
// reports. Kind only labels a failed check.
struct Case {
  const char* Kind;
  std::function<void()> Raise;
  std::string RunText, AbortedText;
};

// The text functions take no argument and find the failure as the exception being handled, so text
// must be called inside the handler. If raise returns normally, the fallback text matches no
// expected one.
std::string TextOf(const std::function<void()>& raise, std::string (*text)()) {
  try {
    raise();
  } catch (...) {
    return text();
  }
  return "nothing raised";
}

TEST(FailureText, EveryKindOfFailure) {
  // The run's report gives EKXRException by its message alone but puts the class name before other
  // Exception types. The bad_alloc text is asked of the library, since its wording varies.
  const std::vector<Case> cases = {
      {"own", [] { throw EKXRException("Project file not found"); }, "Project file not found",
       "kxr2: run aborted: EKXRException: Project file not found"},
      {"platform", [] { throw EFOpenError("Cannot open file \"x\"."); },
       "EFOpenError: Cannot open file \"x\".",
       "kxr2: run aborted: EFOpenError: Cannot open file \"x\"."},
      {"base", [] { throw Exception("plain"); }, "Exception: plain",
       "kxr2: run aborted: Exception: plain"},
      {"memory", [] { throw std::bad_alloc(); }, "EOutOfMemory: Out of memory",
       std::string("kxr2: run aborted: ") + std::bad_alloc().what()},
      {"standard", [] { throw std::runtime_error("boom"); }, "kxr2: run aborted: boom",
       "kxr2: run aborted: boom"},
      {"other", [] { throw 42; }, "kxr2: run aborted by an unknown failure",
       "kxr2: run aborted by an unknown failure"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextOf(c.Raise, FailureText), c.RunText) << c.Kind;
    EXPECT_EQ(TextOf(c.Raise, AbortedRunText), c.AbortedText) << c.Kind;
  }
}

} // namespace

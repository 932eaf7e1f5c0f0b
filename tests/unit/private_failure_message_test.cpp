// The failure of m4 on a private file: what m4 wrote on standard error in
// the tool's own lines, cut after a whole line when it is long, or that it
// wrote nothing.
#include "translate/ParallelTranslations.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PrivateFailureMessage, ShowsWhatM4Said) {
  const std::string head = "Macro processor failed with exit code 2 on source file /p/a.mql";
  const std::string said = head + "; it said (M4Error.log is left as it was):" + unit::Eol;
  const std::size_t limit = TParallelTranslations::MaxShownErrors;
  const std::string line(99, 'x');
  std::string longText;
  while (longText.size() <= limit)
    longText += line + "\n";
  // The whole lines within the limit (as m4 wrote them, LF ended), then
  // "...".
  std::string shown;
  for (std::size_t n = limit / (line.size() + 1); n > 0; --n)
    shown += line + unit::Eol;
  shown += "...";
  struct Case {
    std::string errors;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a: no such table\n", said + "a: no such table"},
      {"one\r\ntwo\n\n", said + "one" + unit::Eol + "two"},
      {"no line end", said + "no line end"},
      {"", head + " and wrote nothing on standard error (M4Error.log is left as it was)"},
      {"\n\r\n", head + " and wrote nothing on standard error (M4Error.log is left as it was)"},
      {longText, said + shown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PrivateFailureMessage(2, "/p/a.mql", c.errors), c.message)
        << c.errors.substr(0, 40);
}

} // namespace

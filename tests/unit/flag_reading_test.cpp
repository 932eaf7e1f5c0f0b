// Reading of the "compile" and "script" flag values.
#include "config/FlagReading.h"
#include "util/Errors.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(StrToBool, AcceptedValues) {
  const std::vector<std::pair<std::string, bool>> cases = {
      // Numbers: zero is false, anything else true.
      {"0", false},
      {"00", false},
      {"0.0", false},
      {"-0", false},
      {"+0", false},
      {" 0 ", false},
      {"   0", false},
      {"0e5", false},
      {"0.000E-10", false},
      {"1", true},
      {"-1", true},
      {"2", true},
      {"+7", true},
      {" 1", true},
      {"1 ", true},
      {"0.5", true},
      {"1e3", true},
      {"1E+3", true},
      {"2.5e-1", true},
      // The two words, letter case ignored.
      {"true", true},
      {"True", true},
      {"TRUE", true},
      {"tRuE", true},
      {"false", false},
      {"False", false},
      {"FALSE", false},
  };
  for (const auto& [value, expected] : cases) {
    try {
      EXPECT_EQ(StrToBool(value), expected) << '"' << value << '"';
    } catch (const Exception& e) {
      ADD_FAILURE() << '"' << value << "\" raised " << e.ClassName() << ": " << e.Message();
    }
  }
}

TEST(StrToBool, RejectedValues) {
  const std::vector<std::string> cases = {
      "",       "yes",     "no",  "on",  "off",      "Y",   "t",         " true", "true ",
      " false", "false\t",
      "\t0", // only the blank counts as space
      "0\n",
      "1,5", // the decimal separator is "."
      "0x1",    "1e",      "1e+", "e3",  "+",        "-",   ".",         "+-1",   "1 0",
      "1..0",   "1e3.5",   "inf", "nan", "infinity", "NaN", "truefalse", "TRUE1",
  };
  for (const auto& value : cases) {
    const auto failure = unit::CatchFailure<Exception>([&] { StrToBool(value); });
    EXPECT_EQ(failure.first, "EConvertError") << '"' << value << '"';
    EXPECT_EQ(failure.second, "'" + value + "' is not a valid boolean value");
  }
}

// The fraction follows the decimal separator it is given (the user locale's
// on Windows); the other one makes the value no number.
TEST(StrToBool, DecimalSeparator) {
  EXPECT_FALSE(StrToBool("0,0", ','));
  EXPECT_TRUE(StrToBool(" 0,5 ", ','));
  EXPECT_TRUE(StrToBool("1,5e2", ','));
  EXPECT_FALSE(StrToBool("0.0", '.'));
  for (const auto& c :
       std::vector<std::pair<std::string, char>>{{"0.5", ','}, {"1,5", '.'}, {"1,", '.'}}) {
    const auto failure = unit::CatchFailure<Exception>([&] { StrToBool(c.first, c.second); });
    EXPECT_EQ(failure.first, "EConvertError") << c.first << " with " << c.second;
  }
}

} // namespace

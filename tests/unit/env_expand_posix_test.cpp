// Expansion of %NAME% environment references in command texts.
#include "util/EnvExpand.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Variable names unique to this process, so that nothing in the
// environment of the test run can interfere.
std::string Name(const std::string& stem) {
  return "KXR2UT_" + std::to_string(getpid()) + "_" + stem;
}

TEST(ExpandEnvVars, Table) {
  const std::string a = Name("A"), b = Name("Path"), empty = Name("EMPTY"), undef = Name("UNDEF");
  unit::EnvVar va(a, "alpha");
  unit::EnvVar vb(b, "/opt/x y");
  unit::EnvVar ve(empty, "");
  unsetenv(undef.c_str());
  const std::string lowerA = "kxr2ut_" + std::to_string(getpid()) + "_a";

  const std::vector<std::pair<std::string, std::string>> cases = {
      // Defined variables, wherever they stand.
      {"%" + a + "%", "alpha"},
      {"m4 -I\"%" + b + "%\" x", "m4 -I\"/opt/x y\" x"},
      {"%" + a + "%%" + a + "%", "alphaalpha"},
      {"<%" + a + "%>", "<alpha>"},
      {"%" + empty + "%|", "|"},
      // The name is matched ignoring ASCII letter case.
      {"%" + lowerA + "%", "alpha"},
      // An undefined reference stays as written, both percent signs included,
      // and the scan goes on after its closing percent sign.
      {"a %" + undef + "% b", "a %" + undef + "% b"},
      {"%" + undef + "%" + a + "%", "%" + undef + "%" + a + "%"},
      {"%" + undef + "%%" + a + "%", "%" + undef + "%alpha"},
      // Lone percent signs are copied.
      {"100% sure", "100% sure"},
      {"50%", "50%"},
      {"%", "%"},
      {"% " + a, "% " + a},
      {a + "%", a + "%"},
      // Two percent signs in a row hold no name: nothing is looked up.
      {"%%", "%%"},
      {"a%%b", "a%%b"},
      {"%%%%", "%%%%"},
      // Text without percent signs comes back unchanged, byte for byte.
      {"", ""},
      {"plain text \"quoted\" \\ \t \xE4", "plain text \"quoted\" \\ \t \xE4"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ExpandEnvVars(in), out) << "input: " << in;
}

// The references left as written for want of a variable, paired as the
// expansion pairs them, of the names a variable could have.
TEST(UnsetEnvReferences, Table) {
  const TEnvLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    if (name == "SET" || name == "EMPTY")
      return name == "SET" ? "value" : "";
    return std::nullopt;
  };
  using Found = std::vector<std::pair<std::size_t, std::string>>;
  const std::vector<std::pair<std::string, Found>> cases = {
      {"-DSCHEMA=%PAGILA_SCHEMA%", {{9, "PAGILA_SCHEMA"}}},
      {"%SET% %EMPTY% %NOPE% %_x1%", {{14, "NOPE"}, {21, "_x1"}}},
      // Not a variable's name: a single letter, a leading digit, a blank,
      // punctuation; the scan goes on after an unpaired reference as the
      // expansion's does.
      {"date +%Y%m%d", {}},
      {"%H%M%S %1st% %a b% %x-y% %A.B%", {}},
      {"100% of %%%AB%", {{10, "AB"}}},
      {"%%AB%", {{1, "AB"}}},
      // " off" pairs first, as in the expansion: NOPE is no reference.
      {"50% off%NOPE%", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    Found found;
    for (const TUnsetEnvReference& r : UnsetEnvReferences(text, lookup))
      found.emplace_back(r.Position, r.Name);
    EXPECT_EQ(found, expected) << text;
  }
}

TEST(ExpandEnvVars, EmptyNameBeforeReference) {
  // "%%NAME%": the first "%" encloses no name and is copied; the reference
  // that follows is expanded.
  const std::string a = Name("B");
  unit::EnvVar va(a, "beta");
  EXPECT_EQ(ExpandEnvVars("%%" + a + "%"), "%beta");
}

TEST(ExpandEnvVars, ExactNamePreferredOverCaseInsensitiveMatch) {
  const std::string upper = Name("CASE");
  std::string lower = upper;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string mixed = upper;
  mixed[0] = 'k';
  unit::EnvVar vu(upper, "upper");
  unit::EnvVar vl(lower, "lower");

  EXPECT_EQ(ExpandEnvVars("%" + upper + "%"), "upper");
  EXPECT_EQ(ExpandEnvVars("%" + lower + "%"), "lower");
  // Neither spelled this way: one of the two, whichever comes first.
  const std::string either = ExpandEnvVars("%" + mixed + "%");
  EXPECT_TRUE(either == "upper" || either == "lower") << either;

  EXPECT_EQ(LookupEnvVar(upper), "upper");
  EXPECT_EQ(LookupEnvVar(lower), "lower");
  EXPECT_FALSE(LookupEnvVar(Name("NOT_DEFINED")).has_value());
}

TEST(ExpandEnvVars, ValueIsInsertedAsItIs) {
  // A value is copied, never searched again (as the Windows expansion does):
  // its percent sign does not open a reference with the text behind it.
  const std::string pct = Name("PCT"), b = Name("C");
  unit::EnvVar vp(pct, "%");
  unit::EnvVar vb(b, "gamma");
  EXPECT_EQ(ExpandEnvVars("%" + pct + "%" + b + "%"), "%" + b + "%");
  unit::EnvVar vr(Name("REF"), "%" + b + "%");
  EXPECT_EQ(ExpandEnvVars("%" + Name("REF") + "%"), "%" + b + "%");
}

TEST(ExpandEnvVars, LongResultIsNeverTruncated) {
  const std::string a = Name("LONG");
  const std::string value(20000, 'v');
  unit::EnvVar va(a, value);
  const std::string result = ExpandEnvVars("<%" + a + "%|%" + a + "%>");
  EXPECT_EQ(result.size(), 40003u);
  EXPECT_EQ(result, "<" + value + "|" + value + ">");

  const std::string longText(30000, 'x');
  EXPECT_EQ(ExpandEnvVars(longText), longText);
}

} // namespace

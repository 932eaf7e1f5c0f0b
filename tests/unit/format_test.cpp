// Positional formatting, the message catalogue and the banner.
#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "util/Format.h"

#include "UnitSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct FormatCase {
  std::string pattern;
  std::vector<FormatArg> args;
  std::string expected;
};

TEST(Format, PlaceholdersTable) {
  const std::vector<FormatCase> cases = {
      {"", {}, ""},
      {"no placeholders", {}, "no placeholders"},
      {"Source file: %s", {"/p/a.abc"s}, "Source file: /p/a.abc"},
      {"%s%s", {"a"s, "b"s}, "ab"},
      {"Error code: %d", {std::int64_t{2}}, "Error code: 2"},
      {"%d|%d|%d",
       {std::int64_t{0}, std::int64_t{-12}, std::int64_t{4294967295}},
       "0|-12|4294967295"},
      {"%s: %d", {"Line"s, std::int64_t{3}}, "Line: 3"},
      // Positional arguments, one argument used twice.
      {"%0:s%1:s%1:s%2:s", {"A"s, "-"s, "B"s}, "A--B"},
      {"%1:s%0:s", {"x"s, "y"s}, "yx"},
      // A plain placeholder continues after the positional one.
      {"%1:s%s", {"a"s, "b"s, "c"s}, "bc"},
      {"%0:d/%0:d", {std::int64_t{7}}, "7/7"},
      // "%%" writes one percent sign and takes no argument.
      {"%%", {}, "%"},
      {"100%% of %s", {"it"s}, "100% of it"},
      // Texts are copied byte for byte, placeholders in them untouched.
      {"[%s]", {"%d %s \r\n\xE4\x01"s}, "[%d %s \r\n\xE4\x01]"},
      {"[%s]", {std::string("a\0b", 3)}, std::string("[a\0b]", 5)},
      {"[%s]", {""s}, "[]"},
      // The layout of the failure for a parse error.
      {"%s%s%s: %d%s%s",
       {"reason"s, "\r\n"s, "Line"s, std::int64_t{12}, "\r\n"s, "<x>"s},
       "reason\r\nLine: 12\r\n<x>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.pattern, c.args), c.expected) << "pattern: " << c.pattern;
}

TEST(Format, PlaceholderWithoutArgumentIsCopied) {
  const std::vector<FormatCase> cases = {
      {"%s", {}, "%s"},
      {"%s|%s", {"a"s}, "a|%s"},
      {"%2:s|%s", {"a"s, "b"s}, "%2:s|a"},
      {"%x %", {"a"s}, "%x %"},
      // Positions too large for any integer type name no argument; read
      // modulo 2^64 the second would name the first argument.
      {"%99999999999999999999999:s|%s", {"a"s}, "%99999999999999999999999:s|a"},
      {"%18446744073709551616:s", {"a"s}, "%18446744073709551616:s"},
      {"%000000000000000000000001:d", {std::int64_t{5}, std::int64_t{6}}, "6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.pattern, c.args), c.expected) << "pattern: " << c.pattern;
}

TEST(Messages, CatalogueTexts) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {ProductAcronym, "KXR2"},
      {ProductName, "Kestrax 2"},
      {ProductVersion, "1.0.3"},
      {InvalidCommandLine, "Invalid command line"},
      {UsageText, "Usage: \n  kxr2[.exe] <KXR2 project file> [options]"},
      {ProjectFileNotFound, "Project file not found: %s"},
      {SourceFileLine, "Source file: %s"},
      {FileNotToCompile, "File is set to not compile"},
      {NoChangesFound, "No changes found"},
      {ProcessedOk, "Processed OK"},
      {SourceFileNotFound, "Source file not found: %s"},
      {SqlFileNotFound, "SQL file not found: %s"},
      {ErrorTranslatingSql, "Error translating SQL\nClient exit code: %d\n%s"},
  };
  for (const auto& [actual, expected] : cases)
    EXPECT_STREQ(actual, expected);

  // The notice is the implementer's, but it is one line of its own.
  const std::string notice = NoticeLine;
  EXPECT_FALSE(notice.empty());
  EXPECT_EQ(notice.find_first_of("\r\n"), std::string::npos);

  // The two refusals keep a source from being overwritten: one placeholder
  // each, for the source, and one line.
  for (const std::string text : {SourceIsOwnTranslation, SourceNameTooShort}) {
    EXPECT_NE(text.find("%s"), std::string::npos) << text;
    EXPECT_EQ(text.find("%s"), text.rfind("%s")) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

TEST(Messages, UsageFailureLayoutIsFourLines) {
  const std::string message =
      Format("%0:s%1:s%1:s%2:s", {std::string(InvalidCommandLine), "\n"s, std::string(UsageText)});
  EXPECT_EQ(message, "Invalid command line\n"
                     "\n"
                     "Usage: \n"
                     "  kxr2[.exe] <KXR2 project file> [options]");
}

TEST(Messages, BannerBytes) {
  unit::CaptureFd out(1);
  PrintBanner();
  const std::string text = out.Stop();
  EXPECT_EQ(text, "KXR2 1.0.3 (Kestrax 2)" + unit::Eol + NoticeLine + unit::Eol + unit::Eol);
}

TEST(Messages, OwnFailureTypeCarriesItsMessage) {
  const EKXRException e("Project file not found: p.xml");
  EXPECT_STREQ(e.ClassName(), "EKXRException");
  EXPECT_EQ(e.Message(), "Project file not found: p.xml");
  EXPECT_STREQ(e.what(), "Project file not found: p.xml");
  // It derives directly from the common base.
  const Exception& base = e;
  EXPECT_STREQ(base.ClassName(), "EKXRException");
}

} // namespace

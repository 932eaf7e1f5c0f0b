// Text helpers: ASCII-only comparisons, trimming, placeholder replacement
// and the cleaning of system error texts.
#include "compile/SqlClient.h"
#include "util/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct CompareCase {
  std::string a;
  std::string b;
  bool expected;
};

TEST(Text, SameTextAsciiTable) {
  const std::vector<CompareCase> cases = {
      {"", "", true},
      {"/debug", "/DEBUG", true},
      {"/Script", "/sCRIPT", true},
      {"abcxyz", "ABCXYZ", true},
      {"/debug", "/debugx", false},
      {"/debugx", "/debug", false},
      {"/debug", "-debug", false},
      // Only A-Z and a-z fold: bytes 0x20 apart that are not letters differ.
      {"@", "`", false},
      {"[", "{", false},
      {"]", "}", false},
      {"^", "~", false},
      {"1", "\x11", false},
      // Bytes beyond ASCII never fold (0xE4 and 0xC4 are a-umlaut and
      // A-umlaut in Latin-1).
      {"\xE4", "\xC4", false},
      {"x\xE4", "X\xE4", true},
      {"\xFF", "\xFF", true},
      {"a\0b"s, "A\0B"s, true},
      {"a\0b"s, "A\0C"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameTextAscii(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(SameTextAscii(c.b, c.a), c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(Text, StartsWithTextAsciiTable) {
  const std::vector<CompareCase> cases = {
      {"/m4:-P", "/m4:", true}, {"/M4:-DX=1", "/m4:", true}, {"/m4:", "/M4:", true},
      {"/m4", "/m4:", false}, // shorter than the prefix
      {"", "/m4:", false},      {"anything", "", true},      {"/m5:-P", "/m4:", false},
      {"\xC4x", "\xE4", false}, {"\xE4x", "\xE4", true},     {"@bc", "`", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StartsWithTextAscii(c.a, c.b), c.expected) << '"' << c.a << "\" / \"" << c.b << '"';
}

TEST(Text, TrimControlAndBlanksTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", "abc"},
      {" -P -DX=1 ", "-P -DX=1"},
      {"-P  -Q", "-P  -Q"},                 // inside untouched
      {" \t\r\n\x01\x1F x \x7F", "x \x7F"}, // 127 is no control code here
      {std::string("\0\0a\0", 4), "a"},     // code 0 counts
      {"    ", ""},
      {"\xA0x\xA0", "\xA0x\xA0"}, // bytes above 127 are kept (no sign slip)
      {"\xFF", "\xFF"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TrimControlAndBlanks(in), out) << '"' << in << '"';
}

struct ReplaceCase {
  std::string text;
  std::string value;
  std::string expected;
};

// The placeholder replacement used for the SQL client's command line.
TEST(Text, ReplaceFileNamePlaceholderTable) {
  const std::vector<ReplaceCase> cases = {
      {"isql -i #FILE_NAME#", "/p/a.sql", "isql -i /p/a.sql"},
      {"isql -i #file_name#", "/p/a.sql", "isql -i /p/a.sql"},
      {"isql -i #File_Name#", "/p/a.sql", "isql -i /p/a.sql"},
      {"c \"#FILE_NAME#\" -o #file_name#.log", "/p/a.sql", "c \"/p/a.sql\" -o /p/a.sql.log"},
      {"#FILE_NAME##FILE_NAME#", "x", "xx"},
      {"isql -i fixed.sql", "/p/a.sql", "isql -i fixed.sql"}, // absent: unchanged
      {"", "/p/a.sql", ""},
      // Inserted text is not searched again.
      {"c #FILE_NAME# end", "/d/#file_name#/a.sql", "c /d/#file_name#/a.sql end"},
      {"#FILE_NAME#", "#FILE_NAME##FILE_NAME#", "#FILE_NAME##FILE_NAME#"},
      // Bare insertion: no quotes are added around a path with blanks.
      {"c #FILE_NAME#", "/my dir/a.sql", "c /my dir/a.sql"},
      {"c #FILE_NAME#", "", "c "},
      // Incomplete or non-ASCII-folded placeholders stay.
      {"c #FILE_NAME", "x", "c #FILE_NAME"},
      {"c FILE_NAME#", "x", "c FILE_NAME#"},
      {"c #FILE-NAME#", "x", "c #FILE-NAME#"},
      // Occurrences do not overlap; the scan goes on after each one.
      {"#FILE_NAME#FILE_NAME#", "x", "xFILE_NAME#"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceFileNamePlaceholder(c.text, c.value), c.expected)
        << "template: " << c.text << " path: " << c.value;
}

TEST(Text, ReplaceAllTextAsciiGeneral) {
  EXPECT_EQ(ReplaceAllTextAscii("aaa", "aa", "X"), "Xa");
  EXPECT_EQ(ReplaceAllTextAscii("aAaA", "aa", "-"), "--");
  EXPECT_EQ(ReplaceAllTextAscii("abc", "b", "bb"), "abbc");
  EXPECT_EQ(ReplaceAllTextAscii("xbx", "B", "b"), "xbx");
  EXPECT_EQ(ReplaceAllTextAscii("\xE4\xC4", "\xE4", "a"), "a\xC4"); // no fold beyond ASCII
  EXPECT_EQ(ReplaceAllTextAscii("", "a", "b"), "");
  EXPECT_EQ(ReplaceAllTextAscii("ab", "abc", "z"), "ab");
}

TEST(Text, CleanSystemTextTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"No such file or directory", "No such file or directory"},
      {"The system cannot find the file specified.\r\n",
       "The system cannot find the file specified"},
      {"Access is denied. \r\n", "Access is denied"},
      {"Ends in dots...", "Ends in dots"},
      {"Mixed . \t.\n", "Mixed"},
      {"Inner. Stops. stay", "Inner. Stops. stay"},
      {"  leading blanks stay", "  leading blanks stay"},
      {"...", ""},
      {"", ""},
      {"e.g.", "e.g"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(CleanSystemText(in), out) << '"' << in << '"';
}

TEST(Text, SplitAtTable) {
  using Pieces = std::vector<std::string>;
  const std::vector<std::pair<std::string, Pieces>> cases = {
      {"/usr/local/bin:/usr/bin", {"/usr/local/bin", "/usr/bin"}},
      {"a::b", {"a", "", "b"}},
      {":a:", {"", "a", ""}},
      {"single", {"single"}},
      {"", {""}},
      {":", {"", ""}},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(SplitAt(in, ':'), out) << '"' << in << '"';
}

} // namespace

TEST(Text, Hex16ReadsBackOnlyTheFormItWrites) {
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{0x0123456789abcdef}, ~std::uint64_t{0}}) {
    std::uint64_t read = 1;
    ASSERT_TRUE(ReadHex16(Hex16(value), read)) << value;
    EXPECT_EQ(read, value);
  }
  EXPECT_EQ(Hex16(0xfedcba9876543210), "fedcba9876543210");
  for (const char* digits : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0",
                             "0123456789abcdeg", "0123456789abcde ", "", "0x23456789abcdef"}) {
    std::uint64_t read = 7;
    EXPECT_FALSE(ReadHex16(digits, read)) << digits;
    EXPECT_EQ(read, 7u) << digits;
  }
}

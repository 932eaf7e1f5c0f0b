// Splitting of the tool's own unsplit command line into words.
#include "util/OwnCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(SplitOwnCommandLine, Table) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"", {}},
      {"   \t ", {}},
      {"kxr2.exe p.xml /trace", {"kxr2.exe", "p.xml", "/trace"}},
      // Every code from 1 to 32 separates; runs of them count once.
      {"a\x01"
       "b\x1F\x1F"
       "c\r\nd \t e",
       {"a", "b", "c", "d", "e"}},
      // Bytes above 127 belong to words.
      {"\xE4x \xFF", {"\xE4x", "\xFF"}},
      // Quotes group blanks and are dropped, also inside a word.
      {"\"C:\\Program Files\\kxr2.exe\" \"my dir\\p.xml\"",
       {"C:\\Program Files\\kxr2.exe", "my dir\\p.xml"}},
      {"\"/m4:-DX=a b\" /trace", {"/m4:-DX=a b", "/trace"}},
      {"/m4:\"-DX=a b\"", {"/m4:-DX=a b"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"x\"\"y", {"xy"}},
      // No escape character: a backslash before a quote is ordinary.
      {"\"C:\\dir\\\" next", {"C:\\dir\\", "next"}},
      // An unclosed quote runs to the end of the line.
      {"p.xml \"/m4:-D X", {"p.xml", "/m4:-D X"}},
      // An empty quoted word at a word's start is skipped like a separator.
      {"kxr2 \"\" p.xml", {"kxr2", "p.xml"}},
      {"\"\"", {}},
      {"\"\"\"\" a", {"a"}},
      {"\"\"p.xml", {"p.xml"}},
      // Three quotes: the pair is skipped, the third opens an empty word.
      {"a \"\"\"", {"a", ""}},
      {"\"\" \"x y\"", {"x y"}},
  };
  // The system's UTF-16 text (Windows) splits by the same rules: each byte
  // here stands for the character of that code.
  const auto widen = [](const std::string& text) {
    std::wstring wide;
    for (char c : text)
      wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
  };
  for (const auto& [text, words] : cases) {
    EXPECT_EQ(SplitOwnCommandLine(text), words) << "[" << text << "]";
    std::vector<std::wstring> wideWords;
    for (const std::string& word : words)
      wideWords.push_back(widen(word));
    EXPECT_EQ(SplitOwnCommandLine(widen(text)), wideWords) << "[" << text << "]";
  }
  // Characters past one byte belong to words.
  EXPECT_EQ(SplitOwnCommandLine(std::wstring(L"kxr2 \u03B1.xml \"/only:\u03B1 *\"")),
            (std::vector<std::wstring>{L"kxr2", L"\u03B1.xml", L"/only:\u03B1 *"}));
}

} // namespace

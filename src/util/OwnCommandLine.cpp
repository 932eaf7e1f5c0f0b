/*
 * Both overloads run one template, so 8-bit and UTF-16 text are split by the same rules, in a
 * single pass that alternates between skipping to a word's start and collecting the word.
 */
#include "util/OwnCommandLine.h"

#include <type_traits>

namespace {

template <class Char> bool IsSeparator(Char c) {
  const auto code = static_cast<std::make_unsigned_t<Char>>(c);
  // Code 0 does not separate: a NUL stays part of its word.
  return code >= 1 && code <= 32;
}

template <class Char>
std::vector<std::basic_string<Char>> SplitWords(std::basic_string_view<Char> text) {
  constexpr Char quote = '"';
  std::vector<std::basic_string<Char>> words;
  std::size_t pos = 0;
  const std::size_t end = text.size();
  for (;;) {
    // Separators, and empty quoted pairs at a word's start, lead to the next
    // word.
    for (;;) {
      while (pos < end && IsSeparator(text[pos]))
        ++pos;
      // Pairs are skipped only here, before a word: """a b" loses its first two quotes, and the
      // third opens the word a b.
      if (pos + 1 < end && text[pos] == quote && text[pos + 1] == quote)
        pos += 2;
      else
        break;
    }
    if (pos >= end)
      return words;
    std::basic_string<Char> word;
    // Quotes toggle inside the word without ending it: x"a b"y gives xa by.
    while (pos < end && !IsSeparator(text[pos])) {
      if (text[pos] == quote) {
        ++pos;
        while (pos < end && text[pos] != quote)
          word += text[pos++];
        if (pos < end)
          ++pos; // the closing quote
      } else {
        word += text[pos++];
      }
    }
    words.push_back(std::move(word));
  }
}

} // namespace

std::vector<std::string> SplitOwnCommandLine(std::string_view text) {
  return SplitWords(text);
}

std::vector<std::wstring> SplitOwnCommandLine(std::wstring_view text) {
  return SplitWords(text);
}

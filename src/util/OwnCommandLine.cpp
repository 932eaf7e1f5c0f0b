#include "util/OwnCommandLine.h"

namespace {

bool IsSeparator(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

} // namespace

std::vector<std::string> SplitOwnCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  const std::size_t end = text.size();
  for (;;) {
    // Separators, and empty quoted pairs at a word's start, lead to the next
    // word.
    for (;;) {
      while (pos < end && IsSeparator(text[pos]))
        ++pos;
      if (pos + 1 < end && text[pos] == '"' && text[pos + 1] == '"')
        pos += 2;
      else
        break;
    }
    if (pos >= end)
      return words;
    std::string word;
    while (pos < end && !IsSeparator(text[pos])) {
      if (text[pos] == '"') {
        ++pos;
        while (pos < end && text[pos] != '"')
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

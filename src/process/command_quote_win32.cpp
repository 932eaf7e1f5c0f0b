// Quoting of one command item for a Windows child, which splits its own
// command line by the C runtime's rules: 2n backslashes before a double
// quote stand for n backslashes and the quote ends the quoted stretch;
// 2n + 1 backslashes stand for n and a literal quote. Backslashes anywhere
// else are ordinary. The item holds no double quote, so only its trailing
// backslashes stand before one: the closing quote.
#include "process/CommandSplit.h"

std::string QuoteCommandItem(const std::string& item) {
  std::size_t trailing = 0;
  while (trailing < item.size() && item[item.size() - 1 - trailing] == '\\')
    ++trailing;
  return "\"" + item + std::string(trailing, '\\') + "\"";
}

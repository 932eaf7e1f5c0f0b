#include "process/CommandSplit.h"

std::vector<std::string> SplitChildCommand(const std::string& text) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
      ++pos;
    if (pos >= text.size())
      return items;
    std::string item;
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c == '"')
        quoted = !quoted;
      else if (!quoted && (c == ' ' || c == '\t'))
        break;
      else
        item += c;
    }
    items.push_back(std::move(item));
  }
}

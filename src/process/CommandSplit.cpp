#include "process/CommandSplit.h"

namespace {

// The item that starts at or after pos, with pos moved past it; false when
// only blanks are left.
bool NextItem(const std::string& text, std::size_t& pos, std::string& item) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
    ++pos;
  if (pos >= text.size())
    return false;
  item.clear();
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
  return true;
}

} // namespace

std::vector<std::string> SplitChildCommand(const std::string& text) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  for (std::string item; NextItem(text, pos, item);)
    items.push_back(item);
  return items;
}

std::optional<std::string> ChildCommandProgram(const std::string& text) {
  std::size_t pos = 0;
  std::string item;
  if (!NextItem(text, pos, item))
    return std::nullopt;
  return item;
}

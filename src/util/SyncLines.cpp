#include "util/SyncLines.h"

#include <cstdlib>
#include <vector>

namespace {

// A synchronization line: "#line N" and an optional "\"file\"".
bool ReadSyncLine(std::string_view text, int& number, std::optional<std::string>& file) {
  constexpr std::string_view prefix = "#line ";
  if (!text.starts_with(prefix))
    return false;
  std::size_t at = prefix.size();
  std::size_t digits = at;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits == at || digits - at > 9)
    return false;
  number = std::atoi(std::string(text.substr(at, digits - at)).c_str());
  at = digits;
  if (at == text.size()) {
    file.reset();
    return true;
  }
  // The file name, in double quotes, closes the line.
  if (text.size() < at + 3 || text[at] != ' ' || text[at + 1] != '"' || text.back() != '"')
    return false;
  file = std::string(text.substr(at + 2, text.size() - at - 3));
  return true;
}

} // namespace

std::optional<TLineOrigin> OriginOfLine(std::string_view syncText, int line,
                                        const std::string& source) {
  if (line < 1)
    return std::nullopt;
  std::string file = source;
  int next = 1; // the line of file the next line of text comes from
  int sourceLine = 1;
  bool inExpansion = false;
  int counted = 0;
  std::size_t at = 0;
  while (at < syncText.size()) {
    std::size_t end = syncText.find('\n', at);
    if (end == std::string_view::npos)
      end = syncText.size();
    std::string_view text = syncText.substr(at, end - at);
    if (text.ends_with('\r'))
      text.remove_suffix(1);
    at = end + 1;
    int number = 0;
    std::optional<std::string> named;
    if (ReadSyncLine(text, number, named)) {
      if (named) {
        // Leaving the source: the line it was at is where the included
        // file came in.
        if (file == source && *named != source)
          sourceLine = next;
        file = *named;
        inExpansion = false;
      } else {
        // The same file: the next line continues an expansion that began
        // on this line.
        inExpansion = true;
      }
      next = number;
      continue;
    }
    ++counted;
    if (counted == line)
      return TLineOrigin{file, next, file == source ? next : sourceLine, inExpansion};
    ++next;
    inExpansion = false;
  }
  return std::nullopt;
}

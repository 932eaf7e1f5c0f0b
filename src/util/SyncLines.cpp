#include "util/SyncLines.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "util/Text.h"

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

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos)
    return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Where the text after one line of an expansion goes on in file, line
// being that line's: the line of the first later line that is not a
// continuation of the expansion; 0 when the text ends first or goes on in
// another file.
int ResumeAfter(std::string_view rest, const std::string& file, int line) {
  int next = line + 1;
  bool continued = false;
  for (std::string_view text : TextLines(rest)) {
    int number = 0;
    std::optional<std::string> named;
    if (ReadSyncLine(text, number, named)) {
      if (named)
        return *named == file ? number : 0;
      continued = true;
      next = number;
      continue;
    }
    if (!continued)
      return next;
    continued = false;
    ++next;
  }
  return 0;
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
    if (counted == line) {
      TLineOrigin origin{file, next, file == source ? next : sourceLine, inExpansion};
      origin.ResumeLine = ResumeAfter(syncText.substr(std::min(at, syncText.size())), file, next);
      return origin;
    }
    ++next;
    inExpansion = false;
  }
  return std::nullopt;
}

std::optional<TLineOrigin> LiteralOrigin(std::string_view lineText, const TLineOrigin& origin,
                                         const TReadFile& source,
                                         const std::vector<TReadFile>& included) {
  const std::string_view text = Trimmed(lineText);
  // A few characters ("END;", ");") stand on many lines: nothing to tell.
  if (text.size() < 6)
    return std::nullopt;
  const std::vector<std::string_view> sourceLines = TextLines(source.Text);
  // The line of the source itself, when it holds the text, needs nothing
  // closer.
  if (origin.Line >= 1 && origin.Line <= static_cast<int>(sourceLines.size()) &&
      Trimmed(sourceLines[static_cast<std::size_t>(origin.Line - 1)]) == text && !origin.InExpansion)
    return std::nullopt;
  // The call's lines: an argument written there.
  // A line that is not inside an expansion is the call's only line unless
  // the text tells where the call ends.
  const int last = origin.ResumeLine > origin.Line ? origin.ResumeLine - 1
                   : origin.InExpansion            ? static_cast<int>(sourceLines.size())
                                                   : origin.Line;
  int found = 0;
  int count = 0;
  for (int n = std::max(1, origin.Line); n <= last && n <= static_cast<int>(sourceLines.size());
       ++n)
    if (sourceLines[static_cast<std::size_t>(n - 1)].find(text) != std::string_view::npos) {
      found = n;
      ++count;
    }
  if (count == 1)
    return TLineOrigin{source.Name, found, found, false, 0};
  if (count > 1)
    return std::nullopt;
  // The macro's body, in a file the source included.
  const TReadFile* in = nullptr;
  for (const TReadFile& file : included) {
    if (file.Name == source.Name)
      continue;
    const std::vector<std::string_view> lines = TextLines(file.Text);
    for (std::size_t n = 0; n < lines.size(); ++n)
      if (lines[n].find(text) != std::string_view::npos) {
        in = &file;
        found = static_cast<int>(n) + 1;
        ++count;
      }
  }
  if (count != 1)
    return std::nullopt;
  return TLineOrigin{in->Name, found, origin.SourceLine, true, 0};
}

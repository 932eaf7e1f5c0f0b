#include "compile/ClientErrorLine.h"

#include <algorithm>
#include <vector>

#include "util/Text.h"

namespace {

// The decimal number at text[at...], advancing at; none without digits.
std::optional<int> NumberAt(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9)
    ++at;
  if (at == start)
    return std::nullopt;
  int value = 0;
  for (std::size_t i = start; i < at; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

// The number after the first occurrence of marker in line.
std::optional<int> NumberAfter(std::string_view line, std::string_view marker) {
  const std::size_t found = line.find(marker);
  if (found == std::string_view::npos)
    return std::nullopt;
  std::size_t at = found + marker.size();
  return NumberAt(line, at);
}

bool IsBlank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v')
      return false;
  return true;
}

// A line isql does not send as part of the statement that follows: blank,
// or a comment to its end.
bool IsBlankOrComment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r\f\v");
  return first == std::string_view::npos || line.substr(first).starts_with("--");
}

// psql: "psql:FILE:N: ", FILE being the translated file.
std::optional<int> PsqlLine(std::string_view line, const std::string& path) {
  const std::string prefix = "psql:" + path + ":";
  if (!line.starts_with(prefix))
    return std::nullopt;
  std::size_t at = prefix.size();
  std::optional<int> n = NumberAt(line, at);
  if (!n || at >= line.size() || line[at] != ':')
    return std::nullopt;
  // Notices and warnings name lines too; only an error stops the file.
  const std::string_view level = line.substr(at + 1);
  for (std::string_view error : {" ERROR:", " FATAL:", " PANIC:", " error:"})
    if (level.starts_with(error))
      return n;
  return std::nullopt;
}

// psql's "LINE k: <text>": the text, without the "..." psql puts where it
// cut a long line.
std::optional<std::string_view> PsqlStatementText(std::string_view line) {
  if (!line.starts_with("LINE "))
    return std::nullopt;
  std::size_t at = 5;
  if (!NumberAt(line, at) || line.substr(at, 2) != ": ")
    return std::nullopt;
  std::string_view text = line.substr(at + 2);
  if (text.starts_with("..."))
    text.remove_prefix(3);
  if (text.ends_with("..."))
    text.remove_suffix(3);
  return text;
}

// The line of the translation at or before end holding text, the nearest.
std::optional<int> LineHolding(const std::vector<std::string_view>& lines, int end,
                               std::string_view text) {
  if (text.empty() || IsBlank(text))
    return std::nullopt;
  for (int n = std::min<int>(end, static_cast<int>(lines.size())); n >= 1; --n)
    if (lines[static_cast<std::size_t>(n - 1)].find(text) != std::string_view::npos)
      return n;
  return std::nullopt;
}

} // namespace

std::optional<int> ClientErrorLine(std::string_view clientErrors, const std::string& translatedPath,
                                   std::string_view translatedText) {
  const std::vector<std::string_view> errors = TextLines(clientErrors);
  const std::vector<std::string_view> translation = TextLines(translatedText);
  std::optional<int> withinStatement; // isql's "line k, column c"
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const std::string_view line = errors[i];
    if (std::optional<int> end = PsqlLine(line, translatedPath)) {
      // The statement's line that holds the error, when psql shows it.
      for (std::size_t j = i + 1; j < errors.size() && j < i + 4; ++j)
        if (std::optional<std::string_view> text = PsqlStatementText(errors[j])) {
          if (std::optional<int> holding = LineHolding(translation, *end, *text))
            return holding;
          break;
        }
      return end;
    }
    for (std::string_view marker : {"Parse error near line ", "Runtime error near line ",
                                    "Error: near line "})
      if (line.starts_with(marker))
        return NumberAfter(line, marker);
    if (std::optional<int> k = NumberAfter(line, "line ");
        k && line.find(", column ") != std::string_view::npos && line.starts_with("-"))
      withinStatement = k;
    for (std::string_view marker : {"At line ", "After line "}) {
      if (!line.starts_with(marker))
        continue;
      std::size_t at = marker.size();
      std::optional<int> start = NumberAt(line, at);
      if (!start || line.substr(at) != " in file " + translatedPath)
        continue;
      // "After line N": the statement follows line N (0: the file's start).
      // "At line N": isql counts the statement from the line after the one
      // before it, and N is that line's count plus the line within it.
      const bool after = marker == std::string_view("After line ");
      if (!withinStatement && !after)
        return start;
      const int within = withinStatement ? *withinStatement : 1;
      // The server counts the statement's lines from its first that is not
      // blank nor a comment.
      int first = std::max(1, after ? *start + 1 : *start - within + 1);
      while (first <= static_cast<int>(translation.size()) &&
             IsBlankOrComment(translation[static_cast<std::size_t>(first - 1)]))
        ++first;
      return first + within - 1;
    }
  }
  return std::nullopt;
}

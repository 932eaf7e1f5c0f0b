/*
 * Byte-wise text helpers that ignore the locale: letter case folds for a to z only, and codes up
 * to 32 count as blanks. SameTextAt carries both the comparisons and the replacing, and ReadHex16
 * reads back what Hex16 writes.
 */
#include "util/Text.h"

#include <array>

namespace {

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameTextAt(std::string_view text, std::size_t pos, std::string_view pattern) {
  // Needs pos <= text.size(): a larger pos would wrap the subtraction and let the loop read past
  // the end.
  if (text.size() - pos < pattern.size())
    return false;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (UpperAscii(text[pos + i]) != UpperAscii(pattern[i]))
      return false;
  return true;
}

bool IsControlOrBlank(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // blanks.
  return static_cast<unsigned char>(c) <= 32;
}

} // namespace

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameTextAt(a, 0, b);
}

bool StartsWithTextAscii(std::string_view text, std::string_view prefix) {
  return SameTextAt(text, 0, prefix);
}

std::string TrimControlAndBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsControlOrBlank(text[begin]))
    ++begin;
  while (end > begin && IsControlOrBlank(text[end - 1]))
    --end;
  return std::string(text.substr(begin, end - begin));
}

std::string ReplaceAllTextAscii(std::string_view text, std::string_view placeholder,
                                std::string_view value) {
  // An empty placeholder would match without moving pos, and the loop would never end.
  if (placeholder.empty())
    return std::string(text);
  std::string result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (SameTextAt(text, pos, placeholder)) {
      // The value goes to result and is not searched again, so it may hold the placeholder itself.
      result += value;
      pos += placeholder.size();
    } else {
      result += text[pos++];
    }
  }
  return result;
}

std::string CleanSystemText(std::string_view text) {
  std::size_t end = text.size();
  // Blanks and full stops may be mixed: "Denied. ." becomes "Denied".
  while (end > 0 && (IsControlOrBlank(text[end - 1]) || text[end - 1] == '.'))
    --end;
  return std::string(text.substr(0, end));
}

std::vector<std::string> SplitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  // Empty pieces are kept: "a,,b" at ',' gives "a", "" and "b", and an empty text gives one empty
  // piece.
  for (;;) {
    std::size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(begin));
      return pieces;
    }
    pieces.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

std::string Hex16(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (std::size_t i = 0; i < 16; ++i)
    text[15 - i] = digits[(value >> (4 * i)) & 0xf];
  return text;
}

namespace {

// Each byte's value as a lower-case hex digit, or 0x10 for any other byte:
// a table, since every run reads thousands of digests.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0x10);
  for (int c = '0'; c <= '9'; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}();

} // namespace

bool ReadHex16(std::string_view digits, std::uint64_t& value) {
  if (digits.size() != 16)
    return false;
  std::uint64_t v = 0;
  unsigned invalid = 0;
  for (char c : digits) {
    const unsigned digit = kHexValues[static_cast<unsigned char>(c)];
    // Valid digits stay below 0x10, so bit 4 ends up set if any byte was invalid; value is then
    // left untouched.
    invalid |= digit;
    v = v << 4 | (digit & 0xf);
  }
  if ((invalid & 0x10) != 0)
    return false;
  value = v;
  return true;
}

std::vector<std::string_view> TextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  // A final line break opens no further line: "a\n" gives one line, "\n\n" two empty ones.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

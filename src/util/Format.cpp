#include "util/Format.h"

#include <algorithm>
#include <cctype>

namespace {

std::string ArgText(const FormatArg& arg) {
  if (const auto* text = std::get_if<std::string>(&arg))
    return *text;
  return std::to_string(std::get<std::int64_t>(arg));
}

} // namespace

std::string Format(const std::string& pattern, const std::vector<FormatArg>& args) {
  std::string result;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      result += c;
      continue;
    }
    if (pattern[i + 1] == '%') {
      result += '%';
      ++i;
      continue;
    }
    // Optional position: digits followed by ':'.
    std::size_t j = i + 1;
    std::size_t index = next;
    std::size_t digitsEnd = j;
    while (digitsEnd < pattern.size() &&
           std::isdigit(static_cast<unsigned char>(pattern[digitsEnd])))
      ++digitsEnd;
    if (digitsEnd > j && digitsEnd < pattern.size() && pattern[digitsEnd] == ':') {
      // Read without overflow: a position past the last argument, however
      // many digits it has, stops at args.size() and names no argument.
      index = 0;
      for (std::size_t k = j; k < digitsEnd; ++k)
        index = std::min(index * 10 + static_cast<std::size_t>(pattern[k] - '0'), args.size());
      j = digitsEnd + 1;
    }
    if (j < pattern.size() && (pattern[j] == 's' || pattern[j] == 'd') && index < args.size()) {
      result += ArgText(args[index]);
      next = index + 1;
      i = j;
      continue;
    }
    result += c; // not a placeholder this formatter knows: copied as it stands
  }
  return result;
}

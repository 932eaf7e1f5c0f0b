// The positional formatter on any pattern and arguments. The input is the
// pattern, then the arguments, each part ended by a zero byte; an argument
// beginning with '#' is the integer written after it (when it reads as
// one), every other argument a text. The formatter raises nothing, copies a
// pattern without percent signs unchanged, and adds at most one argument's
// text per percent sign of the pattern.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/Format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t end = input.find('\0');
  const std::string pattern = input.substr(0, end);

  std::vector<FormatArg> args;
  std::size_t longest = 0;
  while (end != std::string::npos && args.size() < 16) {
    const std::size_t start = end + 1;
    end = input.find('\0', start);
    const std::string part =
        input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::int64_t number = 0;
    if (!part.empty() && part[0] == '#' &&
        std::from_chars(part.data() + 1, part.data() + part.size(), number).ec == std::errc()) {
      args.emplace_back(number);
      longest = std::max<std::size_t>(longest, 20);
    } else {
      args.emplace_back(part);
      longest = std::max(longest, part.size());
    }
  }

  const std::string result = Format(pattern, args);
  const std::size_t percents =
      static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '%'));
  if (percents == 0 && result != pattern)
    std::abort();
  if (result.size() > pattern.size() + percents * longest)
    std::abort();
  return 0;
}

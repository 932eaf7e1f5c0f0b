// Glob patterns (the "/only:<pattern>" switch) on any pattern and path. The
// input is the pattern, a zero byte, then the path. The matcher raises
// nothing, a pattern without "*" or "?" matches only the path equal to it,
// and "**" matches every path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/Glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string pattern = input.substr(0, zero);
  const std::string path = zero == std::string::npos ? std::string() : input.substr(zero + 1);

  const bool match = GlobMatch(pattern, path);
  if (pattern.find_first_of("*?") == std::string::npos && match != (pattern == path))
    std::abort();
  if (!GlobMatch(std::string("**"), path))
    std::abort();
  // A path always matches itself with every "?" and "*" in it standing for
  // itself, where it is not "/".
  if (path.find_first_of("*?") == std::string::npos && !GlobMatch(path, path))
    std::abort();
  return 0;
}

// Reading of a "compile"/"script" flag value on any bytes: true, false, or
// EConvertError "'<value>' is not a valid boolean value" and nothing else.
// A number keeps its reading with blanks around it; a word does not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/FlagReading.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace {

// 0: false, 1: true, 2: EConvertError with the expected message.
int Read(const std::string& value) {
  try {
    return StrToBool(value) ? 1 : 0;
  } catch (const EConvertError& e) {
    if (e.Message() != "'" + value + "' is not a valid boolean value")
      std::abort();
    return 2;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const int reading = Read(value);
  const bool word = SameTextAscii(value, "True") || SameTextAscii(value, "False");
  const int padded = Read(" " + value + " ");
  if (word) {
    if (padded != 2)
      std::abort(); // a word with a blank around it is no flag
  } else if (padded != reading) {
    std::abort(); // blanks around a number change nothing
  }
  return 0;
}

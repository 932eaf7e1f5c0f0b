// Expansion of %NAME% references on any bytes, with a few variables of the
// fuzzer's own defined (one empty, one whose value holds references, one in
// lower case). It raises nothing, leaves a text without percent signs
// unchanged (so is one with a single percent sign), and copies the text before
// the first reference as it stands. The references told as unset are in the
// text and stay in the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/EnvExpand.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KXRFZ", "value", 1);
  setenv("KXRFZ_EMPTY", "", 1);
  setenv("KXRFZ_REF", "%KXRFZ% %KXRFZ_REF% %", 1);
  setenv("kxrfz_lower", "lower case", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string result = ExpandEnvVars(text);

  // Every reference told as unset stands in the text as written, between
  // its two percent signs, and the expansion leaves it there.
  for (const TUnsetEnvReference& unset : UnsetEnvReferences(text)) {
    const std::string reference = "%" + unset.Name + "%";
    if (text.compare(unset.Position, reference.size(), reference) != 0 ||
        result.find(reference) == std::string::npos)
      std::abort();
  }

  // Without a pair of percent signs there is no reference.
  const std::size_t first = text.find('%');
  if (first == std::string::npos || text.find('%', first + 1) == std::string::npos) {
    if (result != text)
      std::abort();
    return 0;
  }
  // Everything before the first percent sign is copied as it stands.
  if (result.compare(0, first, text, 0, first) != 0)
    std::abort();
  return 0;
}

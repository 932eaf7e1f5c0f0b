// The POSIX environment: variables looked up for %NAME% expansion.
#include <cstdlib>

#include "util/EnvExpand.h"
#include "util/Text.h"

extern char** environ;

std::optional<std::string> LookupEnvVar(const std::string& name) {
  if (const char* value = std::getenv(name.c_str()))
    return std::string(value);
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq != std::string_view::npos && SameTextAscii(text.substr(0, eq), name))
      return std::string(text.substr(eq + 1));
  }
  return std::nullopt;
}

std::string ExpandEnvVars(const std::string& text) {
  return ExpandEnvVarsByLookup(text);
}

std::optional<TUnheldText> UnheldEnvExpansion(const std::string&) {
  // POSIX values are bytes, passed on as they are.
  return std::nullopt;
}

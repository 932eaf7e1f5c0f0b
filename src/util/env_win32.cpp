// Windows environment and process command line.
#include <windows.h>

#include <vector>

#include "util/EnvExpand.h"

std::optional<std::string> LookupEnvVar(const std::string& name) {
  // Windows itself matches variable names ignoring letter case.
  std::vector<char> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>(std::string());
    if (n < buffer.size())
      return std::string(buffer.data(), n);
    buffer.resize(n); // n counts the terminating zero when the buffer is short
  }
}

namespace {

// The longest text, terminating zero included, the system's expansion
// handles; it cuts longer ones short without saying so.
constexpr DWORD SystemExpansionLimit = 32767;

} // namespace

std::string ExpandEnvVars(const std::string& text) {
  if (text.size() >= SystemExpansionLimit)
    return ExpandEnvVarsByLookup(text);
  // The system's answer is the size it needs, terminating zero included; a
  // result that did not fit is expanded again into a buffer of that size.
  std::vector<char> buffer(16384);
  for (;;) {
    DWORD n =
        ExpandEnvironmentStringsA(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n > SystemExpansionLimit)
      return ExpandEnvVarsByLookup(text);
    if (n <= buffer.size())
      return std::string(buffer.data());
    buffer.resize(n);
  }
}

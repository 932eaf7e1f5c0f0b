// The Windows environment, read as the system holds it: in UTF-16.
#include <windows.h>

#include <vector>

#include "util/EnvExpand.h"
#include "util/text_encoding_win32.h"

namespace {

// The longest text, terminating zero included, the system's expansion
// handles; it cuts longer ones short without saying so.
constexpr DWORD SystemExpansionLimit = 32767;

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::optional<std::wstring> LookupWide(const std::wstring& name) {
  // Windows itself matches variable names ignoring letter case.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::wstring>(std::wstring());
    if (n < buffer.size())
      return std::wstring(buffer.data(), n);
    buffer.resize(n); // n counts the terminating zero when the buffer is short
  }
}

// The expansion as the system holds it. The ANSI call would convert each
// value by best fit, turning a character the code page lacks into a
// look-alike (a database "dαta" into "data").
std::wstring ExpandWide(const std::string& text) {
  const std::wstring wide = WidenText(text);
  if (wide.size() < SystemExpansionLimit) {
    // The system's answer is the size it needs, terminating zero included;
    // a result that did not fit is expanded again into a buffer of that
    // size.
    std::vector<wchar_t> buffer(16384);
    for (;;) {
      DWORD n =
          ExpandEnvironmentStringsW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0 || n > SystemExpansionLimit)
        break;
      if (n <= buffer.size())
        return std::wstring(buffer.data());
      buffer.resize(n);
    }
  }
  // Past the system's limit: by the rules of ExpandEnvVarsByLookup, in
  // UTF-8, which holds every value.
  const TEnvLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    if (std::optional<std::wstring> value = LookupWide(Utf8ToWide(name)))
      return WideToUtf8(*value);
    return std::nullopt;
  };
  return Utf8ToWide(ExpandEnvVarsByLookup(WideToUtf8(wide), lookup));
}

} // namespace

std::optional<std::string> LookupEnvVar(const std::string& name) {
  if (std::optional<std::wstring> value = LookupWide(WidenText(name)))
    return NarrowLossy(*value);
  return std::nullopt;
}

std::string ExpandEnvVars(const std::string& text) {
  return NarrowLossy(ExpandWide(text));
}

std::optional<TUnheldText> UnheldEnvExpansion(const std::string& text) {
  return UnheldOf(ExpandWide(text));
}

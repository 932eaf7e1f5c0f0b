// Windows texts of system error codes.
#include <windows.h>

#include "util/Errors.h"
#include "util/Text.h"

std::string SystemErrorText(int code) {
  char* text = nullptr;
  // ALLOCATE_BUFFER makes the system write the address of a buffer into text, hence the cast.
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr)
    return {};
  // Built before LocalFree, as the view points into the system's buffer.
  std::string result = CleanSystemText(std::string_view(text, n));
  LocalFree(text);
  return result;
}

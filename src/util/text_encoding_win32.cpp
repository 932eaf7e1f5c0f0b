// On Windows the tool's texts are in the ANSI code page, the system's own
// in UTF-16.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "util/TextEncoding.h"
#include "util/text_encoding_win32.h"

// Converts by way of UTF-16, as Windows has no direct call between two code pages. Each conversion
// runs twice, first without a buffer to learn the size, then to fill it. When a measuring call
// fails, the text comes back unconverted.
std::string SystemTextToUtf8(const std::string& text) {
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  const int wideSize = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (wideSize <= 0)
    return text;
  std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wideSize);
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return text;
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring WidenText(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered before the
  // call.
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (n <= 0)
    return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return wide;
}

bool NarrowExactly(const wchar_t* text, int size, std::string& out) {
  if (size == 0) {
    out.clear();
    return true;
  }
  // UTF-8 holds every character and only loses a broken surrogate pair; it
  // takes neither the best-fit flag nor the report of a replaced character.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL replaced = FALSE;
  int n = WideCharToMultiByte(CP_ACP, flags, text, size, nullptr, 0, nullptr,
                              utf8 ? nullptr : &replaced);
  // A character the code page lacks sets replaced; under UTF-8, a broken surrogate pair makes the
  // call fail and n is 0.
  if (n <= 0 || replaced)
    return false;
  std::string narrow(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, flags, text, size, narrow.data(), n, nullptr, nullptr) != n)
    return false;
  // out is assigned only after both calls succeeded, which keeps the caller's text intact on
  // failure.
  out = std::move(narrow);
  return true;
}

std::string ShowInCodePage(const std::wstring& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t units = 1;
    std::uint32_t code = text[i];
    // A surrogate pair is joined into one code: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. A lone surrogate stays one unit and is shown by its own value.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    std::string part;
    if (NarrowExactly(text.data() + i, static_cast<int>(units), part)) {
      shown += part;
    } else {
      // The largest code, 10FFFF, needs eleven bytes with its brackets and the terminating zero.
      char hex[16];
      std::snprintf(hex, sizeof hex, "[U+%04X]", static_cast<unsigned>(code));
      shown += hex;
    }
    i += units;
  }
  return shown;
}

std::optional<TUnheldText> UnheldOf(const std::wstring& text) {
  std::string narrow;
  if (NarrowExactly(text.data(), static_cast<int>(text.size()), narrow))
    return std::nullopt;
  return TUnheldText{static_cast<int>(GetACP()), ShowInCodePage(text)};
}

std::string NarrowLossy(const std::wstring& text) {
  if (text.empty())
    return {};
  // The UTF-8 code page rejects the best-fit flag, and the call would then fail and leave the
  // result empty.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int size = static_cast<int>(text.size());
  int n = WideCharToMultiByte(CP_ACP, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, flags, text.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

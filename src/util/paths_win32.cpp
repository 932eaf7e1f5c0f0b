// Windows path syntax and the current directory, on the ANSI code page.
// The current directory is read in UTF-16, as the system holds it.
#include <windows.h>

#include <vector>

#include "util/Paths.h"

#include "util/Glob.h"
#include "util/text_encoding_win32.h"

const char PathDelimiter = '\\';

bool IsPathDelimiter(char c) {
  return c == '\\' || c == ':';
}

namespace {

// The current directory as the system holds it: in UTF-16, which the ANSI
// call would convert by best fit.
std::wstring CurrentDirWide() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0)
      return {};
    if (n < buffer.size())
      return std::wstring(buffer.data(), n);
    buffer.resize(n); // n counts the terminating zero when the buffer is short
  }
}

} // namespace

std::string GetCurrentDir() {
  return NarrowLossy(CurrentDirWide());
}

std::optional<TUnheldText> UnheldCurrentDir() {
  return UnheldOf(CurrentDirWide());
}

bool SetCurrentDir(const std::string& dir) {
  return !dir.empty() && SetCurrentDirectoryA(dir.c_str()) != 0;
}

namespace {

// The full path by the wide call, which has no length limit: the ANSI call
// fails for a name of MAX_PATH characters or more. Empty when it fails too.
std::string FullPathWide(const std::string& name) {
  const std::wstring wide = WidenText(name);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0)
      return {};
    if (n < buffer.size())
      // Its characters come from the tool's own name and the current
      // directory, which a run refuses when the code page cannot hold it.
      return NarrowLossy(std::wstring(buffer.data(), n));
    buffer.resize(n);
  }
}

} // namespace

std::string ExpandFileName(const std::string& name) {
  // The current directory itself, as the POSIX side gives it.
  if (name.empty())
    return AddPathDelimiter(GetCurrentDir());
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n =
        GetFullPathNameA(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) {
      // A name too long for the ANSI call still has a full path; the
      // relative name would pass the checks that compare full paths, and
      // IsPathTooLong must see the real length.
      std::string full = FullPathWide(name);
      return full.empty() ? name : full;
    }
    if (n < buffer.size())
      return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}

std::string ExpandFileNameIn(const std::string& name, const std::string&) {
  // GetFullPathNameA takes the current directory from the process without
  // a system call.
  return ExpandFileName(name);
}

bool IsPathTooLong(const std::string& fullPath) {
  // The ANSI calls convert a name into a buffer of MAX_PATH UTF-16 units,
  // the terminating zero included.
  const std::wstring wide = WidenText(fullPath);
  if (wide.size() >= MAX_PATH)
    return true;
  // NTFS and FAT take names of at most 255 UTF-16 units.
  constexpr std::size_t nameLimit = 255;
  std::size_t name = 0;
  for (wchar_t c : wide) {
    name = c == L'\\' || c == L'/' ? 0 : name + 1;
    if (name > nameLimit)
      return true;
  }
  return false;
}

bool SameFileName(const std::string& a, const std::string& b) {
  // File names ignore letter case by the file system's simple upper-casing,
  // which an ordinal comparison ignoring case follows (no linguistic rules).
  std::wstring wa = WidenText(a);
  std::wstring wb = WidenText(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool FileNameStartsWith(const std::string& name, const std::string& prefix) {
  // Compared in UTF-16 as SameFileName compares, so that a prefix never ends
  // inside a character of a multi-byte code page.
  std::wstring wname = WidenText(name);
  std::wstring wprefix = WidenText(prefix);
  if (wname.size() < wprefix.size())
    return false;
  return CompareStringOrdinal(wname.data(), static_cast<int>(wprefix.size()), wprefix.data(),
                              static_cast<int>(wprefix.size()), TRUE) == CSTR_EQUAL;
}

bool FileNameMatches(const std::string& pattern, const std::string& relativePath) {
  // Both sides brought to upper case character by character, as the file
  // system's ordinal comparison ignoring case does, in UTF-16 so that "?"
  // stands for a character of a multi-byte code page, not for one byte.
  std::wstring wpattern = WidenText(pattern);
  std::wstring wpath = WidenText(relativePath);
  if (!wpattern.empty())
    CharUpperBuffW(wpattern.data(), static_cast<DWORD>(wpattern.size()));
  if (!wpath.empty())
    CharUpperBuffW(wpath.data(), static_cast<DWORD>(wpath.size()));
  return GlobMatch(std::wstring_view(wpattern), std::wstring_view(wpath));
}

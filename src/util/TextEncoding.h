// The tool's own texts (file names, messages) in UTF-8, for formats that
// require it, and texts of the system's that the tool's texts cannot hold.
#pragma once

#include <string>

// The text in UTF-8. On Windows the tool's texts are in the ANSI code page
// and are converted; on POSIX file names are bytes, usually UTF-8 already,
// and are returned unchanged (a consumer that needs valid UTF-8 replaces
// what is not).
std::string SystemTextToUtf8(const std::string& text);

// A text of the system's (a word of the command line, the current
// directory, an expanded environment value) that the tool's 8-bit texts
// cannot hold exactly: on Windows, one with a character outside the ANSI
// code page. Taken as the code page makes it, it would name another file
// or another database, so the run is refused naming it. POSIX texts are
// bytes and always held.
struct TUnheldText {
  // The code page that cannot hold it.
  int CodePage = 0;
  // The text as far as the code page holds it, every character it lacks
  // shown as [U+XXXX].
  std::string Shown;
};

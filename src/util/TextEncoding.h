// The tool's own texts (file names, messages) in UTF-8, for formats that
// require it.
#pragma once

#include <string>

// The text in UTF-8. On Windows the tool's texts are in the ANSI code page
// and are converted; on POSIX file names are bytes, usually UTF-8 already,
// and are returned unchanged (a consumer that needs valid UTF-8 replaces
// what is not).
std::string SystemTextToUtf8(const std::string& text);

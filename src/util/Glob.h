// Glob patterns over relative paths with "/" as separator. Pure functions:
// the caller chooses how letter case counts (see FileNameMatches in Paths).
#pragma once

#include <string_view>

// True when the whole of path matches pattern:
//   *    any run of characters without "/" (also none);
//   ?    one character other than "/";
//   **   as a whole segment ("**/" at the start or after "/"): any number of
//        directories, none included; at the end after "/" (or alone):
//        everything below; anywhere else it counts as "*";
//   any other character stands for itself; "[" and "\" have no meaning.
// Characters are compared as they are (code units): exact on one platform,
// after both sides were brought to one letter case on another. The time
// taken grows with the product of the two lengths, never exponentially.
bool GlobMatch(std::string_view pattern, std::string_view path);
bool GlobMatch(std::wstring_view pattern, std::wstring_view path);

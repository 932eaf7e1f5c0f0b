// Small text helpers that know nothing of the tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when a and b are equal, ignoring the case of the ASCII letters A-Z
// only; every other byte must match exactly, and so must the lengths.
bool SameTextAscii(std::string_view a, std::string_view b);

// True when text begins with prefix, compared as SameTextAscii does.
bool StartsWithTextAscii(std::string_view text, std::string_view prefix);

// Removes every character with a code from 0 to 32 at both ends.
std::string TrimControlAndBlanks(std::string_view text);

// Replaces every occurrence of placeholder (ASCII letter case ignored) by
// value, scanning left to right; inserted text is never searched again.
std::string ReplaceAllTextAscii(std::string_view text, std::string_view placeholder,
                                std::string_view value);

// An operating-system error description fit for a one-line message:
// trailing blanks, control characters and full stops removed.
std::string CleanSystemText(std::string_view text);

// The pieces of text between separators, in order, empty ones included:
// n separators give n + 1 pieces ("a::b" gives "a", "", "b").
std::vector<std::string> SplitAt(std::string_view text, char separator);

// A number as 16 lower-case hex digits, the highest first: how the tool's own
// files write digests and offsets. ReadHex16 reads exactly that form (16
// digits, none upper-case) and nothing else.
std::string Hex16(std::uint64_t value);
bool ReadHex16(std::string_view digits, std::uint64_t& value);

// The lines of a text, each without its LF or CR LF; a last line without a
// line end counts, an empty text has none. The views point into text.
std::vector<std::string_view> TextLines(std::string_view text);

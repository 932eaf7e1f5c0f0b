// Positional text formatting: "%s" takes the next text argument unchanged,
// "%d" the next integer in decimal, "%N:s" / "%N:d" the argument at position
// N (counted from 0; the following plain placeholder continues after it), and
// "%%" writes one percent sign. Texts are copied byte for byte. A placeholder
// without its argument (none left, or a position past the last one, however
// many digits it has) and any other "%" are copied as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

using FormatArg = std::variant<std::string, std::int64_t>;

std::string Format(const std::string& pattern, const std::vector<FormatArg>& args);

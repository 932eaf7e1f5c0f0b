// Reading of a Boolean attribute value: a number (true when not zero), or
// "True"/"False" in any letter case. Anything else raises EConvertError
// "'<value>' is not a valid boolean value".
#pragma once

#include <string>

// A number's fraction follows the decimal separator of the user's locale
// (LocaleDecimalSeparator).
bool StrToBool(const std::string& value);

// The same with a given decimal separator.
bool StrToBool(const std::string& value, char decimalSeparator);

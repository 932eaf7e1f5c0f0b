// Reading of a Boolean attribute value: a number (true when not zero), or
// "True"/"False" in any letter case. Anything else raises EConvertError
// "'<value>' is not a valid boolean value".
#pragma once

#include <string>

bool StrToBool(const std::string& value);

// SHA-256 (FIPS 180-4) of a byte string, in plain portable C++: a digest
// that stands for a text which must not itself be stored.
#pragma once

#include <string>

// The digest of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);

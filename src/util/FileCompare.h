// Comparing two files by content. The answer is a bool; a file that exists
// but cannot be opened or read raises as TFileStream does (EFOpenError,
// EReadError) rather than count as different.
#pragma once

#include <string>

// True only when both files exist and hold the same bytes. Compares sizes
// first, then contents block by block, so memory use does not grow with the
// file size. Never changes either file.
bool FilesEqual(const std::string& first, const std::string& second);

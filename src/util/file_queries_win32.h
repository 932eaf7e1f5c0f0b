// Windows only: what the Windows file units share of file_queries_win32.cpp.
#pragma once

#include <windows.h>

#include <string>

// Opens any existing file or directory for its identity only: no access
// right, every share mode granted, so that it reads and changes nothing and
// never conflicts with another holder. INVALID_HANDLE_VALUE when it fails.
HANDLE OpenForIdentity(const std::string& name);

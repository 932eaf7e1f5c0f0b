// Where the running executable lies. Never raises: a location the system
// cannot tell is an empty path. Platform calls live in
// program_location_<platform>.cpp.
#pragma once

#include <string>

// Records the name the process was started under (argv[0]) together with
// the current directory of that moment, for ExecutablePath to fall back on
// (POSIX, where /proc may be missing; Windows always knows the path).
// Call once at start-up, before the current directory changes.
void RecordProgramName(const std::string& argv0);

// Full path of the running executable, links resolved. When the system
// cannot tell it (POSIX without /proc), the program is located from the
// recorded name, against the start-up directory and along PATH; empty when
// that fails too.
std::string ExecutablePath();

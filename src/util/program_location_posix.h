// The program search that only the POSIX side has, for
// program_location_posix.cpp and its tests.
#pragma once

#include <string>

// The full path of a program started under the name argv0: a name that holds
// a delimiter is taken against baseDir; a bare name is searched in the
// directories of searchPath (separated by ":" on POSIX; an empty or relative
// one is taken against baseDir) for an executable file. Links are resolved
// where the file exists. Empty when argv0 is empty or nothing is found.
std::string LocateProgram(const std::string& argv0, const std::string& baseDir,
                          const std::string& searchPath);

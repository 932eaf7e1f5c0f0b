// A new directory under a name no one else has. Failure raises
// EFCreateError, naming the directory. Platform calls live in
// unique_directory_<platform>.cpp.
#pragma once

#include <string>

// Creates a new directory whose full path is prefix followed by six letters
// or digits chosen so that no existing name is taken: on POSIX readable only
// by its owner; on Windows hidden, with the permissions its parent passes
// on (a file moved out of it keeps them, and must end up with what a file
// made in the parent gets). Returns its path.
std::string CreateUniqueDirectory(const std::string& prefix);

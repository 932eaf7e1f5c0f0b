// Housekeeping on files and directories: deleting, copying, keeping a file
// under a second name, removing a tree. Each reports success as a bool and
// never raises; the caller decides whether a failure matters. Platform calls
// live in file_housekeeping_<platform>.cpp.
#pragma once

#include <string>

bool DeleteFileIfExists(const std::string& name);
bool CopyFileReplacing(const std::string& source, const std::string& dest);
// Makes dest hold what source holds now, replacing a file at dest, for a
// source that is about to be deleted and made anew, never written in place.
// A regular file with no other name gets dest as its second name, so
// nothing is copied and no file is created; anything else is copied.
bool KeepFileAs(const std::string& source, const std::string& dest);

// Removes a directory with everything below it.
bool RemoveDirectoryTree(const std::string& dir);

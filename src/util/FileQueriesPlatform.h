// The platform's part of FileIdentityOf, for FileQueries.cpp only: what is
// shared (a missing file named by its resolved directory, that directory
// remembered) is written once there; these hooks ask the system
// (file_queries_<platform>.cpp).
#pragma once

#include <string>

#include "util/FileQueries.h"

// Fills the volume and index of an existing file; false when the file
// cannot be opened or asked.
bool ExistingFileIdentity(const std::string& fullPath, TFileIdentity& identity);
// A directory's path with its links resolved, as the system reports it,
// with a trailing delimiter; empty when it cannot.
std::string ResolvedDir(const std::string& dir);

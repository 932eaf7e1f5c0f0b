// The file a child's program name starts. The process runner starts the
// file this search names, and whoever describes that file beforehand (the
// translation records) asks the same search, so that the file described is
// the file that runs. Never raises. The platform's rules live in
// program_search_<platform>.cpp.
#pragma once

#include <string>

// The file the platform's start call runs for program when relative names
// are taken against baseDir (empty: the current directory, and a relative
// result is left relative) and a bare name is searched along searchPath.
// POSIX, as execvp: a name holding "/" is taken as it stands, found or not;
// a bare name is looked for in searchPath's ":"-separated entries in order,
// an empty entry meaning the current directory, and the first regular file
// the process may execute is the one; what is not (a directory, a file
// without the execute right) is passed over.
// Windows, as CreateProcess: ".exe" is added to a name without an extension;
// a name with a directory part is taken against the current directory and
// counts when it is a regular file; a bare name is looked for in the running
// executable's directory, baseDir, the system directories, then
// searchPath's ";"-separated entries, and the first that holds anything of
// that name decides.
// Empty when program is empty or nothing is found.
std::string SearchProgram(const std::string& program, const std::string& baseDir,
                          const std::string& searchPath);

// The full path of the file SearchProgram finds, links resolved where it
// exists (POSIX; Windows names it as found). Empty when nothing is found or
// the file found is relative and baseDir is empty.
std::string ProgramFile(const std::string& program, const std::string& baseDir,
                        const std::string& searchPath);

// ProgramFile along the environment's PATH, for a child's program part when
// the current directory is baseDir. Empty when it cannot be told; on POSIX
// also for a bare name without PATH in the environment, since the start
// call's own default search differs by C library.
std::string LocateChildProgram(const std::string& program, const std::string& baseDir);

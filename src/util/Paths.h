// Path text and the current directory. Names may be relative; they are taken
// against the current directory. Nothing here raises: the text functions
// cannot fail, and SetCurrentDir answers with a bool. Platform calls live in
// paths_<platform>.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/TextEncoding.h"

// The platform's path delimiter: "/" on POSIX, "\" on Windows.
extern const char PathDelimiter;

// True for a character that ends a directory part: "/" on POSIX, "\" and
// ":" on Windows.
bool IsPathDelimiter(char c);

// Returns path with exactly one trailing delimiter added when it lacks one.
std::string AddPathDelimiter(const std::string& path);

// Directory part of a path: everything up to and including the last
// delimiter; empty when it holds none.
std::string ExtractFilePath(const std::string& path);
// Its length, without a copy.
std::size_t ExtractFilePathLength(std::string_view path);

// File-name part of a path: everything after the last delimiter.
std::string ExtractFileName(const std::string& path);

// Full path of a name: resolved against the current directory, "." and ".."
// segments resolved lexically (no link is followed), repeated delimiters
// folded. The file need not exist.
std::string ExpandFileName(const std::string& name);
// ExpandFileName for a caller that knows the current directory: currentDir
// must be it, as a full path. The same result, without asking the system
// for the current directory on every name (POSIX; on Windows the full path
// is worked out without a system call anyway).
std::string ExpandFileNameIn(const std::string& name, const std::string& currentDir);

// True when a full path is longer than the system's file calls accept:
// PATH_MAX bytes on POSIX; on Windows MAX_PATH - 1 characters, the limit of
// the ANSI calls this program makes (a longer name fails in some of them
// and not in others, so it cannot be used safely at all). Also true when
// one of its names is longer than the file system takes: on POSIX the
// limit its directory's file system tells (NAME_MAX bytes, 255 on Linux,
// where it tells none), on Windows 255 characters. Such a name fails only
// when the file is made, long after a full path that fits would have been
// accepted.
bool IsPathTooLong(const std::string& fullPath);

// The current directory's full path. On Windows a character the ANSI code
// page lacks becomes the code page's default character (never a
// look-alike): UnheldCurrentDir tells when that happened.
std::string GetCurrentDir();
// Nothing when the tool's 8-bit texts hold the current directory's full
// path exactly (always on POSIX); otherwise that path as the system holds
// it, shown. Every relative name would be taken against another directory,
// so a run is refused before it uses one.
std::optional<TUnheldText> UnheldCurrentDir();
// Changes the current directory; returns false when that fails.
bool SetCurrentDir(const std::string& dir);

// True when two full paths name the same file by their text: equal bytes on
// POSIX, equal ignoring letter case on Windows, whose file names ignore it.
bool SameFileName(const std::string& a, const std::string& b);
// True when name begins with prefix, compared as SameFileName compares.
bool FileNameStartsWith(const std::string& name, const std::string& prefix);

// True when a relative path with "/" as separator matches a glob pattern
// (GlobMatch), letter case counted as the platform's file names count it:
// exactly on POSIX, ignored on Windows.
bool FileNameMatches(const std::string& pattern, const std::string& relativePath);

// The requests a user makes of the tool itself rather than of a project:
// "--help" (also "-h" and "/?") and "--version". Both are answered on
// standard output before any run starts: no banner, no project file, no
// Error.log.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class TInfoRequest { None, Help, Version };

// What the command line asks for (Args[0] is the program's name). A request
// is only the single argument, in any letter case, and only when fileExists
// says no file of that name exists: such a file is a project file, built as
// always, so that no project that worked before turns into a help text.
TInfoRequest InfoRequestOf(const std::vector<std::string>& args,
                           const std::function<bool(const std::string&)>& fileExists);

// Writes the answer to a request other than None: the help text with the
// manual's place, or the banner's first line.
void AnswerInfoRequest(TInfoRequest request);

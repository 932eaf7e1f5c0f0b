// The tool's own command line: its words and its text as shown in traces.
// A child's command text is split elsewhere, by other rules
// (SplitChildCommand in process/CommandSplit.h).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/TextEncoding.h"

struct TOwnCommandLine {
  // The whole command line as one text (program name first).
  std::string Text;
  // The words; Args[0] is the program's own name.
  std::vector<std::string> Args;
  // The words the tool's 8-bit texts cannot hold exactly, by their place in
  // Args, where each stands as the code page makes it (what it lacks
  // replaced by the code page's default character, never by a look-alike).
  // Always empty on POSIX.
  std::map<std::size_t, TUnheldText> Unheld;
};

// The process's command line.
//
// POSIX hands the words over already split: they are taken as delivered, and
// the text joins them with single blanks, quoting a word that is empty or
// holds a blank or tab.
//
// Windows keeps one unsplit text, in UTF-16: argc and argv are not used
// (the C runtime's own splitting differs, and its argv is in the ANSI code
// page, where a character the code page lacks becomes a look-alike: "α.xml"
// would read "a.xml"). The text GetCommandLineW returns is split into words
// as SplitOwnCommandLine splits, and each word is converted to the code
// page exactly or recorded in Unheld; Text is the whole text converted.
TOwnCommandLine OwnCommandLine(int argc, const char* const* argv);

// Splits the tool's own unsplit command line into words. These rules are
// for the tool's switches, where an empty word means nothing; a child's
// command text is split as project files write it (SplitChildCommand).
// Words are separated by runs of characters with codes 1 to 32. A double
// quote opens a quoted stretch that runs to the next double quote or to the
// end of the text, in which blanks belong to the word; the quotes
// themselves are dropped, so quoted and unquoted stretches join into one
// word, and there is no escape character. At a word's start a pair of
// adjacent double quotes is skipped like a separator: an empty quoted word
// is no word.
std::vector<std::string> SplitOwnCommandLine(std::string_view text);
// The same for the system's UTF-16 text.
std::vector<std::wstring> SplitOwnCommandLine(std::wstring_view text);

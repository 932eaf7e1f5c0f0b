// The tool's own command line: its words and its text as shown in traces.
// A child's command text is split elsewhere, by other rules
// (SplitChildCommand in process/CommandSplit.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TOwnCommandLine {
  // The whole command line as one text (program name first).
  std::string Text;
  // The words; Args[0] is the program's own name.
  std::vector<std::string> Args;
};

// The process's command line.
//
// POSIX hands the words over already split: they are taken as delivered, and
// the text joins them with single blanks, quoting a word that is empty or
// holds a blank or tab.
//
// Windows keeps one unsplit text: argc and argv are not used; Text is the
// text GetCommandLineA returns, unchanged, and Args its words as
// SplitOwnCommandLine gives them (the C runtime's own splitting differs).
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

// The process's command line: its words and its text as shown in traces.
#pragma once

#include <string>
#include <vector>

struct TCommandLine {
  // The whole command line as one text (program name first).
  std::string Text;
  // The words; Args[0] is the program's own name.
  std::vector<std::string> Args;
};

// POSIX hands the words over already split: they are taken as delivered, and
// the text joins them with single blanks, quoting a word that is empty or
// holds a blank or tab.
TCommandLine ProcessCommandLine(int argc, const char* const* argv);

// The process's command line on POSIX: the system hands the words over
// already split, and keeps no unsplit text.
#include "util/OwnCommandLine.h"

TOwnCommandLine OwnCommandLine(int argc, const char* const* argv) {
  TOwnCommandLine result;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (i > 0)
      result.Text += ' ';
    result.Text += quote ? "\"" + arg + "\"" : arg;
    result.Args.push_back(std::move(arg));
  }
  return result;
}

// The process's command line on Windows: one unsplit text, as the system
// keeps it. The C runtime splits it by rules of its own (a backslash before
// a double quote escapes it); the tool takes the text and splits it itself.
#include <windows.h>

#include "util/OwnCommandLine.h"

TOwnCommandLine OwnCommandLine(int, const char* const*) {
  TOwnCommandLine result;
  result.Text = GetCommandLineA();
  result.Args = SplitOwnCommandLine(result.Text);
  return result;
}

// kxr2: translates SQL sources through m4 and compiles the changed ones with
// the project's SQL client.
#include "app/FailureText.h"
#include "app/Program.h"
#include "util/Console.h"

int main(int argc, char** argv) {
  // Last-chance handling: whatever escapes the run's own reporting (a banner
  // that cannot be written, an error log that cannot be saved) is told on
  // standard error and ends the process with exit code 1.
  try {
    PrepareConsole();
    return RunProgram(argc, argv);
  } catch (...) {
    WriteErrLineNoThrow(AbortedRunText());
  }
  return 1;
}

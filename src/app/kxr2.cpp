// kxr2: translates SQL sources through m4 and compiles the changed ones with
// the project's SQL client.
#include <exception>
#include <string>

#include "app/Program.h"
#include "util/Console.h"
#include "util/Errors.h"

int main(int argc, char** argv) {
  // Last-chance handling: whatever escapes the run's own reporting (a banner
  // that cannot be written, an error log that cannot be saved) is told on
  // standard error and ends the process with exit code 1.
  try {
    PrepareConsole();
    return RunProgram(argc, argv);
  } catch (const Exception& e) {
    WriteErrLineNoThrow(std::string("kxr2: run aborted: ") + e.ClassName() + ": " + e.Message());
  } catch (const std::exception& e) {
    WriteErrLineNoThrow(std::string("kxr2: run aborted: ") + e.what());
  } catch (...) {
    WriteErrLineNoThrow("kxr2: run aborted by an unknown failure");
  }
  return 1;
}

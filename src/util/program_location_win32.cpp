// Windows location of the running executable: the system always knows it.
#include <windows.h>

#include <vector>

#include "util/ProgramLocation.h"

void RecordProgramName(const std::string&) {
  // GetModuleFileNameA always tells the executable's path: nothing to keep.
}

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return {};
    // A name that filled the whole buffer may have been cut short.
    if (n < buffer.size())
      return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

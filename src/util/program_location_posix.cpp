// POSIX location of the running executable: /proc/self/exe, else the name
// it was started under, looked up as the shell looked it up.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "util/Paths.h"
#include "util/ProgramLocation.h"
#include "util/ProgramSearch.h"

namespace {

// What RecordProgramName saw at start-up.
struct TRecordedProgram {
  std::string Argv0;
  std::string StartDir;
};

TRecordedProgram& RecordedProgram() {
  static TRecordedProgram program;
  return program;
}

// The search path a program started without PATH in its environment had.
std::string DefaultSearchPath() {
  std::size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0)
    return "/bin:/usr/bin";
  std::string path(size, '\0');
  confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

} // namespace

void RecordProgramName(const std::string& argv0) {
  RecordedProgram() = {argv0, GetCurrentDir()};
}

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      break;
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
  // No /proc (a chroot or a container without it): the executable is found
  // the way the shell found it when the tool was started.
  const TRecordedProgram& program = RecordedProgram();
  const char* path = std::getenv("PATH");
  return ProgramFile(program.Argv0, program.StartDir, path ? path : DefaultSearchPath());
}

// POSIX location of the running executable: /proc/self/exe, else the name
// it was started under, looked up as the shell looked it up.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "util/Paths.h"
#include "util/ProgramLocation.h"
#include "util/Text.h"
#include "util/program_location_posix.h"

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

// name against an absolute base directory; empty when name is relative and
// the base is unknown.
std::string FullPathAgainst(const std::string& baseDir, const std::string& name) {
  if (!name.empty() && name[0] == '/')
    return ExpandFileName(name);
  if (baseDir.empty())
    return {};
  return ExpandFileName(AddPathDelimiter(baseDir) + name);
}

// The path with its links resolved when it exists, else unchanged.
std::string LinksResolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr)
    return path;
  std::string result(real);
  std::free(real);
  return result;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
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

std::string LocateProgram(const std::string& argv0, const std::string& baseDir,
                          const std::string& searchPath) {
  if (argv0.empty())
    return {};
  if (argv0.find('/') != std::string::npos) {
    std::string full = FullPathAgainst(baseDir, argv0);
    return full.empty() ? full : LinksResolved(full);
  }
  for (const std::string& dir : SplitAt(searchPath, ':')) {
    // An empty entry stands for the current directory, as for execvp.
    std::string candidate = FullPathAgainst(baseDir, dir.empty() ? argv0 : dir + "/" + argv0);
    if (!candidate.empty() && IsExecutableFile(candidate))
      return LinksResolved(candidate);
  }
  return {};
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
  return LocateProgram(program.Argv0, program.StartDir, path ? path : DefaultSearchPath());
}

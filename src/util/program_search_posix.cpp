// The POSIX program search: execvp's rules, checked with stat and access so
// that the runner can start the file found with posix_spawn.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "util/Paths.h"
#include "util/ProgramSearch.h"
#include "util/Text.h"

namespace {

// name against baseDir, as the system takes a relative name against the
// current directory: joined, not normalised, so that a link followed by
// ".." leads where the system goes.
std::string Against(const std::string& baseDir, const std::string& name) {
  if (baseDir.empty() || (!name.empty() && name[0] == '/'))
    return name;
  return AddPathDelimiter(baseDir) + name;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string SearchProgram(const std::string& program, const std::string& baseDir,
                          const std::string& searchPath) {
  if (program.empty())
    return {};
  if (program.find('/') != std::string::npos)
    return Against(baseDir, program);
  for (const std::string& dir : SplitAt(searchPath, ':')) {
    const std::string candidate =
        Against(baseDir, dir.empty() ? program : AddPathDelimiter(dir) + program);
    if (IsExecutableFile(candidate))
      return candidate;
  }
  return {};
}

std::string ProgramFile(const std::string& program, const std::string& baseDir,
                        const std::string& searchPath) {
  const std::string found = SearchProgram(program, baseDir, searchPath);
  if (found.empty() || found[0] != '/')
    return {};
  // The system's resolution names the file itself; a name that does not
  // exist is only tidied.
  char* real = realpath(found.c_str(), nullptr);
  if (real == nullptr)
    return ExpandFileName(found);
  std::string result(real);
  std::free(real);
  return result;
}

std::string LocateChildProgram(const std::string& program, const std::string& baseDir) {
  const char* path = std::getenv("PATH");
  if (program.find('/') == std::string::npos && path == nullptr)
    return {};
  return ProgramFile(program, baseDir, path == nullptr ? "" : path);
}

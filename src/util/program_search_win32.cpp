// The Windows program search: the order in which CreateProcess looks for a
// program named in a command line without an application name.
#include <windows.h>

#include <vector>

#include "util/FileFacts.h"
#include "util/Paths.h"
#include "util/ProgramLocation.h"
#include "util/ProgramSearch.h"
#include "util/Text.h"

namespace {

bool IsDiskFile(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool HasExtension(const std::string& name) {
  const std::string file = ExtractFileName(name);
  return file.find('.') != std::string::npos;
}

std::string SystemDirectory(UINT (*get)(LPSTR, UINT)) {
  char buffer[MAX_PATH];
  UINT n = get(buffer, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::string() : std::string(buffer, n);
}

} // namespace

std::string SearchProgram(const std::string& program, const std::string& baseDir,
                          const std::string& searchPath) {
  if (program.empty())
    return {};
  // CreateProcess adds ".exe" to a name without an extension.
  const std::string name = HasExtension(program) ? program : program + ".exe";
  const bool hasDirectory = program.find_first_of("\\/:") != std::string::npos;
  if (hasDirectory) {
    const std::string full = ExpandFileName(name);
    return FileFactsOf(full).Kind == TFileKind::Regular ? full : std::string();
  }
  // CreateProcess's search order for a bare name: the directory of the
  // running executable, the current directory, the system directories, then
  // PATH.
  std::vector<std::string> dirs = {ExtractFilePath(ExecutablePath()), baseDir,
                                   SystemDirectory(GetSystemDirectoryA)};
  const std::string windows = SystemDirectory(GetWindowsDirectoryA);
  if (!windows.empty()) {
    dirs.push_back(AddPathDelimiter(windows) + "System");
    dirs.push_back(windows);
  }
  for (const std::string& dir : SplitAt(searchPath, ';'))
    dirs.push_back(dir);
  for (const std::string& dir : dirs) {
    if (dir.empty())
      continue;
    const std::string candidate = ExpandFileName(AddPathDelimiter(dir) + name);
    if (IsDiskFile(candidate))
      return FileFactsOf(candidate).Kind == TFileKind::Regular ? candidate : std::string();
  }
  return {};
}

// The search names full paths already, and the names it gives are the ones
// CreateProcess uses.
std::string ProgramFile(const std::string& program, const std::string& baseDir,
                        const std::string& searchPath) {
  return SearchProgram(program, baseDir, searchPath);
}

std::string LocateChildProgram(const std::string& program, const std::string& baseDir) {
  char buffer[32767];
  const DWORD n = GetEnvironmentVariableA("PATH", buffer, sizeof buffer);
  const std::string path = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
  return ProgramFile(program, baseDir, path);
}

// Windows file facts: the file's identity and times from its handle, opened
// with no access right so that it reads and changes nothing.
#include <windows.h>

#include <vector>

#include "util/FileFacts.h"
#include "util/Paths.h"
#include "util/ProgramLocation.h"
#include "util/Text.h"
#include "util/file_queries_win32.h"
#include "util/win32_handle.h"

namespace {

// FILETIME-style 100 ns ticks (since 1601) as nanoseconds since 1970, as on
// POSIX: counted from 1601, nanoseconds would not fit 64 bits.
std::int64_t Nanoseconds(std::int64_t ticks) {
  constexpr std::int64_t ticksTo1970 = 116444736000000000;
  return (ticks - ticksTo1970) * 100;
}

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

TFileFacts FileFactsOf(const std::string& name) {
  TFileFacts facts;
  if (name.empty()) {
    facts.Kind = TFileKind::Unknown;
    return facts;
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    facts.Kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_INVALID_NAME
                     ? TFileKind::Missing
                     : TFileKind::Unknown;
    return facts;
  }
  if (attributes & FILE_ATTRIBUTE_DEVICE) {
    facts.Kind = TFileKind::Other;
    return facts;
  }
  TWin32Handle handle(OpenForIdentity(name));
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!handle.Valid() || !GetFileInformationByHandle(handle.Get(), &info) ||
      !GetFileInformationByHandleEx(handle.Get(), FileBasicInfo, &basic, sizeof basic)) {
    facts.Kind = TFileKind::Unknown;
    return facts;
  }
  // A device name (NUL, CON) opens a device, which is no file on disk.
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    facts.Kind = TFileKind::Other;
    return facts;
  }
  facts.Kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TFileKind::Directory
                                                                  : TFileKind::Regular;
  facts.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.ModifiedNs = Nanoseconds(basic.LastWriteTime.QuadPart);
  facts.ChangedNs = Nanoseconds(basic.ChangeTime.QuadPart);
  facts.Volume = info.dwVolumeSerialNumber;
  facts.Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return facts;
}

std::string LocateChildProgram(const std::string& program, const std::string& baseDir) {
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
  char buffer[32767];
  const DWORD n = GetEnvironmentVariableA("PATH", buffer, sizeof buffer);
  if (n > 0 && n < sizeof buffer)
    for (const std::string& dir : SplitAt(std::string(buffer, n), ';'))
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

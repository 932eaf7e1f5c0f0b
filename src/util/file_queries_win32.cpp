// Windows questions about files: attributes, and handles opened with no
// access right, which read and change nothing.
#include <windows.h>

#include <vector>

#include "util/FileQueries.h"
#include "util/FileQueriesPlatform.h"
#include "util/Paths.h"
#include "util/file_queries_win32.h"
#include "util/win32_handle.h"

HANDLE OpenForIdentity(const std::string& name) {
  return CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool FileExists(const std::string& name) {
  if (name.empty())
    return false;
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsSpecialFile(const std::string& name) {
  if (name.empty())
    return false;
  // A device name (NUL, CON, COM1, ...) or a pipe is no file on disk: its
  // handle is not of the disk type. Opening with no access right reads and
  // changes nothing; a name that cannot be opened is left to the open that
  // follows, which reports it.
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  if (attributes & FILE_ATTRIBUTE_DEVICE)
    return true;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return false;
  HANDLE handle =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return !disk;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  TWin32Handle ha(OpenForIdentity(a));
  TWin32Handle hb(OpenForIdentity(b));
  if (!ha.Valid() || !hb.Valid())
    return false;
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!GetFileInformationByHandle(ha.Get(), &ia) || !GetFileInformationByHandle(hb.Get(), &ib))
    return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

namespace {

// The path the system reports for an open file or directory, links
// resolved, without the "\\?\" prefix; empty when it cannot tell.
std::string FinalPathOf(HANDLE handle) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0)
      return {};
    if (n < buffer.size()) {
      std::string path(buffer.data(), n);
      if (path.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + path.substr(8);
      if (path.rfind("\\\\?\\", 0) == 0)
        return path.substr(4);
      return path;
    }
    buffer.resize(n); // n counts the terminating zero when the buffer is short
  }
}

} // namespace

std::string ResolvedDir(const std::string& dir) {
  TWin32Handle handle(OpenForIdentity(dir));
  if (!handle.Valid())
    return {};
  const std::string real = FinalPathOf(handle.Get());
  return real.empty() ? std::string() : AddPathDelimiter(real);
}

bool ExistingFileIdentity(const std::string& fullPath, TFileIdentity& identity) {
  TWin32Handle handle(OpenForIdentity(fullPath));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.Valid() || !GetFileInformationByHandle(handle.Get(), &info))
    return false;
  identity.Volume = info.dwVolumeSerialNumber;
  identity.Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool IsNativeProgram(const std::string& name) {
  // A PE image starts with the DOS header's "MZ"; a ".bat" or ".cmd" file is
  // text that cmd.exe runs.
  return FileHead(name, 2) == "MZ";
}

bool IsNonRegularFile(const std::string& name) {
  if (name.empty())
    return false;
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsSpecialFile(name);
}

bool IsReadOnlyFile(const std::string& name) {
  if (name.empty())
    return false;
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsNameTooLong(const std::string& name) {
  return GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_FILENAME_EXCED_RANGE;
}

bool IsHeldOpenByOthers(const std::string& name) {
  // Asking for delete access with every share mode granted conflicts only
  // with a holder that denies delete sharing: exactly the one that keeps the
  // file, and every other name of it (a hard-link companion), from being
  // deleted or replaced. The probe reads and changes nothing.
  TWin32Handle probe(CreateFileA(name.c_str(), DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !probe.Valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

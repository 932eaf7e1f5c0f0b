// Windows file facts: the file's identity and times from its handle, opened
// with no access right so that it reads and changes nothing.
#include <windows.h>

#include "util/FileFacts.h"
#include "util/file_queries_win32.h"
#include "util/win32_handle.h"

namespace {

// FILETIME-style 100 ns ticks (since 1601) as nanoseconds since 1970, as on
// POSIX: counted from 1601, nanoseconds would not fit 64 bits.
std::int64_t Nanoseconds(std::int64_t ticks) {
  constexpr std::int64_t ticksTo1970 = 116444736000000000;
  return (ticks - ticksTo1970) * 100;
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

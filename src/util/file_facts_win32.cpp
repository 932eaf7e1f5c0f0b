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

// The kind of a name whose attributes cannot be read.
TFileKind KindOfFailure(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                 error == ERROR_INVALID_NAME
             ? TFileKind::Missing
             : TFileKind::Unknown;
}

// The facts of a file whose attributes were read, from a handle opened for
// its identity (invalid: the file could not be opened). The handle's
// identity is set in look when the system tells it.
TFileFacts FactsOfHandle(HANDLE handle, TFileLook* look) {
  TFileFacts facts;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    facts.Kind = TFileKind::Unknown;
    return facts;
  }
  if (look != nullptr) {
    look->HasIdentity = true;
    look->Volume = info.dwVolumeSerialNumber;
    look->Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    facts.Kind = TFileKind::Unknown;
    return facts;
  }
  // A device name (NUL, CON) opens a device, which is no file on disk.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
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

} // namespace

TFileFacts FileFactsOf(const std::string& name) {
  TFileFacts facts;
  if (name.empty()) {
    facts.Kind = TFileKind::Unknown;
    return facts;
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    facts.Kind = KindOfFailure(GetLastError());
    return facts;
  }
  if (attributes & FILE_ATTRIBUTE_DEVICE) {
    facts.Kind = TFileKind::Other;
    return facts;
  }
  TWin32Handle handle(OpenForIdentity(name));
  return FactsOfHandle(handle.Valid() ? handle.Get() : INVALID_HANDLE_VALUE, nullptr);
}

TFileLook LookAtFile(const std::string& name) {
  // The answers of file_queries_win32.cpp, from one reading of the
  // attributes and one handle opened for the identity.
  TFileLook look;
  if (name.empty()) {
    look.Facts.Kind = TFileKind::Unknown;
    return look;
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    look.Facts.Kind = KindOfFailure(GetLastError());
    return look;
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool device = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
  look.Exists = !directory;
  look.ReadOnly = !directory && !device && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  TWin32Handle handle(OpenForIdentity(name));
  if (device) {
    look.Special = true;
    look.NonRegular = true;
    look.Facts.Kind = TFileKind::Other;
    // Its identity, should the system tell one, as SameExistingFile asks.
    FactsOfHandle(handle.Valid() ? handle.Get() : INVALID_HANDLE_VALUE, &look);
    return look;
  }
  // A name that cannot be opened is left to the open that follows, which
  // reports it: it is not taken for a special file.
  if (!directory && handle.Valid())
    look.Special = GetFileType(handle.Get()) != FILE_TYPE_DISK;
  look.NonRegular = directory || look.Special;
  look.Facts = FactsOfHandle(handle.Valid() ? handle.Get() : INVALID_HANDLE_VALUE, &look);
  return look;
}

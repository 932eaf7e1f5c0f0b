// The directory lock on Windows: a named mutex whose name is derived from the
// directory's identity on its volume (the volume's serial number and the
// directory's file ID). Every name the directory goes by (other letter case,
// an 8.3 short name, a link or junction, another drive letter for the same
// volume) therefore meets the same lock, as the directory's own flock does
// on POSIX. The first run creates the mutex and holds it until it closes it
// (or ends); a run that finds it already there does not hold the lock. No
// file is left behind, and a run that dies releases it with its handles.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "util/DirectoryLock.h"
#include "util/win32_handle.h"

namespace {

// Kernel object names are limited; a longer path is shortened and keeps a
// hash of the whole path in its place.
constexpr std::size_t MaxNameChars = 200;

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  char digits[3];
  for (std::size_t i = count; i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

template <typename T> std::string Hex(const T& value) {
  return Hex(reinterpret_cast<const unsigned char*>(&value), sizeof value);
}

// The name from the directory's identity; none when the file system does not
// tell one (no file ID, or one of zero, as some network file systems give).
// The 128-bit file ID comes first: on ReFS the older 64-bit index need not
// be unique.
std::optional<std::string> IdentityName(HANDLE directory) {
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(directory, FileIdInfo, &id, sizeof id)) {
    static const FILE_ID_128 none{};
    if (std::memcmp(&id.FileId, &none, sizeof none) != 0)
      return "Local\\kxr2-id-" + Hex(id.VolumeSerialNumber) + "-" + Hex(id.FileId);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(directory, &info) &&
      (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0))
    return "Local\\kxr2-index-" + Hex(info.dwVolumeSerialNumber) + "-" + Hex(info.nFileIndexHigh) +
           Hex(info.nFileIndexLow);
  return std::nullopt;
}

// The name from the path, where the identity is unknown: "Local\kxr2-" and
// the path upper-cased (file names ignore letter case), its backslashes
// replaced, since a backslash in a name would mean a namespace.
std::string PathName(const std::string& directory) {
  std::string path = directory;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  if (!path.empty())
    CharUpperBuffA(path.data(), static_cast<DWORD>(path.size()));
  for (char& c : path)
    if (c == '\\')
      c = '/';
  if (path.size() > MaxNameChars) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(path)));
    path = path.substr(path.size() - (MaxNameChars - 17)) + "#" + hash;
  }
  return "Local\\kxr2-" + path;
}

// The mutex name for a directory; none when it is no directory that can be
// opened.
std::optional<std::string> MutexName(const std::string& directory) {
  if (directory.empty())
    return std::nullopt;
  // Opened for its attributes only, sharing everything: nobody else is
  // hindered, and the handle is closed again at once.
  TWin32Handle handle(CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.Valid() || !GetFileInformationByHandle(handle.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::nullopt;
  if (auto name = IdentityName(handle.Get()))
    return name;
  return PathName(directory);
}

} // namespace

TDirectoryLock::TDirectoryLock(const std::string& directory) {
  const std::optional<std::string> name = MutexName(directory);
  if (!name)
    return;
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name->c_str());
  if (mutex == nullptr)
    return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another run (or another lock in this process) holds it.
    CloseHandle(mutex);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
}

TDirectoryLock::~TDirectoryLock() {
  if (!Held())
    return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

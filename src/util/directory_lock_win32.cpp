// The directory lock on Windows: a named mutex whose name is derived from the
// directory's full path. The first run creates it and holds it until it
// closes it (or ends); a run that finds it already there does not hold the
// lock. No file is left behind, and a run that dies releases it with its
// handles.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "util/DirectoryLock.h"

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

// "Local\kxr2-" and the path upper-cased (file names ignore letter case), its
// backslashes replaced, since a backslash in a name would mean a namespace.
std::string MutexName(const std::string& directory) {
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

} // namespace

TDirectoryLock::TDirectoryLock(const std::string& directory) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, MutexName(directory).c_str());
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

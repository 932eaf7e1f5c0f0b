// Windows unique directories: hidden, with the permissions their parent
// passes on.
#include <windows.h>

#include <random>

#include "util/Errors.h"
#include "util/FileChanges.h"
#include "util/UniqueDirectory.h"

std::string CreateUniqueDirectory(const std::string& prefix) {
  // Six letters or digits, as on POSIX. The directory takes the permissions
  // its parent passes on, not an owner-only set: files moved out of it keep
  // what they inherited here, and must end up as files made in the parent
  // would. It is hidden, as a name beginning with a dot is on POSIX.
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof Letters - 2);
  std::string path;
  DWORD code = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
    path = prefix;
    for (int i = 0; i < 6; ++i)
      path += Letters[pick(random)];
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
      NoteNewDirectory();
      return path;
    }
    code = GetLastError();
  }
  RaiseCreateError(path, static_cast<int>(code));
}

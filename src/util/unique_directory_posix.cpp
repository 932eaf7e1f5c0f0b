// POSIX unique directories: mkdtemp makes them readable only by their owner.
#include <stdlib.h>

#include <cerrno>

#include "util/Errors.h"
#include "util/FileChanges.h"
#include "util/UniqueDirectory.h"

std::string CreateUniqueDirectory(const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr)
    RaiseCreateError(path, errno);
  NoteNewDirectory();
  return path;
}

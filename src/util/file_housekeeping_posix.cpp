// POSIX housekeeping on files.
#include <sys/stat.h>
#include <unistd.h>

#include "util/Errors.h"
#include "util/FileChanges.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"

bool DeleteFileIfExists(const std::string& name) {
  // A name that was not there changes nothing.
  if (unlink(name.c_str()) != 0)
    return false;
  NoteFileChange();
  return true;
}

bool CopyFileReplacing(const std::string& source, const std::string& dest) {
  try {
    // The source is opened first, so that a missing source leaves dest alone.
    TFileStream in = TFileStream::OpenRead(source);
    TFileStream out = TFileStream::Create(dest);
    CopyStreamTo(in, out);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool KeepFileAs(const std::string& source, const std::string& dest) {
  // With another name (a hard link of the user's) or behind a symbolic link
  // the file could change while dest is in use: then dest gets a copy.
  struct stat st;
  if (lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    unlink(dest.c_str());
    const bool linked = link(source.c_str(), dest.c_str()) == 0;
    NoteFileChange();
    if (linked)
      return true;
  }
  return CopyFileReplacing(source, dest);
}

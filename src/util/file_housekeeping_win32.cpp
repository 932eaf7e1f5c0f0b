// Windows housekeeping on files.
#include <windows.h>

#include "util/FileChanges.h"
#include "util/FileHousekeeping.h"
#include "util/file_queries_win32.h"
#include "util/win32_handle.h"

bool DeleteFileIfExists(const std::string& name) {
  // A name that was not there changes nothing.
  if (DeleteFileA(name.c_str()) == 0)
    return false;
  NoteFileChange();
  return true;
}

bool CopyFileReplacing(const std::string& source, const std::string& dest) {
  // A missing source fails before dest is touched; a copy that failed half
  // way may have changed dest.
  const bool copied = CopyFileA(source.c_str(), dest.c_str(), FALSE) != 0;
  NoteFileChange();
  return copied;
}

bool KeepFileAs(const std::string& source, const std::string& dest) {
  // A regular file (no link, no device) with no other name gets dest as a
  // second name. A file with other names could change while dest is in use,
  // and a file system without hard links (FAT, many network shares) refuses
  // one: then dest gets a copy.
  TWin32Handle handle(OpenForIdentity(source));
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle.Valid() && GetFileType(handle.Get()) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(handle.Get(), &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1) {
    handle.Reset();
    DeleteFileA(dest.c_str());
    const bool linked = CreateHardLinkA(dest.c_str(), source.c_str(), nullptr) != 0;
    NoteFileChange();
    if (linked)
      return true;
  }
  return CopyFileReplacing(source, dest);
}

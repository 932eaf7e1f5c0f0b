// Windows file streams: CreateFileA handles with real share modes, so that a
// file another program holds open in a conflicting way cannot be opened and
// the failure says so.
#include <windows.h>

#include "util/Errors.h"
#include "util/FileChanges.h"
#include "util/FileStream.h"
#include "util/win32_handle.h"

namespace {

// The error of a move onto dest that failed just now. Windows reports a
// destination that another program holds open as access denied, as it does
// for one that may not be written. The first is told as the sharing
// violation that creating the file there gives, so that the report names
// the real cause.
int MoveError(const std::string& dest) {
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    TWin32Handle probe(CreateFileA(dest.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!probe.Valid() && GetLastError() == ERROR_SHARING_VIOLATION)
      code = ERROR_SHARING_VIOLATION;
  }
  return code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
}

} // namespace

int MoveFileReplacing(const std::string& source, const std::string& dest) {
  const TFileChangeNote note;
  // Another volume: the system copies the content and deletes the source.
  if (MoveFileExA(source.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return 0;
  return MoveError(dest);
}

int RenameDurably(const std::string& source, const std::string& dest) {
  const TFileChangeNote note;
  // Write-through: the call returns once the rename is on the disk.
  if (MoveFileExA(source.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return MoveError(dest);
}

namespace {

HANDLE HandleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Notes the change an open for writing made, right after CreateFileA
// returned h: an existing file on disk (the open told ERROR_ALREADY_EXISTS)
// changes only itself, so looks at other files stay true; a new name changes
// its directory and may be what another name led to.
// The change to the file of h alone, when the system tells which file that
// is; otherwise a change of everything.
void NoteFileOfHandleWritten(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    NoteFileWritten(info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  else
    NoteFileChange();
}

void NoteOpenedForWriting(HANDLE h) {
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    NoteFileOfHandleWritten(h);
  else
    NoteFileChange();
}

// The system may bring a written file's times up to date as its handle
// closes: a close counts as a change of that file.
void CloseNoted(HANDLE h) {
  NoteFileOfHandleWritten(h);
  CloseHandle(h);
}

constexpr std::intptr_t NoHandle = -1; // INVALID_HANDLE_VALUE

} // namespace

TFileStream TFileStream::OpenRead(const std::string& name) {
  // Others may read the file meanwhile, but not write it.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    RaiseOpenError(name, static_cast<int>(GetLastError()));
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

TFileStream TFileStream::OpenReadWhileWritten(const std::string& name) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    RaiseOpenError(name, static_cast<int>(GetLastError()));
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

TFileStream TFileStream::OpenReadExclusive(const std::string& name) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    RaiseOpenError(name, static_cast<int>(GetLastError()));
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

TFileStream TFileStream::Create(const std::string& name) {
  // No other program may open the file while it is written.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    RaiseCreateError(name, static_cast<int>(GetLastError()));
  NoteOpenedForWriting(h);
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

std::optional<TFileStream> TFileStream::TryCreate(const std::string& name, int& error) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return std::nullopt;
  }
  NoteOpenedForWriting(h);
  error = 0;
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

TFileStream TFileStream::OpenAppend(const std::string& name) {
  TFileStream stream = OpenUpdate(name);
  LARGE_INTEGER none{};
  if (!SetFilePointerEx(HandleOf(stream.handle_), none, nullptr, FILE_END))
    RaiseOpenError(name, static_cast<int>(GetLastError()));
  return stream;
}

TFileStream TFileStream::OpenUpdate(const std::string& name) {
  // Others may read the file meanwhile (as m4 lets them read its trace), but
  // not write it.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    RaiseOpenError(name, static_cast<int>(GetLastError()));
  NoteOpenedForWriting(h);
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : handle_(other.handle_), name_(std::move(other.name_)) {
  other.handle_ = NoHandle;
}

TFileStream& TFileStream::operator=(TFileStream&& other) noexcept {
  if (this != &other) {
    if (handle_ != NoHandle)
      CloseNoted(HandleOf(handle_));
    handle_ = other.handle_;
    name_ = std::move(other.name_);
    other.handle_ = NoHandle;
  }
  return *this;
}

TFileStream::~TFileStream() {
  if (handle_ != NoHandle)
    CloseNoted(HandleOf(handle_));
}

std::int64_t TFileStream::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(handle_), &size))
    RaiseReadFailure();
  return size.QuadPart;
}

namespace {

// One ReadFile or WriteFile moves at most this many bytes.
constexpr std::size_t MaxTransfer = 1u << 30;

DWORD TransferSize(std::size_t count) {
  return static_cast<DWORD>(count < MaxTransfer ? count : MaxTransfer);
}

} // namespace

std::size_t TFileStream::ReadSome(char* buffer, std::size_t count) {
  DWORD got = 0;
  if (!ReadFile(HandleOf(handle_), buffer, TransferSize(count), &got, nullptr))
    RaiseReadFailure();
  return got;
}

void TFileStream::WriteExactly(const char* buffer, std::size_t count) {
  const TFileChangeNote note;
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(HandleOf(handle_), buffer, TransferSize(count), &written, nullptr))
      RaiseWriteFailure(static_cast<int>(GetLastError()));
    if (written == 0)
      RaiseWriteFailure(0);
    buffer += written;
    count -= written;
  }
}

void TFileStream::WriteAt(std::int64_t offset, const char* buffer, std::size_t count) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  if (!SetFilePointerEx(HandleOf(handle_), at, nullptr, FILE_BEGIN))
    RaiseWriteFailure(static_cast<int>(GetLastError()));
  WriteExactly(buffer, count);
}

void TFileStream::Sync() {
  if (!FlushFileBuffers(HandleOf(handle_)))
    RaiseWriteFailure(static_cast<int>(GetLastError()));
}

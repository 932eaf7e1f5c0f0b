// Windows file and path calls, all on the ANSI code page. File streams are
// CreateFileA handles with real share modes: a file another program holds
// open in a conflicting way cannot be opened and the failure says so.
#include <windows.h>

#include <random>
#include <vector>

#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/Text.h"
#include "util/win32_handle.h"

const char PathDelimiter = '\\';

bool IsPathDelimiter(char c) {
  return c == '\\' || c == ':';
}

std::string GetCurrentDir() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0)
      return {};
    if (n < buffer.size())
      return std::string(buffer.data(), n);
    buffer.resize(n); // n counts the terminating zero when the buffer is short
  }
}

bool SetCurrentDir(const std::string& dir) {
  return !dir.empty() && SetCurrentDirectoryA(dir.c_str()) != 0;
}

namespace {

std::wstring Widen(const std::string& text);
std::string NarrowPath(const std::wstring& text);

// The full path by the wide call, which has no length limit: the ANSI call
// fails for a name of MAX_PATH characters or more. Empty when it fails too.
std::string FullPathWide(const std::string& name) {
  const std::wstring wide = Widen(name);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0)
      return {};
    if (n < buffer.size())
      return NarrowPath(std::wstring(buffer.data(), n));
    buffer.resize(n);
  }
}

} // namespace

std::string ExpandFileName(const std::string& name) {
  // The current directory itself, as the POSIX side gives it.
  if (name.empty())
    return AddPathDelimiter(GetCurrentDir());
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n =
        GetFullPathNameA(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) {
      // A name too long for the ANSI call still has a full path; the
      // relative name would pass the checks that compare full paths, and
      // IsPathTooLong must see the real length.
      std::string full = FullPathWide(name);
      return full.empty() ? name : full;
    }
    if (n < buffer.size())
      return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}

bool IsPathTooLong(const std::string& fullPath) {
  // The ANSI calls convert a name into a buffer of MAX_PATH UTF-16 units,
  // the terminating zero included.
  return Widen(fullPath).size() >= MAX_PATH;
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

void RecordProgramName(const std::string&) {
  // GetModuleFileNameA always tells the executable's path: nothing to keep.
}

namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty())
    return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A path from a wide call back to the ANSI code page; its characters came
// from ANSI names, so the code page holds them.
std::string NarrowPath(const std::wstring& text) {
  if (text.empty())
    return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

} // namespace

bool SameFileName(const std::string& a, const std::string& b) {
  // File names ignore letter case by the file system's simple upper-casing,
  // which an ordinal comparison ignoring case follows (no linguistic rules).
  std::wstring wa = Widen(a);
  std::wstring wb = Widen(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool FileNameStartsWith(const std::string& name, const std::string& prefix) {
  // Compared in UTF-16 as SameFileName compares, so that a prefix never ends
  // inside a character of a multi-byte code page.
  std::wstring wname = Widen(name);
  std::wstring wprefix = Widen(prefix);
  if (wname.size() < wprefix.size())
    return false;
  return CompareStringOrdinal(wname.data(), static_cast<int>(wprefix.size()), wprefix.data(),
                              static_cast<int>(wprefix.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// Opens any existing file or directory for its identity only.
HANDLE OpenForIdentity(const std::string& name) {
  return CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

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

TFileIdentity FileIdentityOf(const std::string& fullPath) {
  TFileIdentity identity;
  {
    TWin32Handle handle(OpenForIdentity(fullPath));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle.Valid() && GetFileInformationByHandle(handle.Get(), &info)) {
      identity.Exists = true;
      identity.Volume = info.dwVolumeSerialNumber;
      identity.Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      return identity;
    }
  }
  identity.Path = fullPath;
  const std::string dir = ExtractFilePath(fullPath);
  if (dir.empty())
    return identity;
  TWin32Handle handle(OpenForIdentity(dir));
  if (handle.Valid()) {
    const std::string real = FinalPathOf(handle.Get());
    if (!real.empty())
      identity.Path = AddPathDelimiter(real) + ExtractFileName(fullPath);
  }
  return identity;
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

bool DeleteFileIfExists(const std::string& name) {
  return DeleteFileA(name.c_str()) != 0;
}

bool CopyFileReplacing(const std::string& source, const std::string& dest) {
  // A missing source fails before dest is touched.
  return CopyFileA(source.c_str(), dest.c_str(), FALSE) != 0;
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
    if (CreateHardLinkA(dest.c_str(), source.c_str(), nullptr))
      return true;
  }
  return CopyFileReplacing(source, dest);
}

int MoveFileReplacing(const std::string& source, const std::string& dest) {
  // Another volume: the system copies the content and deletes the source.
  if (MoveFileExA(source.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return 0;
  DWORD code = GetLastError();
  // Windows reports a destination that another program holds open as access
  // denied, as it does for one that may not be written. The first is told
  // as the sharing violation that creating the file there gives, so that the
  // report names the real cause.
  if (code == ERROR_ACCESS_DENIED) {
    TWin32Handle probe(CreateFileA(dest.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!probe.Valid() && GetLastError() == ERROR_SHARING_VIOLATION)
      code = ERROR_SHARING_VIOLATION;
  }
  return code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
}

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
      return path;
    }
    code = GetLastError();
  }
  RaiseCreateError(path, static_cast<int>(code));
}

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return {};
    // A name that filled the whole buffer may have been cut short.
    if (n < buffer.size())
      return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string SystemErrorText(int code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr)
    return {};
  std::string result = CleanSystemText(std::string_view(text, n));
  LocalFree(text);
  return result;
}

namespace {

HANDLE HandleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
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
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

std::optional<TFileStream> TFileStream::TryCreate(const std::string& name, int& error) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return std::nullopt;
  }
  error = 0;
  return TFileStream(reinterpret_cast<std::intptr_t>(h), name);
}

TFileStream TFileStream::OpenAppend(const std::string& name) {
  // Others may read the file meanwhile (as m4 lets them read its trace), but
  // not write it.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    RaiseOpenError(name, static_cast<int>(GetLastError()));
  TFileStream stream(reinterpret_cast<std::intptr_t>(h), name);
  LARGE_INTEGER none{};
  if (!SetFilePointerEx(h, none, nullptr, FILE_END))
    RaiseOpenError(name, static_cast<int>(GetLastError()));
  return stream;
}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : handle_(other.handle_), name_(std::move(other.name_)) {
  other.handle_ = NoHandle;
}

TFileStream& TFileStream::operator=(TFileStream&& other) noexcept {
  if (this != &other) {
    if (handle_ != NoHandle)
      CloseHandle(HandleOf(handle_));
    handle_ = other.handle_;
    name_ = std::move(other.name_);
    other.handle_ = NoHandle;
  }
  return *this;
}

TFileStream::~TFileStream() {
  if (handle_ != NoHandle)
    CloseHandle(HandleOf(handle_));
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
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(HandleOf(handle_), buffer, TransferSize(count), &written, nullptr) ||
        written == 0)
      RaiseWriteFailure();
    buffer += written;
    count -= written;
  }
}

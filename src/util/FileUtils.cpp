#include "util/FileUtils.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "util/Errors.h"

namespace {

// Large enough to keep system calls few, small enough that comparing or
// copying files of any size takes a fixed, small amount of memory.
constexpr std::size_t BlockSize = 256 * 1024;

// The size of the next block when left bytes remain.
std::size_t NextBlock(std::int64_t left) {
  return left < static_cast<std::int64_t>(BlockSize) ? static_cast<std::size_t>(left) : BlockSize;
}

// A block buffer for a file of the given size: never larger than the file,
// and not zero-filled. A small file then takes a small block from the heap
// that the next file reuses, where a fixed 256 KiB block would be a fresh
// mapping whose pages are faulted in (and cleared) again for every file.
std::unique_ptr<char[]> NewBlock(std::int64_t size) {
  return std::make_unique_for_overwrite<char[]>(NextBlock(size));
}

} // namespace

std::string AddPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelimiter)
    return path;
  return path + PathDelimiter;
}

std::string ExtractFilePath(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1]))
      return path.substr(0, i);
  return {};
}

std::string ExtractFileName(const std::string& path) {
  return path.substr(ExtractFilePath(path).size());
}

bool SameIdentity(const TFileIdentity& a, const TFileIdentity& b) {
  if (a.Exists || b.Exists)
    return a.Exists && b.Exists && a.Volume == b.Volume && a.Index == b.Index;
  return SameFileName(a.Path, b.Path);
}

int CopyFileInto(const std::string& source, const std::string& dest) {
  // The source is opened first, so that a missing source leaves dest alone.
  TFileStream in = TFileStream::OpenRead(source);
  int error = 0;
  std::optional<TFileStream> out = TFileStream::TryCreate(dest, error);
  if (!out)
    return error;
  CopyStreamTo(in, *out);
  return 0;
}

bool RemoveDirectoryTree(const std::string& dir) {
  std::error_code ignored;
  return std::filesystem::remove_all(dir, ignored) != static_cast<std::uintmax_t>(-1);
}

TFileStream::TFileStream(std::intptr_t handle, const std::string& name)
    : handle_(handle), name_(ExpandFileName(name)) {}

void TFileStream::RaiseReadFailure() const {
  RaiseReadError(name_);
}

void TFileStream::RaiseWriteFailure() const {
  RaiseWriteError(name_);
}

void TFileStream::ReadExactly(char* buffer, std::size_t count) {
  while (count > 0) {
    std::size_t got = ReadSome(buffer, count);
    if (got == 0)
      RaiseReadFailure();
    buffer += got;
    count -= got;
  }
}

bool FilesEqual(const std::string& first, const std::string& second) {
  if (!FileExists(first) || !FileExists(second))
    return false;
  TFileStream a = TFileStream::OpenRead(first);
  TFileStream b = TFileStream::OpenRead(second);
  std::int64_t size = a.Size();
  if (size != b.Size())
    return false;
  std::unique_ptr<char[]> blockA = NewBlock(size);
  std::unique_ptr<char[]> blockB = NewBlock(size);
  while (size > 0) {
    std::size_t n = NextBlock(size);
    a.ReadExactly(blockA.get(), n);
    b.ReadExactly(blockB.get(), n);
    if (std::memcmp(blockA.get(), blockB.get(), n) != 0)
      return false;
    size -= static_cast<std::int64_t>(n);
  }
  return true;
}

void SaveTextToFile(const std::string& text, const std::string& fileName) {
  TFileStream file = TFileStream::Create(fileName);
  file.WriteExactly(text.data(), text.size());
}

void AppendFileTo(TFileStream& dest, const std::string& source) {
  TFileStream in = TFileStream::OpenReadExclusive(source);
  CopyStreamTo(in, dest);
}

void CopyStreamTo(TFileStream& in, TFileStream& dest) {
  std::int64_t size = in.Size();
  std::unique_ptr<char[]> block = NewBlock(size);
  while (size > 0) {
    std::size_t n = NextBlock(size);
    in.ReadExactly(block.get(), n);
    dest.WriteExactly(block.get(), n);
    size -= static_cast<std::int64_t>(n);
  }
}

/*
 * Builds whole-file reads, appends and copies on the stream's basic calls. The copying functions
 * take the source's size once, then pass one reused block from ReadExactly to WriteExactly until
 * that size is used up. Loading instead reads until ReadSome returns 0, so it also takes in what a
 * growing file gained. Streams are locals closed on every way out, exceptions included.
 */
#include "util/FileStream.h"

#include <cstring>
#include <memory>

#include "util/Errors.h"
#include "util/Paths.h"
#include "util/file_blocks.h"

TFileStream::TFileStream(std::intptr_t handle, const std::string& name)
    : handle_(handle), name_(ExpandFileName(name)) {}

void TFileStream::RaiseReadFailure() const {
  RaiseReadError(name_);
}

void TFileStream::RaiseWriteFailure(int osError) const {
  RaiseWriteError(name_, osError);
}

void TFileStream::ReadExactly(char* buffer, std::size_t count) {
  while (count > 0) {
    std::size_t got = ReadSome(buffer, count);
    // The file ended before count bytes came, for instance because it shrank after its size was
    // taken.
    if (got == 0)
      RaiseReadFailure();
    buffer += got;
    count -= got;
  }
}

void SaveTextToFile(const std::string& text, const std::string& fileName) {
  TFileStream file = TFileStream::Create(fileName);
  file.WriteExactly(text.data(), text.size());
}

std::string LoadTextFromFile(const std::string& fileName) {
  TFileStream in = TFileStream::OpenRead(fileName);
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = in.ReadSome(buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  return text;
}

TFileBytes::TFileBytes(const std::string& fileName) {
  TFileStream in = TFileStream::OpenRead(fileName);
  const std::int64_t size = in.Size();
  // A file of 100 bytes gets 101: after 100 are read, one byte stays free for the read that
  // returns 0. A reported size of 0 still gets a real buffer.
  std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) + 1 : 4096;
  bytes_ = std::make_unique_for_overwrite<char[]>(capacity);
  for (;;) {
    // Growing must come before the read: with no room left, a request for 0 bytes would look like
    // the end of the file.
    if (size_ == capacity) {
      auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity);
      std::memcpy(larger.get(), bytes_.get(), size_);
      bytes_ = std::move(larger);
      capacity *= 2;
    }
    const std::size_t n = in.ReadSome(bytes_.get() + size_, capacity - size_);
    if (n == 0)
      break;
    size_ += n;
  }
}

void AppendFileTo(TFileStream& dest, const std::string& source) {
  TFileStream in = TFileStream::OpenReadExclusive(source);
  CopyStreamTo(in, dest);
}

std::string AppendTextFileTo(TFileStream& dest, const std::string& source) {
  TFileStream in = TFileStream::OpenReadExclusive(source);
  std::int64_t size = in.Size();
  // Noted now because size is counted down to 0 below.
  const bool empty = size == 0;
  std::unique_ptr<char[]> block = NewBlock(size);
  // The byte before the block's first one, and whether the last LF seen so
  // far followed a CR; both carry over from one block to the next.
  char last = '\0';
  bool lastBreakIsCrLf = false;
  while (size > 0) {
    std::size_t n = NextBlock(size);
    in.ReadExactly(block.get(), n);
    dest.WriteExactly(block.get(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // When one block ends in CR and the next starts with LF, i is 0 and last holds that CR, so
      // the pair still counts as CR LF.
      if (block[i] == '\n')
        lastBreakIsCrLf = (i > 0 ? block[i - 1] : last) == '\r';
    }
    last = block[n - 1];
    size -= static_cast<std::int64_t>(n);
  }
  if (empty || last == '\n')
    return "";
  return lastBreakIsCrLf ? "\r\n" : "\n";
}

void CopyStreamTo(TFileStream& in, TFileStream& dest) {
  // Bytes added to the source after this point are not copied.
  std::int64_t size = in.Size();
  std::unique_ptr<char[]> block = NewBlock(size);
  while (size > 0) {
    std::size_t n = NextBlock(size);
    in.ReadExactly(block.get(), n);
    dest.WriteExactly(block.get(), n);
    size -= static_cast<std::int64_t>(n);
  }
}

int CopyFileInto(const std::string& source, const std::string& dest) {
  // The source is opened first, so that a missing source leaves dest alone.
  TFileStream in = TFileStream::OpenRead(source);
  int error = 0;
  std::optional<TFileStream> out = TFileStream::TryCreate(dest, error);
  if (!out)
    return error;
  // dest is already emptied here, so a failure while copying leaves it incomplete.
  CopyStreamTo(in, *out);
  return 0;
}

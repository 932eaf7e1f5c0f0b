/*
 * Settles existence and then size first, and reads the two files in step only when these leave the
 * answer open.
 */
#include "util/FileCompare.h"

#include <cstring>
#include <memory>

#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/file_blocks.h"

bool FilesEqual(const std::string& first, const std::string& second) {
  if (!FileExists(first) || !FileExists(second))
    return false;
  TFileStream a = TFileStream::OpenRead(first);
  TFileStream b = TFileStream::OpenRead(second);
  std::int64_t size = a.Size();
  // From here one counter serves both files; two empty files skip the loop below and count as
  // equal.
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

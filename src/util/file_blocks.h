// The block buffers that files are compared and copied through, shared by
// FileStream.cpp and FileCompare.cpp.
#pragma once

#include <cstdint>
#include <memory>

// Large enough to keep system calls few, small enough that comparing or
// copying files of any size takes a fixed, small amount of memory.
inline constexpr std::size_t FileBlockSize = 256 * 1024;

// The size of the next block when left bytes remain.
inline std::size_t NextBlock(std::int64_t left) {
  return left < static_cast<std::int64_t>(FileBlockSize) ? static_cast<std::size_t>(left)
                                                         : FileBlockSize;
}

// A block buffer for a file of the given size: never larger than the file,
// and not zero-filled. A small file then takes a small block from the heap
// that the next file reuses, where a fixed 256 KiB block would be a fresh
// mapping whose pages are faulted in (and cleared) again for every file.
inline std::unique_ptr<char[]> NewBlock(std::int64_t size) {
  return std::make_unique_for_overwrite<char[]>(NextBlock(size));
}

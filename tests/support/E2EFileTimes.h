// What a user or another program can do to a file behind kxr2's back while
// keeping what a quick look at it shows: its size and its times. Only the
// change time cannot be set: it moves with every write, rename and change of
// times. POSIX only, for the end-to-end tests that run the Linux m4.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "E2ESupport.h"

namespace e2e {

// The access and modification times of a file, to the nanosecond.
struct FileTimes {
  timespec Access{};
  timespec Modified{};
};

inline struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("cannot look at " + path.string() + ": " + std::strerror(errno));
  return st;
}

inline FileTimes TimesOf(const std::filesystem::path& path) {
  const struct stat st = StatOf(path);
  return {st.st_atim, st.st_mtim};
}

inline void SetTimes(const std::filesystem::path& path, const FileTimes& times) {
  const timespec both[2] = {times.Access, times.Modified};
  if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0)
    throw std::runtime_error("cannot set the times of " + path.string() + ": " +
                             std::strerror(errno));
}

// Moves both times of a file by offset.
inline void ShiftTimes(const std::filesystem::path& path, std::chrono::seconds offset) {
  FileTimes times = TimesOf(path);
  times.Access.tv_sec += offset.count();
  times.Modified.tv_sec += offset.count();
  SetTimes(path, times);
}

// Writes content over the file's own bytes (the same file, the same size, as
// an editor that saves in place or "dd conv=notrunc" would), then gives it
// the times it had before: only its change time tells.
inline void RewriteInPlaceKeepingTimes(const std::filesystem::path& path,
                                       const std::string& content) {
  const FileTimes before = TimesOf(path);
  if (static_cast<std::size_t>(StatOf(path).st_size) != content.size())
    throw std::runtime_error("not the size of " + path.string());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  const ssize_t written = ::pwrite(fd, content.data(), content.size(), 0);
  ::close(fd);
  if (written != static_cast<ssize_t>(content.size()))
    throw std::runtime_error("cannot write " + path.string());
  SetTimes(path, before);
}

// Puts a new file (another file number) holding content in the file's place,
// with the times the old one had, as a copy restored over it would be.
inline void ReplaceKeepingTimes(const std::filesystem::path& path, const std::string& content) {
  const FileTimes before = TimesOf(path);
  const std::filesystem::path other = path.string() + ".swap";
  WriteFile(other, content);
  SetTimes(other, before);
  std::filesystem::rename(other, path);
}

} // namespace e2e

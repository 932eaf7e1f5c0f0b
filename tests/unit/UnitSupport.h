// Small helpers shared by the unit tests: temporary directories, a guard
// that restores the current directory, file reading and writing, the
// capture of a standard stream into a file and (on POSIX) environment
// variables set for a test, file identity and the system's codes of common
// failures. Windows helpers are in UnitSupportWin32.h; UnitPlatform.h
// brings in the helpers of the platform being built.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#ifdef _WIN32
#include <random>
#else
#include <sys/stat.h>
#endif

namespace unit {

// The line break of the tool's own lines and messages on the platform being
// built: LF on POSIX, CR LF on Windows.
#ifdef _WIN32
inline const std::string Eol = "\r\n";
#else
inline const std::string Eol = "\n";
#endif

// A failure the tests provoke, as the platform reports it: the system's code
// and the text the tool shows for it. The platforms define the ones the
// shared tests use: MissingFile, MissingDirectory (a missing directory on
// the way to a file) and DirectoryAsRedirection (a directory named as a
// child's redirection file).
struct SystemFailure {
  int Code;
  std::string Text;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction. Path() is its real path, so that it
// compares equal to what the current directory reads after entering it.
class TempDir {
public:
#ifdef _WIN32
  TempDir() {
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100)
        throw std::runtime_error("cannot create a temporary directory");
      auto dir = std::filesystem::temp_directory_path() / ("kxr2ut." + std::to_string(random()));
      if (std::filesystem::create_directory(dir))
        path_ = std::filesystem::absolute(dir).string();
    }
  }
#else
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxr2ut.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = std::filesystem::canonical(pattern).string();
  }
#endif
  ~TempDir() {
    std::error_code ec;
    // Make everything removable again (tests may take permissions away).
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (!it->is_symlink(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const {
    return path_;
  }
  // A path inside the directory; "/" in rel stands for the platform's
  // delimiter.
  std::string operator/(const std::string& rel) const {
#ifdef _WIN32
    return path_ + "\\" + std::filesystem::path(rel).make_preferred().string();
#else
    return path_ + "/" + rel;
#endif
  }

private:
  std::string path_;
};

// Restores the current directory on destruction.
class CwdGuard {
public:
  CwdGuard() : saved_(std::filesystem::current_path().string()) {}
  ~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    if (ec)
      ADD_FAILURE() << "could not restore the current directory " << saved_;
  }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

private:
  std::string saved_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Sends a standard stream (1 or 2) to a temporary file until Stop (or the
// destructor) puts it back; Stop returns what was written meanwhile.
class CaptureFd {
public:
  explicit CaptureFd(int fd) : fd_(fd) {
    Flush();
    file_ = std::tmpfile();
    if (!file_)
      throw std::runtime_error("tmpfile failed");
    saved_ = dup(fd_);
    if (saved_ < 0 || dup2(fileno(file_), fd_) < 0)
      throw std::runtime_error("dup2 failed");
  }
  ~CaptureFd() {
    if (saved_ >= 0)
      Stop();
  }
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  std::string Stop() {
    Flush();
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
      text.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
  }

private:
  static void Flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

#ifndef _WIN32
// Sets an environment variable for the life of the object and then restores
// the earlier state (unset or the old value).
class EnvVar {
public:
  EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      had_ = true;
      old_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A standard stream (1 or 2) sent to a file for a while, by the name the
// tests that run on every platform use.
class CaptureStdStream : public CaptureFd {
public:
  CaptureStdStream(int fd, const TempDir&) : CaptureFd(fd) {}
};

// A variable name unique to this process.
inline std::string UniqueName(const std::string& stem) {
  return "KXR2UT_" + std::to_string(getpid()) + "_" + stem;
}

// Whether two names lead to one file (the same inode), links not followed.
inline bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

inline SystemFailure MissingFile() {
  return {ENOENT, "No such file or directory"};
}
inline SystemFailure MissingDirectory() {
  return {ENOENT, "No such file or directory"};
}
inline SystemFailure DirectoryAsRedirection() {
  return {EISDIR, "Is a directory"};
}

#endif

// Runs body and returns the failure it raises as (class name, message);
// fails the test when nothing of type E is raised.
template <class E, class F> std::pair<std::string, std::string> CatchFailure(F&& body) {
  try {
    body();
  } catch (const E& e) {
    return {e.ClassName(), e.Message()};
  }
  ADD_FAILURE() << "no failure was raised";
  return {};
}

} // namespace unit

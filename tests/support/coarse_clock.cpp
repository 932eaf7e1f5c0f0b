// A file clock of whole seconds for the end-to-end tests (POSIX only), as a
// library put in front of the C library (LD_PRELOAD): every stat of a file
// below one of the directories named in KXR2_COARSE_DIRS (full paths,
// separated by ":") shows its times cut down to a multiple of
// KXR2_COARSE_SECONDS (default 1), as a file system that keeps whole
// seconds shows them (FAT keeps two, ext4 with 128-byte inodes one), while
// every other file keeps its times to the nanosecond. The library takes
// itself and its settings out of the environment as it loads, so that only
// the program started with it sees the coarse clock, not its children.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gDirs;
std::int64_t gStep = 1'000'000'000;

__attribute__((constructor)) void Load() {
  if (const char* dirs = std::getenv("KXR2_COARSE_DIRS")) {
    std::string all = dirs;
    for (std::size_t from = 0; from <= all.size();) {
      std::size_t end = all.find(':', from);
      if (end == std::string::npos)
        end = all.size();
      if (end > from)
        gDirs.push_back(all.substr(from, end - from));
      from = end + 1;
    }
  }
  if (const char* seconds = std::getenv("KXR2_COARSE_SECONDS"))
    gStep = std::atoll(seconds) * 1'000'000'000;
  if (gStep <= 0)
    gStep = 1'000'000'000;
  unsetenv("LD_PRELOAD");
  unsetenv("KXR2_COARSE_DIRS");
  unsetenv("KXR2_COARSE_SECONDS");
}

bool Below(const char* path) {
  if (path == nullptr || *path == '\0')
    return false;
  std::string full = path;
  if (full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
      return false;
    full = std::string(cwd) + "/" + full;
  }
  for (const std::string& dir : gDirs)
    if (full.compare(0, dir.size(), dir) == 0 && (full.size() == dir.size() || full[dir.size()] == '/'))
      return true;
  return false;
}

void Cut(timespec& t) {
  std::int64_t ns = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  ns -= ((ns % gStep) + gStep) % gStep;
  t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
}

} // namespace

extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  using Stat = int (*)(const char*, struct stat*);
  static const Stat real = reinterpret_cast<Stat>(dlsym(RTLD_NEXT, "stat"));
  const int result = real(path, st);
  if (result == 0 && Below(path)) {
    Cut(st->st_atim);
    Cut(st->st_mtim);
    Cut(st->st_ctim);
  }
  return result;
}

// FilesEqual on two large equal files: how fast, and how much memory.
//
// The two files are written once into a fresh temporary directory (with a
// small buffer, so that writing them does not raise the peak resident set),
// compared by FilesEqual, and removed at the end. The counters report the
// process's peak resident set size (getrusage ru_maxrss) before and after
// the comparisons and its growth: a comparison that held whole files in
// memory would grow it by about twice the file size.
//
// Size: --file_size=N[K|M|G] or the environment variable KXR2_BENCH_SIZE
// (bytes, same suffixes); default 1G. Directory: KXR2_BENCH_DIR, else
// TMPDIR, else /tmp. Iterations: KXR2_BENCH_ITERATIONS (default 1).
#include "util/Errors.h"
#include "util/FileCompare.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss; // KiB on Linux
}

// "1073741824", "512M", "1G", "64k": bytes; 0 when the text is no size.
std::uint64_t ParseSize(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text)
    return 0;
  std::uint64_t factor = 1;
  switch (*end) {
  case '\0':
    break;
  case 'k':
  case 'K':
    factor = 1ull << 10;
    ++end;
    break;
  case 'm':
  case 'M':
    factor = 1ull << 20;
    ++end;
    break;
  case 'g':
  case 'G':
    factor = 1ull << 30;
    ++end;
    break;
  default:
    return 0;
  }
  return *end == '\0' ? n * factor : 0;
}

// Writes size bytes of a fixed pseudo-random pattern, 64 KiB at a time.
bool WritePatternFile(const std::string& path, std::uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  static char block[64 * 1024];
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t left = size;
  while (left > 0) {
    for (std::size_t i = 0; i < sizeof block; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(block + i, &state, 8);
    }
    const std::size_t n = left < sizeof block ? static_cast<std::size_t>(left) : sizeof block;
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = write(fd, block + done, n - done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0) {
        close(fd);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    left -= n;
  }
  return close(fd) == 0;
}

// The temporary directory and its two files; removed on destruction.
struct BenchFiles {
  std::string dir, first, second;
  ~BenchFiles() {
    if (!first.empty())
      unlink(first.c_str());
    if (!second.empty())
      unlink(second.c_str());
    if (!dir.empty())
      rmdir(dir.c_str());
  }
};

void BM_FilesEqual_EqualFiles(benchmark::State& state, const BenchFiles* files,
                              std::uint64_t size) {
  const long before = PeakRssKiB();
  for (auto _ : state) {
    bool equal = false;
    try {
      equal = FilesEqual(files->first, files->second);
    } catch (const Exception& e) {
      state.SkipWithError((std::string(e.ClassName()) + ": " + e.Message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(equal);
    if (!equal) {
      state.SkipWithError("FilesEqual reported a difference between equal files");
      break;
    }
  }
  const long after = PeakRssKiB();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["file_size_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  state.counters["peak_rss_before_KiB"] = static_cast<double>(before);
  state.counters["peak_rss_after_KiB"] = static_cast<double>(after);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(after - before);
}

} // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  if (const char* env = std::getenv("KXR2_BENCH_SIZE"))
    size = ParseSize(env);
  // Take --file_size=... out of the arguments before the library sees them.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--file_size=", 0) == 0)
      size = ParseSize(argv[i] + std::strlen("--file_size="));
    else
      args.push_back(argv[i]);
  }
  if (size == 0) {
    std::fprintf(stderr, "files_equal_bench: the file size must be a positive number of bytes, "
                         "optionally followed by K, M or G\n");
    return 2;
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 2;

  const char* base = std::getenv("KXR2_BENCH_DIR");
  if (!base || !*base)
    base = std::getenv("TMPDIR");
  if (!base || !*base)
    base = "/tmp";

  struct statvfs fs {};
  if (statvfs(base, &fs) == 0 &&
      static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < 2 * size + (64ull << 20)) {
    std::fprintf(stderr,
                 "files_equal_bench: not enough free space in %s for two files of %llu "
                 "bytes\n",
                 base, static_cast<unsigned long long>(size));
    return 1;
  }

  BenchFiles files;
  std::string pattern = std::string(base) + "/kxr2bench.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("files_equal_bench: mkdtemp");
    return 1;
  }
  files.dir = pattern;
  files.first = files.dir + "/first.bin";
  files.second = files.dir + "/second.bin";
  if (!WritePatternFile(files.first, size) || !WritePatternFile(files.second, size)) {
    std::perror("files_equal_bench: writing the test files");
    return 1;
  }

  std::int64_t iterations = 1;
  if (const char* env = std::getenv("KXR2_BENCH_ITERATIONS"))
    iterations = std::max<std::int64_t>(1, std::atoll(env));

  benchmark::RegisterBenchmark("FilesEqual/EqualFiles", BM_FilesEqual_EqualFiles, &files, size)
      ->Iterations(iterations)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The m4 program of the twin projects in translation_records_test.cpp
// (POSIX only): it adds one "x" to the file that KXR2_M4_STARTS names, so
// that the test counts its starts, and then becomes GNU m4 (/usr/bin/m4)
// with its own arguments. A compiled program, as the translation records
// ask of the m4 they keep records for. Built a second time with
// KXR2_M4COUNT_WRAP defined, it puts "-DWRAP=yes" before them: an m4
// program that behaves otherwise, in a file of its own. With KXR2_M4_PIDS
// set, a start that translates a source (more than the program and two
// arguments: not "--version", nor the question of m4's starting state)
// adds its process id and a line end to the file it names, as GNU m4 keeps
// the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (const char* counter = std::getenv("KXR2_M4_STARTS")) {
    if (std::FILE* f = std::fopen(counter, "ab")) {
      std::fputs("x", f);
      std::fclose(f);
    }
  }
  if (const char* pids = std::getenv("KXR2_M4_PIDS")) {
    if (argc > 3) {
      if (std::FILE* f = std::fopen(pids, "ab")) {
        std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
        std::fclose(f);
      }
    }
  }
  const char* m4 = "/usr/bin/m4";
  std::vector<char*> args = {const_cast<char*>(m4)};
#ifdef KXR2_M4COUNT_WRAP
  args.push_back(const_cast<char*>("-DWRAP=yes"));
#endif
  for (int i = 1; i < argc; ++i)
    args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(m4, args.data());
  std::perror(m4);
  return 127;
}

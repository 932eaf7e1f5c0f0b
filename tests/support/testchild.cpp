// A stand-in child process for the tests. It acts on its arguments in
// order, then exits with code 0 unless told otherwise:
//   --out TEXT           write TEXT to standard output
//   --err TEXT           write TEXT to standard error
//   --record FILE        append every argument after the program name, one
//                        per line, and a line "--" to FILE
//   --cwd                write the current directory to standard output
//   --env NAME           write the variable's value (or "<unset>") to stdout
//   --stdin              write "stdin:N" with the bytes read from stdin
//   --fail-if FILE TEXT  exit 1 when FILE contains TEXT
//   --wait-for FILE      wait until FILE exists (at most 10 s; exit 3 then)
//   --exit N             exit with code N at once
//   --signal N           raise signal N at once
//   --pid FILE           append the process id and a line end to FILE
//   --ignore N           ignore signal N from now on
//   --cmdline            write the unsplit command line to standard output
//                        (Windows only: GetCommandLineA)
//   --copy-to DIR FILE   copy FILE into directory DIR under its own name (a
//                        stand-in database that receives each compile)
//   --copy-part-to DIR FILE
//                        the same with the first half of FILE only (a
//                        compile that stopped half way)
//   --lock FILE          hold an exclusive flock on FILE until the child
//                        ends, so that a test can wait for an orphaned child
//                        (POSIX only)
//   --kill-parent N      send signal N to the parent process (POSIX only)
//   --session DIR        a stand-in client for a generic session: reads
//                        commands from standard input, one a line, until
//                        its end: "read FILE" copies FILE into DIR (as
//                        --copy-to), writes each of its lines that begin
//                        with "out:" to standard output and each that
//                        begins with "err:" to standard error, exits 1 at
//                        a line "fail:", ends by signal 9 at "kill:" and
//                        waits as --wait-for at "wait:FILE"; "mark TEXT"
//                        writes TEXT and a
//                        line end; "exit N" exits with code N
//   --swap-for-link FILE TARGET
//                        move FILE to FILE.saved and leave at FILE a symbolic
//                        link to TARGET, such as /dev/full for a disk that
//                        fills while the child runs; nothing when
//                        FILE.saved exists already (POSIX only)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#endif

static std::string ReadAll(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

static int Session(const std::string& dir) {
  std::string command;
  while (std::getline(std::cin, command)) {
    if (!command.empty() && command.back() == '\r')
      command.pop_back();
    if (command.rfind("read ", 0) == 0) {
      const std::string file = command.substr(5);
      const std::string content = ReadAll(file.c_str());
      const std::size_t slash = file.find_last_of("/\\");
      std::ofstream copy(dir + "/" + (slash == std::string::npos ? file : file.substr(slash + 1)),
                         std::ios::binary | std::ios::trunc);
      copy << content;
      copy.close();
      std::istringstream lines(content);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind("out:", 0) == 0)
          std::fputs((line + "\n").c_str(), stdout);
        else if (line.rfind("err:", 0) == 0)
          std::fputs((line + "\n").c_str(), stderr);
        else if (line.rfind("fail:", 0) == 0)
          return 1;
        else if (line.rfind("kill:", 0) == 0)
          std::raise(9);
        else if (line.rfind("wait:", 0) == 0)
          for (int tries = 0; access(line.substr(5).c_str(), F_OK) != 0; ++tries) {
            if (tries > 1000)
              return 3;
#ifdef _WIN32
            Sleep(10);
#else
            usleep(10000);
#endif
          }
      }
    } else if (command.rfind("mark ", 0) == 0) {
      std::fputs((command.substr(5) + "\n").c_str(), stdout);
    } else if (command.rfind("exit ", 0) == 0) {
      return std::atoi(command.substr(5).c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
  }
  return 0;
}

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes pass unchanged, as on POSIX: no text-mode line-end translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "testchild: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--session") {
      return Session(next());
    } else if (a == "--out") {
      std::fputs(next(), stdout);
      std::fflush(stdout);
    } else if (a == "--err") {
      std::fputs(next(), stderr);
      std::fflush(stderr);
    } else if (a == "--record") {
      std::ofstream out(next(), std::ios::binary | std::ios::app);
      for (int j = 1; j < argc; ++j)
        out << argv[j] << "\n";
      out << "--\n";
    } else if (a == "--cwd") {
      char buf[4096];
      if (getcwd(buf, sizeof buf))
        std::fputs(buf, stdout);
      std::fflush(stdout);
    } else if (a == "--env") {
      const char* v = std::getenv(next());
      std::fputs(v ? v : "<unset>", stdout);
      std::fflush(stdout);
    } else if (a == "--stdin") {
      std::size_t n = 0;
      char buf[4096];
      ssize_t r;
      while ((r = read(0, buf, sizeof buf)) > 0)
        n += static_cast<std::size_t>(r);
      std::printf("stdin:%zu", n);
      std::fflush(stdout);
    } else if (a == "--fail-if") {
      const char* file = next();
      const char* text = next();
      if (ReadAll(file).find(text) != std::string::npos)
        return 1;
    } else if (a == "--wait-for") {
      const char* file = next();
      int tries = 0;
      while (access(file, F_OK) != 0) {
        if (++tries > 1000)
          return 3;
        usleep(10000);
      }
    } else if (a == "--exit") {
      return std::atoi(next());
#ifdef _WIN32
    } else if (a == "--cmdline") {
      std::fputs(GetCommandLineA(), stdout);
      std::fflush(stdout);
#endif
    } else if (a == "--copy-to" || a == "--copy-part-to") {
      std::string dest = next();
      const std::string file = next();
      const std::size_t slash = file.find_last_of("/\\");
      dest += "/" + (slash == std::string::npos ? file : file.substr(slash + 1));
      std::string content = ReadAll(file.c_str());
      if (a == "--copy-part-to")
        content.resize(content.size() / 2);
      std::ofstream out(dest, std::ios::binary | std::ios::trunc);
      out << content;
      if (!out.flush())
        return 4;
#ifndef _WIN32
    } else if (a == "--lock") {
      // The descriptor stays open, and the lock held, until the child ends.
      const int fd = open(next(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || flock(fd, LOCK_EX) != 0)
        return 5;
    } else if (a == "--kill-parent") {
      kill(getppid(), std::atoi(next()));
    } else if (a == "--swap-for-link") {
      const std::string file = next();
      const char* target = next();
      if (access((file + ".saved").c_str(), F_OK) != 0 &&
          (rename(file.c_str(), (file + ".saved").c_str()) != 0 ||
           symlink(target, file.c_str()) != 0))
        return 6;
#endif
    } else if (a == "--pid") {
      // One write, so that a reader sees whole lines even while other
      // children append theirs.
      std::ofstream out(next(), std::ios::binary | std::ios::app);
      out << (std::to_string(getpid()) + "\n") << std::flush;
    } else if (a == "--ignore") {
      std::signal(std::atoi(next()), SIG_IGN);
    } else if (a == "--signal") {
      std::signal(std::atoi(argv[i + 1]), SIG_DFL);
      std::raise(std::atoi(next()));
    }
  }
  return 0;
}

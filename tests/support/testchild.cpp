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
//   --sqlite3 DIR        a stand-in for sqlite3 as a session feeds it (one
//                        statement a line), just enough for the registry:
//                        its rows and lock are kept in DIR/db, ".read FILE"
//                        appends FILE to DIR/log (with the rows, in the
//                        transaction) and fails as sqlite3 does with exit
//                        code 1 at a line "fail". Any other statement ends
//                        it with exit code 7 and the statement on standard
//                        error, so that a change of what is sent shows.
//   --swap-for-link FILE TARGET
//                        move FILE to FILE.saved and leave at FILE a symbolic
//                        link to TARGET, such as /dev/full for a disk that
//                        fills while the child runs; nothing when
//                        FILE.saved exists already (POSIX only)
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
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

namespace fakesqlite {

// The registry's table, its lock's table and their columns.
const std::string Table = "kxr2_received";
const std::string Lock = Table + "_lock";
const char* const Columns[] = {"format_version", "project",     "source",      "digest",
                               "size",           "run_once",    "received_at", "received_by",
                               "received_on",    "kxr2_version"};

// What sqlite3 would keep in the database file.
struct Database {
  bool Made = false;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> Rows;
  std::map<std::string, std::pair<std::string, std::string>> Locks; // holder, since
  std::string Log;
};

std::string Hex(const std::string& text, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string Unhex(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// The file: "made", "row F..." and "lock P H S" lines, each field an "x"
// and its bytes in hex; the log is a file of its own.
Database Load(const std::string& dir) {
  Database db;
  std::istringstream in(ReadAll((dir + "/db").c_str()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    std::vector<std::string> fields;
    while (words >> word)
      fields.push_back(Unhex(word.substr(1)));
    if (kind == "made")
      db.Made = true;
    else if (kind == "row")
      db.Rows[{fields[1], fields[2]}] = fields;
    else if (kind == "lock")
      db.Locks[fields[0]] = {fields[1], fields[2]};
  }
  db.Log = ReadAll((dir + "/log").c_str());
  return db;
}

void Save(const std::string& dir, const Database& db) {
  std::string text = db.Made ? "made\n" : "";
  auto field = [](const std::string& value) { return " x" + Hex(value, false); };
  for (const auto& [key, row] : db.Rows) {
    text += "row";
    for (const std::string& value : row)
      text += field(value);
    text += "\n";
  }
  for (const auto& [project, lock] : db.Locks)
    text += "lock" + field(project) + field(lock.first) + field(lock.second) + "\n";
  for (const auto& [name, content] : {std::pair{"/db", text}, std::pair{"/log", db.Log}}) {
    std::ofstream(dir + name + ".new", std::ios::binary | std::ios::trunc) << content;
    std::remove((dir + name).c_str());
    std::rename((dir + name + ".new").c_str(), (dir + name).c_str());
  }
}

// A statement's shape, each quoted text as "?" and each number standing
// alone as "#", and those values in order.
std::string Shape(const std::string& statement, std::vector<std::string>& values) {
  std::string shape;
  for (std::size_t i = 0; i < statement.size();) {
    const char c = statement[i];
    const bool word = !shape.empty() && (std::isalnum(static_cast<unsigned char>(shape.back())) ||
                                         shape.back() == '_');
    if (c == '\'') {
      std::string value;
      for (++i; i < statement.size(); ++i) {
        if (statement[i] == '\'' && (i + 1 >= statement.size() || statement[i + 1] != '\''))
          break;
        if (statement[i] == '\'')
          ++i;
        value += statement[i];
      }
      ++i;
      values.push_back(value);
      shape += '?';
    } else if (std::isdigit(static_cast<unsigned char>(c)) && !word) {
      std::size_t end = i;
      while (end < statement.size() && std::isdigit(static_cast<unsigned char>(statement[end])))
        ++end;
      values.push_back(statement.substr(i, end - i));
      shape += '#';
      i = end;
    } else {
      shape += c;
      ++i;
    }
  }
  return shape;
}

std::string Joined(const std::string& separator, const std::string& each) {
  std::string text;
  for (const char* column : Columns)
    text += (text.empty() ? "" : separator) + std::string(each).replace(each.find('@'), 1, column);
  return text;
}

int Run(const std::string& dir) {
  Database db = Load(dir);
  bool transaction = false;
  int line = 0;
  auto commit = [&] {
    if (!transaction)
      Save(dir, db);
  };
  auto error = [&](const std::string& text, int at) {
    std::fprintf(stderr, "Parse error near line %d: %s\n", at, text.c_str());
    return 1;
  };
  auto answer = [](const std::string& text) { std::fputs((text + "\n").c_str(), stdout); };
  auto field = [](const std::string& value) { return Hex("x" + value, true); };
  const std::string rowsSelect =
      "SELECT ? || ? || " + Joined(" || ? || ", "hex(? || (@))") + " || ? AS kxr2 FROM " + Table +
      " WHERE project = ? ORDER BY source;";
  const std::string create =
      "CREATE TABLE IF NOT EXISTS " + Table +
      " (format_version INTEGER NOT NULL, project VARCHAR(#) NOT NULL, source VARCHAR(#) NOT "
      "NULL, digest VARCHAR(#) NOT NULL, size BIGINT NOT NULL, run_once INTEGER NOT NULL, "
      "received_at VARCHAR(#) NOT NULL, received_by VARCHAR(#) NOT NULL, received_on VARCHAR(#) "
      "NOT NULL, kxr2_version VARCHAR(#) NOT NULL, PRIMARY KEY (project, source));";
  const std::string createLock = "CREATE TABLE IF NOT EXISTS " + Lock +
                                 " (project VARCHAR(#) NOT NULL PRIMARY KEY, holder VARCHAR(#) "
                                 "NOT NULL, since VARCHAR(#) NOT NULL);";
  const std::string receipt = "INSERT OR REPLACE INTO " + Table + " (" + Joined(", ", "@") +
                              ") VALUES (#, ?, ?, ?, #, #, ?, ?, ?, ?);";
  std::string command;
  while (std::getline(std::cin, command)) {
    ++line;
    if (!command.empty() && command.back() == '\r')
      command.pop_back();
    std::vector<std::string> v;
    const std::string shape = Shape(command, v);
    const bool tableQuery = shape.find(" FROM " + Table + " ") != std::string::npos ||
                            shape.find(" FROM " + Lock + " ") != std::string::npos ||
                            shape.find("INTO " + Table) != std::string::npos ||
                            shape.find("UPDATE " + Lock) != std::string::npos;
    if (tableQuery && !db.Made)
      return error("no such table: " + Table, line);
    // The stand-in writes only to its standard output, so the reset of a
    // redirection a file left ends nothing.
    if (command == ".bail on" || command == ".mode list" || command == ".headers off" ||
        command == ".output stdout" || command == "SAVEPOINT kxr2_guard;") {
    } else if (command.rfind(".print ", 0) == 0) {
      answer(command.substr(7));
    } else if (command == "ROLLBACK;") {
      db = Load(dir);
      transaction = false;
    } else if (command == "BEGIN IMMEDIATE;") {
      if (transaction)
        return error("cannot start a transaction within a transaction", line);
      transaction = true;
    } else if (command == "COMMIT;") {
      transaction = false;
      commit();
    } else if (command.rfind(".read \"", 0) == 0 && command.back() == '"') {
      std::string file;
      for (std::size_t i = 7; i + 1 < command.size(); ++i)
        file += command[i] == '\\' ? command[++i] : command[i];
      const std::string content = ReadAll(file.c_str());
      std::istringstream lines(content);
      std::string text;
      for (int at = 1; std::getline(lines, text); ++at)
        if (text == "fail" || text == "fail\r")
          return error("near \"fail\": syntax error", at);
      db.Log += content;
      commit();
    } else if (shape == "SELECT ? || ? || hex(? || (name)) AS kxr2 FROM pragma_table_info(?);" &&
               v[3] == Table) {
      if (db.Made)
        for (const char* column : Columns)
          answer(v[0] + v[1] + field(column));
    } else if (shape == "SELECT ? || count(*) AS kxr2 FROM pragma_table_info(?);" &&
               v[1] == Table) {
      answer(v[0] + (db.Made ? "10" : "0"));
    } else if (shape == create) {
      db.Made = true;
      commit();
    } else if (shape == createLock) {
      commit();
    } else if (shape == rowsSelect) {
      for (const auto& [key, row] : db.Rows)
        if (key.first == v.back()) {
          std::string text = v[0];
          for (const std::string& value : row)
            text += v[1] + field(value);
          answer(text + v[v.size() - 2]);
        }
    } else if (shape == "SELECT ? || count(*) AS kxr2 FROM " + Table + " WHERE project = ?;") {
      std::size_t count = 0;
      for (const auto& entry : db.Rows)
        count += entry.first.first == v[1];
      answer(v[0] + std::to_string(count));
    } else if (shape == receipt) {
      db.Rows[{v[1], v[2]}] = v;
      commit();
    } else if (shape == "INSERT INTO " + Lock + " (project, holder, since) SELECT ?, ?, ? WHERE "
                        "NOT EXISTS (SELECT # FROM " + Lock + " WHERE project = ?);" &&
               v[0] == v[4]) {
      db.Locks.emplace(v[0], std::pair{v[1], v[2]});
      commit();
    } else if (shape == "SELECT ? || ? || hex(? || (holder)) || ? || hex(? || (since)) AS kxr2 "
                        "FROM " + Lock + " WHERE project = ?;") {
      if (const auto found = db.Locks.find(v[5]); found != db.Locks.end())
        answer(v[0] + v[1] + field(found->second.first) + v[3] + field(found->second.second));
    } else if (shape == "SELECT ? || count(*) AS kxr2 FROM " + Lock + " WHERE project = ?;") {
      answer(v[0] + std::to_string(db.Locks.count(v[1])));
    } else if (shape == "DELETE FROM " + Lock + " WHERE project = ? AND holder = ?;") {
      if (const auto found = db.Locks.find(v[0]);
          found != db.Locks.end() && found->second.first == v[1])
        db.Locks.erase(found);
      commit();
    } else if (shape == "UPDATE " + Lock + " SET holder = ?, since = ? WHERE project = ? AND "
                        "holder = ?;") {
      if (const auto found = db.Locks.find(v[2]);
          found != db.Locks.end() && found->second.first == v[3])
        found->second = {v[0], v[1]};
      commit();
    } else {
      std::fprintf(stderr, "testchild --sqlite3: unknown statement at line %d: %s\n", line,
                   command.c_str());
      return 7;
    }
    std::fflush(stdout);
  }
  return 0;
}

} // namespace fakesqlite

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
    } else if (a == "--sqlite3") {
      return fakesqlite::Run(next());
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

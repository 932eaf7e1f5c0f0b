// A stand-in for GNU m4 in the Windows end-to-end tests: wine cannot wait
// for the Linux m4, so the tests start this cross-built program instead. It
// understands just what the tests use:
//   -IDIR, -I DIR        a directory searched for include()d files
//   -oFILE, -o FILE      the trace file; every argument, one a line, is
//                        added to its end (GNU m4 appends to it too)
//   --define=NAME[=VAL], -DNAME[=VAL]
//                        NAME (a whole word) is replaced by VAL (or nothing)
//   other options        ignored
//   the last other argument names the input file
// Lines of the input, each one whole:
//   include(NAME)        the file NAME, looked for in the current directory,
//                        then in the -I directories in order, in its place
//   errprint(TEXT)       TEXT and a line feed go to standard error
//   m4exit(N)            ends the run at once with exit code N
//   anything else        copied, defined names replaced
// Output is byte for byte: line ends stay as the input has them. A missing
// input or include file is reported on standard error with exit code 1.
//
// With KXR2_M4STUB_REPORTS naming a file in the environment, it also plays
// what the translation records rely on, and appends one "x" to that file
// each time it starts (so that a test counts its starts):
//   --version            the first line of GNU m4's, then exit code 0
//   --debugfile=FILE     GNU m4's report of what it reads goes to FILE
//                        ("input read from", "path search for ... found",
//                        the three trace lines of each include, as with the
//                        debug flag "c"), and the -o trace file only is
//                        created, as GNU m4 leaves it when the debug output
//                        goes elsewhere
//   --freeze-state=FILE  GNU m4's starting state, as far as the records read
//                        it (the builtins that stop a reporting run and the
//                        exit builtin, "m4_" before each name after -P), goes
//                        to FILE, then exit code 0
//   --reload-state=FILE  accepted: the stand-in has none of the builtins the
//                        state stops
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::vector<std::string> includeDirs;
std::map<std::string, std::string> defines;
// The report of what was read (--debugfile); null: none.
std::FILE* report = nullptr;

void ReportRead(const std::string& name) {
  if (report)
    std::fprintf(report, "m4debug: input read from %s\n", name.c_str());
}

bool ReadAll(const std::string& name, std::string& text) {
  std::ifstream in(name, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string ReplaceDefines(const std::string& line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!IsWordChar(line[i])) {
      out += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && IsWordChar(line[end]))
      ++end;
    std::string word = line.substr(i, end - i);
    auto found = defines.find(word);
    out += found == defines.end() ? word : found->second;
    i = end;
  }
  return out;
}

// The argument of a directive line "name(argument)", if the line is one.
bool Directive(const std::string& line, const std::string& name, std::string& argument) {
  std::string body = line;
  if (!body.empty() && body.back() == '\r')
    body.pop_back();
  if (body.size() < name.size() + 2 || body.compare(0, name.size() + 1, name + "(") != 0 ||
      body.back() != ')')
    return false;
  argument = body.substr(name.size() + 1, body.size() - name.size() - 2);
  return true;
}

void Process(const std::string& text);

void Include(const std::string& name) {
  if (report)
    std::fprintf(report, "m4trace: -1- include ...\nm4trace: -1- include(%s) -> ???\n",
                 name.c_str());
  std::string text;
  if (ReadAll(name, text)) {
    ReportRead(name);
    Process(text);
  } else {
    bool found = false;
    for (const std::string& dir : includeDirs) {
      const std::string path = dir + "/" + name;
      if (ReadAll(path, text)) {
        if (report)
          std::fprintf(report, "m4debug: path search for `%s' found `%s'\n", name.c_str(),
                       path.c_str());
        ReportRead(path);
        Process(text);
        found = true;
        break;
      }
    }
    if (!found) {
      std::fprintf(stderr, "m4stub: cannot open '%s'\n", name.c_str());
      std::exit(1);
    }
  }
  // The third line: the call has returned.
  if (report)
    std::fprintf(report, "m4trace: -1- include(...)\n");
}

void Process(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    bool hasEnd = end != std::string::npos;
    std::string line = text.substr(pos, hasEnd ? end - pos : std::string::npos);
    pos = hasEnd ? end + 1 : text.size();
    std::string argument;
    if (Directive(line, "include", argument)) {
      Include(argument);
    } else if (Directive(line, "errprint", argument)) {
      std::fprintf(stderr, "%s\n", argument.c_str());
    } else if (Directive(line, "m4exit", argument)) {
      std::fflush(stdout);
      std::exit(std::atoi(argument.c_str()));
    } else {
      std::string out = ReplaceDefines(line) + (hasEnd ? "\n" : "");
      std::fwrite(out.data(), 1, out.size(), stdout);
    }
  }
}

bool WriteState(const std::string& file, bool prefixed) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f)
    return false;
  const std::string p = prefixed ? "m4_" : "";
  std::fprintf(f, "# This is a frozen state file generated by GNU M4 1.4.19\nV1\n");
  for (const char* name : {"syscmd", "esyscmd", "maketemp", "mkstemp", "builtin", "debugfile",
                           "debugmode", "traceon", "traceoff", "dumpdef", "m4exit", "include"}) {
    const std::string bound = p + name;
    std::fprintf(f, "F%zu,%zu\n%s%s\n", bound.size(), std::string(name).size(), bound.c_str(),
                 name);
  }
  std::fprintf(f, "# End of frozen state file\n");
  return std::fclose(f) == 0;
}

void Define(const std::string& definition) {
  std::size_t eq = definition.find('=');
  if (eq == std::string::npos)
    defines[definition] = "";
  else
    defines[definition.substr(0, eq)] = definition.substr(eq + 1);
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string traceFile;
  std::string input;
  std::string debugFile;
  std::string stateFile;
  bool prefixed = false;
  const char* counter = std::getenv("KXR2_M4STUB_REPORTS");
  if (counter && *counter) {
    std::ofstream count(counter, std::ios::binary | std::ios::app);
    count << "x";
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::size_t prefix) -> std::string {
      if (a.size() > prefix)
        return a.substr(prefix);
      return i + 1 < argc ? argv[++i] : "";
    };
    if (a.rfind("-I", 0) == 0)
      includeDirs.push_back(value(2));
    else if (a.rfind("-o", 0) == 0)
      traceFile = value(2);
    else if (counter && *counter && a == "--version") {
      std::printf("m4 (GNU M4) 1.4.19\n");
      return 0;
    } else if (counter && *counter && a.rfind("--debugfile=", 0) == 0)
      debugFile = a.substr(12);
    else if (counter && *counter && a.rfind("--freeze-state=", 0) == 0)
      stateFile = a.substr(15);
    else if (a == "-P")
      prefixed = true;
    else if (a.rfind("--define=", 0) == 0)
      Define(a.substr(9));
    else if (a.rfind("-D", 0) == 0)
      Define(value(2));
    else if (!a.empty() && a[0] == '-')
      continue;
    else
      input = a;
  }
  if (!stateFile.empty())
    return WriteState(stateFile, prefixed) ? 0 : 1;
  if (!traceFile.empty()) {
    std::ofstream trace(traceFile, std::ios::binary | std::ios::app);
    if (debugFile.empty())
      for (int i = 1; i < argc; ++i)
        trace << argv[i] << "\n";
  }
  if (!debugFile.empty())
    report = std::fopen(debugFile.c_str(), "ab");
  std::string text;
  if (!ReadAll(input, text)) {
    std::fprintf(stderr, "m4stub: cannot open '%s'\n", input.c_str());
    return 1;
  }
  ReportRead(input);
  Process(text);
  if (report)
    std::fclose(report);
  return 0;
}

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
  std::string text;
  if (ReadAll(name, text))
    return Process(text);
  for (const std::string& dir : includeDirs)
    if (ReadAll(dir + "/" + name, text))
      return Process(text);
  std::fprintf(stderr, "m4stub: cannot open '%s'\n", name.c_str());
  std::exit(1);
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
    else if (a.rfind("--define=", 0) == 0)
      Define(a.substr(9));
    else if (a.rfind("-D", 0) == 0)
      Define(value(2));
    else if (!a.empty() && a[0] == '-')
      continue;
    else
      input = a;
  }
  if (!traceFile.empty()) {
    std::ofstream trace(traceFile, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i)
      trace << argv[i] << "\n";
  }
  std::string text;
  if (!ReadAll(input, text)) {
    std::fprintf(stderr, "m4stub: cannot open '%s'\n", input.c_str());
    return 1;
  }
  Process(text);
  return 0;
}

#include "records/M4Report.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "util/Paths.h"
#include "util/Text.h"

namespace {

// Bound to m4's exit builtin in the reporting run: each could run a
// command, make a file, reach any builtin by its table name, or change or
// redirect the debug output that the report is read from.
const std::vector<std::string> kStopped = {"syscmd",   "esyscmd",   "maketemp",  "mkstemp",
                                           "builtin",  "debugfile", "debugmode", "traceon",
                                           "traceoff", "dumpdef"};
// Traced with their arguments: the names they read, or the builtins they
// reach without a trace of their own.
const std::vector<std::string> kFollowed = {"include", "sinclude", "undivert", "defn", "indir"};

bool IsStopped(const std::string& name) {
  return std::find(kStopped.begin(), kStopped.end(), name) != kStopped.end();
}

// What undivert takes for a diversion rather than a file: nothing, or a
// whole decimal number with an optional sign.
bool IsDiversionNumber(const std::string& arg) {
  const std::size_t digits = !arg.empty() && (arg[0] == '+' || arg[0] == '-') ? 1 : 0;
  return arg.empty() || (arg.size() > digits && std::all_of(arg.begin() + digits, arg.end(), [](char c) {
                           return c >= '0' && c <= '9';
                         }));
}

// A builtin's name as the report shows it, without the prefix.
std::string BareName(const std::string& name, bool prefixed) {
  if (!prefixed)
    return name;
  return name.starts_with("m4_") ? name.substr(3) : std::string();
}

// Splits the raw arguments of a trace line at ", ".
std::vector<std::string> TraceArguments(const std::string& args) {
  std::vector<std::string> items;
  std::size_t from = 0;
  for (std::size_t at; (at = args.find(", ", from)) != std::string::npos; from = at + 2)
    items.push_back(args.substr(from, at - from));
  items.push_back(args.substr(from));
  return items;
}

bool IsAbsoluteName(const std::string& name) {
  if (name.empty())
    return false;
  if (name[0] == '/')
    return true;
  // On Windows m4 also takes "\x" and "C:x" as absolute.
  return PathDelimiter == '\\' && (name[0] == '\\' || (name.size() >= 2 && name[1] == ':'));
}

} // namespace

TM4Arguments ReadM4Arguments(const std::vector<std::string>& argv, const std::string& traceFile) {
  TM4Arguments result;
  if (argv.size() < 3 || argv[argv.size() - 2] != "-o" + traceFile)
    return result;
  const std::size_t end = argv.size() - 2;
  for (std::size_t i = 1; i < end; ++i) {
    const std::string& item = argv[i];
    // Standard input ("-") is nothing a record can vouch for.
    if (item == "-")
      return result;
    if (item.size() < 2 || item[0] != '-')
      continue; // a file operand
    if (item.starts_with("--")) {
      static const std::vector<std::string> flags = {"--prefix-builtins", "--quiet",     "--silent",
                                                     "--fatal-warnings",  "--synclines", "--gnu",
                                                     "--interactive"};
      static const std::vector<std::string> valued = {"--define", "--undefine", "--include",
                                                      "--nesting-limit", "--hashsize"};
      if (std::find(flags.begin(), flags.end(), item) != flags.end()) {
        result.Prefixed = result.Prefixed || item == "--prefix-builtins";
        continue;
      }
      const std::size_t eq = item.find('=');
      const std::string name = item.substr(0, eq);
      if (std::find(valued.begin(), valued.end(), name) == valued.end())
        return result;
      std::string value;
      if (eq != std::string::npos)
        value = item.substr(eq + 1);
      else if (i + 1 < end)
        value = argv[++i];
      else
        return result;
      if (name == "--include")
        result.IncludeDirs.push_back(value);
      continue;
    }
    // Short options, possibly clustered ("-PQ", "-PDx=1").
    for (std::size_t k = 1; k < item.size(); ++k) {
      const char c = item[k];
      if (std::string("PQEsgi").find(c) != std::string::npos) {
        result.Prefixed = result.Prefixed || c == 'P';
        continue;
      }
      if (std::string("DUILH").find(c) == std::string::npos)
        return result;
      std::string value = item.substr(k + 1);
      if (value.empty()) {
        if (i + 1 >= end)
          return result;
        value = argv[++i];
      }
      if (c == 'I')
        result.IncludeDirs.push_back(value);
      break;
    }
  }
  result.Understood = true;
  return result;
}

bool AcceptedM4Version(const std::string& firstLine) {
  const std::string marker = "(GNU M4) ";
  const std::size_t at = firstLine.find(marker);
  if (!firstLine.starts_with("m4 ") || at == std::string::npos)
    return false;
  const std::string version = firstLine.substr(at + marker.size());
  if (!version.starts_with("1.4."))
    return false;
  std::size_t digits = 4;
  while (digits < version.size() && version[digits] >= '0' && version[digits] <= '9')
    ++digits;
  if (digits == 4 || digits - 4 > 4)
    return false;
  return std::stoi(version.substr(4, digits - 4)) >= 13;
}

std::vector<std::string> ReportArguments(bool prefixed, const std::string& debugFile,
                                         const std::string& stateFile) {
  const std::string p = prefixed ? "m4_" : "";
  // "c": a traced call is reported as soon as its arguments are collected,
  // before it runs; a call of a stopped builtin ends m4 before the line
  // that the report would otherwise have had after it.
  std::vector<std::string> args = {"--debugfile=" + debugFile, "-dacip",
                                   "--reload-state=" + stateFile};
  for (const std::vector<std::string>* names : {&kStopped, &kFollowed})
    for (const std::string& name : *names)
      args.push_back("-t" + p + name);
  return args;
}

std::vector<std::string> FreezeArguments(bool prefixed, const std::string& stateFile) {
  std::vector<std::string> args;
  if (prefixed)
    args.push_back("-P");
  args.push_back("--freeze-state=" + stateFile);
  return args;
}

namespace {

// Reads "<a>,<b>" and a line break (LF, or CR LF from an m4 that writes
// its state as text) at text[at]; at moves past them.
bool ReadLengths(const std::string& text, std::size_t& at, std::size_t& a, std::size_t& b,
                 std::string& lineEnd) {
  auto number = [&](std::size_t& n) {
    const char* first = text.data() + at;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), n);
    if (ec != std::errc() || ptr == first)
      return false;
    at = static_cast<std::size_t>(ptr - text.data());
    return true;
  };
  if (!number(a) || at >= text.size() || text[at] != ',')
    return false;
  ++at;
  if (!number(b))
    return false;
  lineEnd = text.compare(at, 2, "\r\n") == 0 ? "\r\n" : text.compare(at, 1, "\n") == 0 ? "\n" : "";
  at += lineEnd.size();
  return !lineEnd.empty();
}

} // namespace

std::string StoppingState(const std::string& frozen, bool prefixed) {
  const std::string p = prefixed ? "m4_" : "";
  std::string state;
  std::set<std::string> bound;
  bool version = false;
  bool exitBuiltin = false;
  std::size_t at = 0;
  while (at < frozen.size()) {
    const char kind = frozen[at];
    if (kind == '#') {
      const std::size_t end = frozen.find('\n', at);
      if (end == std::string::npos)
        return {};
      state.append(frozen, at, end + 1 - at);
      at = end + 1;
      continue;
    }
    if (kind == 'V') {
      // The only format of the m4 versions whose reports this unit reads.
      const std::string line = frozen.substr(at, frozen.compare(at, 4, "V1\r\n") == 0 ? 4 : 3);
      if (version || (line != "V1\n" && line != "V1\r\n"))
        return {};
      version = true;
      state += line;
      at += line.size();
      continue;
    }
    // A builtin under a name ("F"), or a text ("T"): nothing else is in the
    // state m4 starts with.
    if (!version || (kind != 'F' && kind != 'T'))
      return {};
    std::size_t nameLength = 0, valueLength = 0;
    std::string lineEnd;
    ++at;
    if (!ReadLengths(frozen, at, nameLength, valueLength, lineEnd) ||
        nameLength > frozen.size() - at || valueLength > frozen.size() - at - nameLength ||
        frozen.compare(at + nameLength + valueLength, lineEnd.size(), lineEnd) != 0)
      return {};
    const std::string name = frozen.substr(at, nameLength);
    std::string value = frozen.substr(at + nameLength, valueLength);
    at += nameLength + valueLength + lineEnd.size();
    if (kind == 'F') {
      const std::string bare = BareName(name, prefixed);
      exitBuiltin = exitBuiltin || (name == p + "m4exit" && value == "m4exit");
      if (IsStopped(bare)) {
        // Each once, as the builtin of its own name.
        if (value != bare || !bound.insert(bare).second)
          return {};
        value = "m4exit";
      }
    }
    state += kind + std::to_string(nameLength) + "," + std::to_string(value.size()) + lineEnd +
             name + value + lineEnd;
  }
  if (!version || !exitBuiltin || bound.size() != kStopped.size())
    return {};
  return state;
}

TM4Report ReadM4Report(const std::string& text, bool prefixed) {
  TM4Report report;
  std::set<std::string> seen;
  auto addName = [&](const std::string& name) {
    if (seen.insert(name).second)
      report.Names.push_back(name);
  };
  std::set<std::string> foundFiles;

  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;

    if (line == "m4debug: input exhausted")
      continue;
    if (line.starts_with("m4debug: input read from ")) {
      // A file found by a search was reported just before under the name
      // looked for; any other was opened under its own name.
      const std::string title = line.substr(25);
      if (foundFiles.count(title) == 0) {
        addName(title);
        report.Opened.insert(title);
      }
      continue;
    }
    if (line.starts_with("m4debug: input reverted to ")) {
      // "<file>, line <n>"
      const std::size_t comma = line.rfind(", line ");
      const std::string number = comma == std::string::npos ? "" : line.substr(comma + 7);
      if (number.empty() ||
          !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        report.Tainted = true;
      continue;
    }
    if (line.starts_with("m4debug: path search for `") && line.ends_with("'")) {
      const std::string body = line.substr(26, line.size() - 27);
      const std::string middle = "' found `";
      const std::size_t at = body.find(middle);
      if (at == std::string::npos || body.find(middle, at + 1) != std::string::npos) {
        report.Tainted = true;
        continue;
      }
      const std::string name = body.substr(0, at);
      const std::string file = body.substr(at + middle.size());
      report.Found.emplace_back(name, file);
      foundFiles.insert(file);
      addName(name);
      report.Opened.insert(name);
      continue;
    }
    if (line.starts_with("m4trace: -")) {
      // Three lines per call: "m4trace: -<level>- <name> ..." when the name
      // is seen, "<name>(<raw arguments>) -> ???" (no parentheses without
      // arguments) once they are collected, and "<name>(...)" (or "<name>")
      // after the call. The second tells what the call reads; a call of a
      // stopped builtin ends m4 right after it.
      const std::size_t dash = line.find("- ", 10);
      if (dash == std::string::npos) {
        report.Tainted = true;
        continue;
      }
      std::string call = line.substr(dash + 2);
      const std::string collected = " -> ???";
      if (!call.ends_with(collected)) {
        std::string bare = call;
        if (bare.ends_with(" ..."))
          bare.resize(bare.size() - 4);
        else if (bare.ends_with("(...)"))
          bare.resize(bare.size() - 5);
        bare = BareName(bare, prefixed);
        if (bare.empty() || IsStopped(bare) ||
            std::find(kFollowed.begin(), kFollowed.end(), bare) == kFollowed.end())
          report.Tainted = true;
        continue;
      }
      call.resize(call.size() - collected.size());
      const std::size_t open = call.find('(');
      const std::string name = BareName(call.substr(0, open), prefixed);
      std::string args;
      if (open != std::string::npos) {
        if (!call.ends_with(")")) {
          report.Tainted = true;
          continue;
        }
        args = call.substr(open + 1, call.size() - open - 2);
      }
      if (name.empty() || IsStopped(name) ||
          std::find(kFollowed.begin(), kFollowed.end(), name) == kFollowed.end()) {
        report.Tainted = true;
        continue;
      }
      if (name == "defn" || name == "indir") {
        // A builtin reached by name runs without a trace of its own.
        for (const std::string& arg : TraceArguments(args)) {
          const std::string bare = BareName(arg, prefixed);
          for (const std::string& candidate : {arg, bare})
            if (IsStopped(candidate) ||
                std::find(kFollowed.begin(), kFollowed.end(), candidate) != kFollowed.end())
              report.Tainted = true;
        }
        continue;
      }
      // include, sinclude, undivert: the raw arguments cannot be told apart
      // when one holds ", ".
      if (args.find(", ") != std::string::npos) {
        report.Tainted = true;
        continue;
      }
      if (open != std::string::npos && !args.empty())
        addName(args);
      if (name == "undivert" && !IsDiversionNumber(args))
        report.Opened.insert(args);
      continue;
    }
    report.Tainted = true;
  }
  return report;
}

std::vector<std::string> SearchCandidates(const std::string& name,
                                          const std::vector<std::string>& dirs) {
  std::vector<std::string> candidates = {name};
  if (IsAbsoluteName(name))
    return candidates;
  for (const std::string& dir : dirs) {
    // m4 joins with "/" unless the directory ends in a delimiter already.
    const bool ends = !dir.empty() && (dir.back() == '/' || dir.back() == PathDelimiter);
    candidates.push_back(dir + (ends || dir.empty() ? "" : "/") + name);
  }
  return candidates;
}

std::vector<std::string> SplitM4Path(const std::string& value) {
  std::vector<std::string> dirs;
  for (const std::string& dir : SplitAt(value, ':'))
    dirs.push_back(dir.empty() ? "." : dir);
  return dirs;
}

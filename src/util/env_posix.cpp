// POSIX environment and process command line.
#include <cstdlib>

#include "util/CommandLine.h"
#include "util/EnvExpand.h"
#include "util/Text.h"

extern char** environ;

std::optional<std::string> LookupEnvVar(const std::string& name) {
  if (const char* value = std::getenv(name.c_str()))
    return std::string(value);
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq != std::string_view::npos && SameTextAscii(text.substr(0, eq), name))
      return std::string(text.substr(eq + 1));
  }
  return std::nullopt;
}

std::string ExpandEnvVars(const std::string& text) {
  return ExpandEnvVarsByLookup(text);
}

TCommandLine ProcessCommandLine(int argc, const char* const* argv) {
  TCommandLine result;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (i > 0)
      result.Text += ' ';
    result.Text += quote ? "\"" + arg + "\"" : arg;
    result.Args.push_back(std::move(arg));
  }
  return result;
}

// The manual (doc/kxr2.1) and the README tell the same: the same switches,
// the numbers each switch's description gives, and the key facts of each
// switch and of the project file, found in both texts. A fact changed in
// one text and not in the other fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadSource(const std::string& rel) {
  std::ifstream in(std::string(KXR2_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Lower case, runs of white space as one blank.
std::string Plain(const std::string& text) {
  std::string plain;
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space && (plain.empty() || plain.back() == ' '))
      continue;
    plain += space ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!plain.empty() && plain.back() == ' ')
    plain.pop_back();
  return plain;
}

// The arguments of a font macro line, double quotes grouping blanks.
std::vector<std::string> MacroArguments(const std::string& rest) {
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false, any = false;
  for (char c : rest) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any)
        args.push_back(arg);
      arg.clear();
      any = false;
    } else {
      arg += c;
      any = true;
    }
  }
  if (any)
    args.push_back(arg);
  return args;
}

// The text a roff line shows: font macros give their arguments (joined
// without blanks for the alternating ones), other requests nothing; escapes
// become the characters they stand for.
std::string RoffText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    std::string shown = line;
    if (!line.empty() && line[0] == '.') {
      const std::size_t blank = line.find(' ');
      const std::string macro = line.substr(1, blank == std::string::npos ? blank : blank - 1);
      const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
      static const std::set<std::string> joined = {"BR", "BI", "IB", "IR", "RB", "RI"};
      if (macro == "B" || macro == "I") {
        shown = rest;
        shown.erase(std::remove(shown.begin(), shown.end(), '"'), shown.end());
      } else if (joined.count(macro)) {
        shown.clear();
        for (const std::string& arg : MacroArguments(rest))
          shown += arg;
      } else {
        continue;
      }
    }
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}, {"\\-", "-"},
        {"\\(dq", "\""}, {"\\e", "\\"}, {"\\&", ""}, {"\\(em", "-"}};
    for (const auto& [from, to] : escapes)
      for (std::size_t at = shown.find(from); at != std::string::npos;
           at = shown.find(from, at + to.size()))
        shown.replace(at, from.size(), to);
    text += shown + " ";
  }
  return Plain(text);
}

// The lines of a section of a source file, from the heading "<mark><name>"
// to the next heading of that mark.
std::vector<std::string> Section(const std::string& file, const std::string& mark,
                                 const std::string& name) {
  std::vector<std::string> section;
  bool in = false;
  for (const std::string& line : LinesOf(ReadSource(file))) {
    if (line.rfind(mark, 0) == 0) {
      if (in)
        break;
      in = line == mark + name;
      continue;
    }
    if (in)
      section.push_back(line);
  }
  return section;
}

// A manual section, ".SH <name>"; a README section, "## <name>".
std::vector<std::string> ManualSection(const std::string& name) {
  return Section("doc/kxr2.1", ".SH ", name);
}
std::vector<std::string> ReadmeSection(const std::string& name) {
  return Section("README.md", "## ", name);
}

// The switch a description is about: "/jobs:N" and "/report:<file>" by
// their names alone.
std::string SwitchName(const std::string& text) {
  std::smatch m;
  static const std::regex name(R"((/[a-z0-9]+))");
  return std::regex_search(text, m, name) ? m[1].str() : std::string();
}

// Each switch of the manual's OPTIONS with its description.
std::map<std::string, std::string> ManualSwitches() {
  std::map<std::string, std::string> switches;
  const std::vector<std::string> lines = ManualSection("OPTIONS");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".TP" || i + 1 >= lines.size())
      continue;
    const std::string name = SwitchName(RoffText({lines[i + 1]}));
    std::vector<std::string> body;
    std::size_t j = i + 2;
    for (; j < lines.size() && lines[j] != ".TP"; ++j)
      body.push_back(lines[j]);
    if (!name.empty() && RoffText({lines[i + 1]}).rfind(name, 0) == 0)
      switches[name] = RoffText(body);
  }
  return switches;
}

// Markdown as plain text: no backquotes, a link as its text.
std::string MarkdownText(const std::string& text) {
  std::string plain = std::regex_replace(text, std::regex(R"(\[([^\]]*)\]\([^)]*\))"), "$1");
  plain.erase(std::remove(plain.begin(), plain.end(), '`'), plain.end());
  return Plain(plain);
}

// Each switch of the README's table with its description.
std::map<std::string, std::string> ReadmeSwitches() {
  std::map<std::string, std::string> switches;
  for (const std::string& line : ReadmeSection("Command line")) {
    if (line.rfind("| `/", 0) != 0)
      continue;
    const std::size_t cell = line.find(" | ");
    switches[SwitchName(line.substr(0, cell))] = MarkdownText(line.substr(cell + 3));
  }
  return switches;
}

std::set<std::string> Numbers(const std::string& text) {
  std::set<std::string> numbers;
  static const std::regex number(R"(\b\d+\b)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it)
    numbers.insert(it->str());
  return numbers;
}

template <typename Map> std::set<std::string> Keys(const Map& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map)
    keys.insert(key);
  return keys;
}

TEST(Docs, SameSwitchesWithTheSameNumbers) {
  const auto manual = ManualSwitches();
  const auto readme = ReadmeSwitches();
  ASSERT_GE(readme.size(), 10u);
  EXPECT_EQ(Keys(manual), Keys(readme));
  for (const auto& [name, description] : readme) {
    if (!manual.count(name))
      continue;
    const std::set<std::string> inManual = Numbers(manual.at(name));
    for (const std::string& number : Numbers(description))
      EXPECT_TRUE(inManual.count(number))
          << name << ": the README gives " << number << ", the manual does not";
  }
}

// The facts each text must tell of a switch, as patterns over its plain
// text (lower case, blanks joined).
TEST(Docs, EverySwitchTellsItsKeyFactsInBoth) {
  const std::map<std::string, std::vector<std::string>> facts = {
      {"/build", {"changed or not"}},
      {"/script",
       {"compile nothing", "in project order", "does not end in a line break gets one before the "
                                               "next translation",
        "cr lf when its last line break is cr lf, else lf"}},
      {"/debug", {"kxr_debug"}},
      {"/trace", {"command line"}},
      {"/jobs", {"1 to 256", "processors"}},
      {"/report",
       {"also after a failure", "standard output", "earlier report",
        "directory does not exist", "too long", "before anything is touched"}},
      {"/target", {"before anything is touched", "not with /script", "last (one|/target) given"}},
      {"/nocache", {"/build and /trace do the same"}},
      {"/m4", {"m4"}},
      {"/dry",
       {"touch(ing)? nothing", "would be compiled", "no changes found",
        "received once by this target: not run again", "file is set to not compile",
        "would be joined into the project script",
        "file is set to stay out of the project script", "m4error.log", "lock",
        "what m4 wrote to (its )?standard error"}},
      {"/mark", {"marked as compiled", "no changes found", "not with /script or /dry"}},
      {"/status",
       {"up to date: ", "changed since received: ", "never received: ", "received once: ",
        "received, no longer listed: ", "a target without a registry is refused",
        "not with /mark or /script"}},
      {"/only",
       {"\\*\\*", "matches no source is an error before anything is touched",
        "not with /script"}},
  };
  const auto manual = ManualSwitches();
  const auto readme = ReadmeSwitches();
  EXPECT_EQ(Keys(facts), Keys(readme)) << "every switch has its facts here";
  for (const auto& [name, patterns] : facts)
    for (const std::string& pattern : patterns) {
      const std::regex fact(pattern);
      for (const auto* text : {&manual, &readme}) {
        const char* which = text == &manual ? "manual" : "README";
        const auto it = text->find(name);
        ASSERT_NE(it, text->end()) << which << " lacks " << name;
        EXPECT_TRUE(std::regex_search(it->second, fact))
            << which << ", " << name << ": \"" << pattern << "\" not in: " << it->second;
      }
    }
}

// The project file's elements, attributes and rules, in the README's
// section and the manual's.
TEST(Docs, ProjectFileTellsTheSameInBoth) {
  const std::vector<std::string> lines = ManualSection("PROJECT FILE");
  const std::string manual = RoffText(lines);
  std::string readmeText;
  for (const std::string& line : ReadmeSection("Project file"))
    readmeText += line + "\n";
  const std::string readme = MarkdownText(readmeText);
  const std::vector<std::string> facts = {
      "application", "options", "commandline", "<target name=", "include", "compile",
      "script", "once", "#file_name#", "any letter case", "well-formed xml 1.0",
      "edomparseerror", "40 characters", "utf-16", "windows-1252", "shift_jis",
      "case-sensitive", "external dtd", "(blanks|white space).*line breaks? (around|before and "
      "after)", "line break inside", "not set", "no shell", "redirections and pipes",
      "pgpassword", "isc_password", "/trace"};
  for (const std::string& pattern : facts) {
    const std::regex fact(pattern);
    EXPECT_TRUE(std::regex_search(manual, fact)) << "manual: \"" << pattern << "\"";
    EXPECT_TRUE(std::regex_search(readme, fact)) << "README: \"" << pattern << "\"";
  }
}

} // namespace

/*
 * Drives the kxr2 binary from outside and turns what it leaves behind into plain values that a
 * test can compare. A TestProject builds a temporary tree with a copy of the binary; its Run goes
 * through RunProgram to Spawn, and the RunResult that comes back feeds checks such as ExpectHelp
 * and ExpectReportedFailure. Project files come from ProjectXml and reach the disk through
 * TestProject::Write, which has to happen before the run that reads them. Files are read and
 * written in binary mode, so line ends reach the comparisons unchanged.
 */
#include "E2ESupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "E2EProcess.h"

namespace e2e {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  // For an empty file this puts only s into a failed state, which is not checked, so the result is
  // an empty string and not an error.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open leaves the stream in a failed state, so this one check after the write covers it
  // as well.
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // With Eol as LF, "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a" and an empty text
  // gives no lines.
  while (pos < text.size()) {
    std::size_t end = text.find(Eol, pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + Eol.size();
  }
  return lines;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd, const std::map<std::string, std::string>& env) {
  // The empty last argument makes Spawn capture standard output in Out.
  return Spawn(program, args, cwd, env, "");
}

RunResult RunProgramTo(const std::string& stdoutPath, const std::string& program,
                       const std::vector<std::string>& args, const fs::path& cwd) {
  return Spawn(program, args, cwd, {}, stdoutPath);
}

// For example, program kxr2 with the arguments "a b", "" and c gives: "kxr2" "a b" "" c. The
// Windows StartProgram passes an empty program and cuts off the first two characters to get the
// arguments alone, so the text must keep starting with the quoted program.
std::string CommandLineText(const std::string& program, const std::vector<std::string>& args) {
  std::string text = "\"" + program + "\"";
  for (const auto& arg : args) {
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    text += " " + (quote ? "\"" + arg + "\"" : arg);
  }
  return text;
}

TestProject::TestProject() {
  root_ = MakeTempDir("kxr2-test-");
  fs::create_directories(Dir());
  fs::create_directories(BinDir());
  // Both directories must exist by now, since copy_file does not create them. A relative
  // KXR2_BINARY is resolved against the test's own current directory.
  fs::copy_file(fs::absolute(KXR2_BINARY), Binary());
}

fs::path TestProject::Binary() const {
  return BinDir() / fs::path(KXR2_BINARY).filename();
}

TestProject::~TestProject() {
  // The overload with an error code does not throw on a file that cannot be removed, so a leftover
  // cannot end the test program from a destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TestProject::Write(const std::string& rel, const std::string& content) const {
  WriteFile(Path(rel), content);
}

std::string TestProject::Read(const std::string& rel) const {
  return ReadFile(Path(rel));
}

bool TestProject::Exists(const std::string& rel) const {
  return fs::exists(Path(rel));
}

RunResult TestProject::Run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) const {
  return RunProgram(Binary().string(), args, Dir(), env);
}

std::string TestProject::Full(const std::string& rel) const {
  return FullDir() + static_cast<char>(fs::path::preferred_separator) +
         fs::path(rel).make_preferred().string();
}

std::string Banner() {
  return "KXR2 1.0.3 (Kestrax 2)" + Eol + "Console build tool for macro-expanded SQL sources" +
         Eol + Eol;
}

void ExpectHelp(const RunResult& r, const std::string& manual) {
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.Out.ends_with(Eol)) << r.Out;
  EXPECT_EQ(r.Out.find("KXR2 "), std::string::npos) << "no banner";
  const std::vector<std::string> lines = Lines(r.Out);
  // ASSERT leaves the function here, because front() and back() below need at least one line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("Usage: kxr2 <project file>", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back(), "Manual: " + manual);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    // Lines has already cut at each Eol, so a CR or LF still found here is not part of a proper
    // line end.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a stray line break in: " << line;
  }
  const std::vector<std::string> switches = {
      "/build",         "/script",  "/debug",      "/trace",          "/jobs",
      "/jobs:N",        "/dry",     "/mark",       "/only:<pattern>", "/report:<file>",
      "/target:<name>", "/nocache", "/m4:<option>"};
  for (const std::string& name : switches) {
    int count = 0;
    // The blank after the name keeps "/jobs" from also counting the line of "/jobs:N". Requiring
    // exactly one match catches a switch that is missing as well as one listed twice.
    for (const std::string& line : lines)
      if (line.rfind("  " + name + " ", 0) == 0)
        ++count;
    EXPECT_EQ(count, 1) << name;
  }
}

std::string TestChild() {
  // Absolute in the platform's own form (a drive letter under Windows), so
  // that the tool can start it from any current directory.
  return fs::absolute(KXR2_TESTCHILD).string();
}

std::string Transcript(const std::vector<std::string>& lines) {
  std::string text = Banner();
  for (const auto& line : lines)
    text += line + Eol;
  return text;
}

// Works in one pass over the input, so the "&" of an inserted entity is not escaped again: "a<&"
// becomes "a&lt;&amp;". Quotes stay as they are, which suits element text but not attribute
// values.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string ProjectXml(const ProjectContent& content) {
  std::string xml = "<?xml version=\"1.0\"?>\n<project>\n  <m4Info>\n";
  xml += "    <application>" + XmlEscape(content.Application) + "</application>\n";
  for (const auto& option : content.Options)
    xml += "    <options>" + XmlEscape(option) + "</options>\n";
  xml += "  </m4Info>\n  <isqlInfo>\n";
  xml += "    <commandLine>" + XmlEscape(content.CommandLine) + "</commandLine>\n";
  xml += "  </isqlInfo>\n  <includes>\n";
  for (const auto& include : content.Includes)
    xml += "    <include>" + XmlEscape(include) + "</include>\n";
  xml += "  </includes>\n  <sourceFiles>\n";
  for (const auto& file : content.Files) {
    xml += "    <file";
    // Attributes go in unescaped, so the caller supplies them as valid XML.
    if (!file.Attributes.empty())
      xml += " " + file.Attributes;
    xml += ">" + XmlEscape(file.Name) + "</file>\n";
  }
  xml += "  </sourceFiles>\n</project>\n";
  return xml;
}

std::string ChildCommand(const std::string& arguments) {
  return "\"" + TestChild() + "\" " + arguments;
}

std::vector<std::vector<std::string>> RecordedCalls(const fs::path& file) {
  std::vector<std::vector<std::string>> calls;
  if (!fs::exists(file))
    return calls;
  std::istringstream in(ReadFile(file));
  std::vector<std::string> call;
  std::string line;
  while (std::getline(in, line)) {
    // A "--" line closes a call: the lines a, b, --, -- give one call with a and b and one without
    // arguments. Lines after the last "--" are not returned, so a call without its closing line is
    // left out.
    if (line == "--") {
      calls.push_back(call);
      call.clear();
    } else {
      call.push_back(line);
    }
  }
  return calls;
}

std::map<std::string, std::string> Snapshot(const fs::path& dir,
                                            const std::vector<std::string>& skip) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // Lexically: fs::relative would resolve a symbolic link to its target.
    std::string rel = it->path().lexically_relative(dir).string();
    bool skipped = false;
    // The added "/" limits the match to whole names: "bin" skips bin and bin/x, but not bin2.
    for (const auto& s : skip)
      skipped = skipped || rel == s || rel.starts_with(s + "/");
    if (skipped) {
      // Keeps the iterator out of a skipped directory, so nothing below it is visited or read.
      if (it->is_directory() && !it->is_symlink())
        it.disable_recursion_pending();
      continue;
    }
    // Links are tested first because is_directory follows them, and a link to a directory would
    // otherwise be recorded as "dir".
    if (it->is_symlink())
      files[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      files[rel] = "dir";
    else
      files[rel] = ReadFile(it->path());
  }
  return files;
}

std::vector<std::string> WaitForLines(const fs::path& path, std::size_t count) {
  std::vector<std::string> lines;
  for (int tries = 0; tries < 1000; ++tries) {
    // Each round reads the whole file again, so lines from the round before must go or they would
    // be counted twice.
    lines.clear();
    std::istringstream in(fs::exists(path) ? ReadFile(path) : "");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    if (lines.size() >= count)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

void ExpectReportedFailure(const TestProject& p, const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, message + Eol);
  // Stops here when the log is missing, since ReadFile would throw.
  ASSERT_TRUE(fs::exists(p.ErrorLog()));
  EXPECT_EQ(ReadFile(p.ErrorLog()), message);
}

void MarkReceived(const TestProject& p, ProjectContent content,
                  const std::vector<std::pair<std::string, std::string>>& sources) {
  // content is the caller's copy, so replacing its files leaves the caller's own list as it was.
  content.Files.clear();
  for (const auto& [name, text] : sources) {
    p.Write(name, text);
    content.Files.push_back({name});
  }
  p.Write("p.xml", ProjectXml(content));
  const RunResult r = p.Run({"p.xml", "/mark", "/nocache"});
  // Throws instead of using EXPECT, so that a test does not go on from a state that was never set
  // up.
  if (r.ExitCode != 0)
    throw std::runtime_error("the marking run failed: " + r.Err);
}

} // namespace e2e

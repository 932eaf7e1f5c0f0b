// Entries whose translation would destroy a file that is not theirs are
// refused before anything is deleted, copied or created.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "E2ESupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

struct Case {
  std::string Entry;
  std::function<void(const TestProject&)> Setup;
};

// Runs the single entry in plain, build and script mode and checks each time
// that the run stops with message right after the entry's progress line and
// that no file outside bin/ changed.
void ExpectRefused(const Case& c, const std::string& message) {
  for (const char* mode : {"", "/build", "/script"}) {
    SCOPED_TRACE(c.Entry + " " + mode);
    TestProject p;
    c.Setup(p);
    p.Write("p.xml", ProjectXml({.CommandLine = ChildCommand("--record calls.txt"),
                                 .Files = {{c.Entry, ""}}}));
    auto before = Snapshot(p.Root(), {"bin"});
    std::vector<std::string> args = {"p.xml"};
    if (*mode)
      args.push_back(mode);
    RunResult r = p.Run(args);
    const std::string source = fs::path(p.Full(c.Entry)).lexically_normal().string();
    const std::string text = message + source;
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, Transcript({"Source file: " + source}));
    EXPECT_EQ(r.Err, text + "\r\n");
    EXPECT_EQ(ReadFile(p.ErrorLog()), text);
    EXPECT_EQ(Snapshot(p.Root(), {"bin"}), before);
  }
}

} // namespace

TEST(Safety, RefusesSourceThatIsItsOwnTranslation) {
  const std::vector<Case> cases = {
      {"views.sql", [](const TestProject& p) { p.Write("views.sql", "create view v;\n"); }},
      {"sub/../views.sql", [](const TestProject& p) { p.Write("views.sql", "create view v;\n"); }},
      {"linked.abc",
       [](const TestProject& p) {
         p.Write("linked.abc", "linked\n");
         fs::create_symlink("linked.abc", p.Path("linked.sql"));
       }},
      {"hard.abc",
       [](const TestProject& p) {
         p.Write("hard.abc", "hard\n");
         fs::create_hard_link(p.Path("hard.abc"), p.Path("hard.sql"));
       }},
  };
  for (const auto& c : cases)
    ExpectRefused(c, "Source file would be overwritten by its translation: ");
}

TEST(Safety, RefusesSourceNameTooShortToTranslateBesideIt) {
  // Each decoy is the file the translation would otherwise have replaced.
  const std::vector<Case> cases = {
      {"ab",
       [](const TestProject& p) {
         p.Write("ab", "ab\n");
         WriteFile(p.Root() / "projsql", "decoy\n");
       }},
      {"x",
       [](const TestProject& p) {
         p.Write("x", "x\n");
         WriteFile(p.Root() / "prosql", "decoy\n");
       }},
      {"sub/ab",
       [](const TestProject& p) {
         p.Write("sub/ab", "ab\n");
         p.Write("subsql", "decoy\n");
       }},
  };
  for (const auto& c : cases)
    ExpectRefused(c, "Source file name too short to translate beside it: ");
}

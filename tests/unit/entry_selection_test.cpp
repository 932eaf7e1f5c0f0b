// "/only:<pattern>": the path each entry is matched by, and which entries a
// list of patterns selects.
#include "run/EntrySelection.h"

#include "common/KXRExceptions.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A full path on this platform from one written with "/".
std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/')
      c = PathDelimiter;
  return path;
}

// The root of full paths: "C:" on Windows, nothing on POSIX.
std::string Root() {
  return PathDelimiter == '\\' ? "C:" : "";
}

TEST(EntrySelection, PatternPathIsRelativeWithSlashes) {
  const std::string base = Native(Root() + "/work/proj/");
  struct Case {
    std::string Source; // written with "/"
    std::string Path;
  };
  const std::vector<Case> cases = {
      {"/work/proj/a.m4", "a.m4"},
      {"/work/proj/sub/deep/a.m4", "sub/deep/a.m4"},
      {"/work/shared/a.m4", "../shared/a.m4"},
      {"/a.m4", "../../a.m4"},
      // A name that merely begins like the project directory is outside it.
      {"/work/project2/a.m4", "../project2/a.m4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PatternPathOf(Native(Root() + c.Source), base), c.Path) << c.Source;
}

TEST(EntrySelection, SelectsInProjectOrderAndRefusesAPatternThatMatchesNothing) {
  const std::vector<std::string> paths = {"a.m4", "sub/b.m4", "sub/deep/c.m4", "d.sqm"};
  struct Case {
    std::vector<std::string> Patterns;
    std::vector<int> Selected;
  };
  const std::vector<Case> cases = {
      {{}, {0, 1, 2, 3}},
      {{"*.m4"}, {0}},
      {{"sub/**"}, {1, 2}},
      {{"**/*.m4"}, {0, 1, 2}},
      // Later patterns add; an entry matched twice is processed once, in
      // project order.
      {{"d.sqm", "sub/*.m4", "**/b.m4"}, {1, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SelectEntries(c.Patterns, paths, "/p/p.xml"), c.Selected);

  try {
    SelectEntries({"*.m4", "sub/x*"}, paths, "/p/p.xml");
    FAIL() << "no refusal";
  } catch (const EKXRException& e) {
    EXPECT_EQ(e.Message(), "Switch /only:sub/x* matches no source file of project file /p/p.xml");
  }
}

} // namespace

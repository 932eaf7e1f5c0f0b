// The program search on POSIX: execvp's rules for the runner, the full
// path the translation records describe, and the proof that the runner
// starts the file the records name.
#include "util/ProgramSearch.h"

#include "ExecProcessSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using unit::TempDir;
using unit::WriteFile;

// A shell script that writes its tag into the file named by its first
// argument, so that a test can tell which of several same-named files ran.
void WriteTaggedProgram(const std::string& path, const std::string& tag) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, "#!/bin/sh\necho " + tag + " > \"$1\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string RealPath(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

TEST(ProgramSearch, FollowsExecvpRules) {
  TempDir t;
  WriteTaggedProgram(t / "bin/tool", "bin");
  WriteTaggedProgram(t / "other/tool", "other");
  WriteTaggedProgram(t / "tool", "here");
  std::filesystem::create_directories(t / "plain");
  WriteFile(t / "plain/tool", "not executable\n");
  std::filesystem::create_directories(t / "dir/tool");

  struct Case {
    std::string Program, BaseDir, SearchPath, Expected;
  };
  const std::vector<Case> cases = {
      // A name with a slash is taken as it stands, found or not.
      {"bin/tool", "", "", "bin/tool"},
      {"bin/tool", t.Path(), t / "other", t / "bin/tool"},
      {"./gone", t.Path(), "", t / "./gone"},
      {t / "other/tool", "/", "", t / "other/tool"},
      // A bare name: the first executable regular file along the path, in
      // order; a relative entry is taken against the base directory, an
      // empty one is the base directory itself.
      {"tool", t.Path(), "other:bin", t / "other/tool"},
      {"tool", t.Path(), "nowhere:bin:" + (t / "other"), t / "bin/tool"},
      {"tool", t.Path(), ":bin", t / "tool"},
      {"tool", t.Path(), "/nonexistent::bin", t / "tool"},
      {"tool", t.Path(), "bin/", t / "bin/tool"},
      {"tool", "", "bin", ""}, // relative to the current directory, not t
      // Passed over: a file without the execute right, a directory.
      {"tool", t.Path(), "plain:dir:other", t / "other/tool"},
      {"tool", t.Path(), "plain:dir", ""},
      {"missing", t.Path(), "bin:other:", ""},
      {"", t.Path(), "bin", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SearchProgram(c.Program, c.BaseDir, c.SearchPath), c.Expected)
        << c.Program << " in " << c.BaseDir << " along " << c.SearchPath;

  // Without a base directory a relative entry is the current directory's.
  unit::CwdGuard cwd;
  std::filesystem::current_path(t.Path());
  EXPECT_EQ(SearchProgram("tool", "", "nowhere:bin"), "bin/tool");
  EXPECT_EQ(SearchProgram("tool", "", ":bin"), "tool");
}

// The file as the records name it: a full path with links resolved.
TEST(ProgramSearch, ProgramFileIsTheFullPathOfTheFileFound) {
  TempDir t;
  std::filesystem::create_directories(t / "bin");
  std::filesystem::create_directories(t / "other");
  std::filesystem::create_directories(t / "real");
  WriteFile(t / "bin/tool", "#!/bin/sh\n");
  WriteFile(t / "other/tool", "#!/bin/sh\n");
  WriteFile(t / "other/plain", "not executable\n");
  WriteFile(t / "real/target", "#!/bin/sh\n");
  for (const char* exe : {"bin/tool", "other/tool", "real/target"})
    std::filesystem::permissions(t / exe, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(t / "real/target", t / "bin/alias");
  std::filesystem::create_directories(t / "bin/dironly");
  // "link/.." is the link target's parent for the system, t for a reading
  // of the text alone.
  std::filesystem::create_directories(t / "deep/inner");
  std::filesystem::create_symlink(t / "deep/inner", t / "link");
  WriteTaggedProgram(t / "deep/bin/tool", "deep");

  struct Case {
    std::string Program, BaseDir, SearchPath, Expected;
  };
  const std::vector<Case> cases = {
      // With a delimiter: against the base directory, found or not.
      {"bin/tool", t.Path(), "", t / "bin/tool"},
      {"./bin/../bin/tool", t.Path(), "", t / "bin/tool"},
      {"../bin/tool", t / "other", "", t / "bin/tool"},
      {t / "bin/tool", "/", "", t / "bin/tool"},
      {"bin/gone", t.Path(), "", t / "bin/gone"},
      {"bin/alias", t.Path(), "", t / "real/target"},
      {"link/../bin/tool", t.Path(), "", t / "deep/bin/tool"},
      {"bin/tool", "", "", ""}, // relative, base directory unknown
      // A bare name: the first directory of the search path that holds an
      // executable file of that name.
      {"tool", "/", t / "other" + ":" + (t / "bin"), t / "other/tool"},
      {"tool", "/", t / "bin" + ":" + (t / "other"), t / "bin/tool"},
      {"plain", "/", t / "other", ""},
      {"dironly", "/", t / "bin", ""},
      {"tool", t.Path(), "nowhere:bin", t / "bin/tool"},     // relative entry
      {"tool", t / "bin", "/nonexistent::", t / "bin/tool"}, // empty entry
      {"tool", t.Path(), "link/../bin", t / "deep/bin/tool"},
      {"alias", "/", t / "bin", t / "real/target"},
      {"missing", t.Path(), t / "bin", ""},
      {"", t.Path(), t / "bin", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgramFile(c.Program, c.BaseDir, c.SearchPath), c.Expected)
        << c.Program << " in " << c.BaseDir << " along " << c.SearchPath;
}

TEST(ProgramSearch, ChildProgramWithoutPathIsNotClaimed) {
  TempDir t;
  WriteTaggedProgram(t / "tool", "here");
  unit::EnvVar path("PATH", "");
  unsetenv("PATH");
  EXPECT_EQ(LocateChildProgram("tool", t.Path()), "");
  EXPECT_EQ(LocateChildProgram("./tool", t.Path()), t / "tool");
}

// The runner starts the very file the records' search names, whatever PATH
// holds: relative entries, an empty one, an entry through a link and "..".
TEST(ProgramSearch, RunnerStartsTheFileTheRecordsName) {
  TempDir t;
  const std::string name = "kxr2-search-" + std::to_string(getpid());
  const std::map<std::string, std::string> files = {
      {"here", t / name},
      {"near", t / ("near/" + name)},
      {"deep", t / ("deep/near/" + name)},
      {"far", t / ("far/" + name)},
  };
  for (const auto& [tag, file] : files)
    WriteTaggedProgram(file, tag);
  std::filesystem::create_directories(t / "plain");
  WriteFile(t / ("plain/" + name), "#!/bin/sh\necho plain > \"$1\"\n");
  std::filesystem::create_directories(t / "deep/inner");
  std::filesystem::create_symlink(t / "deep/inner", t / "link");

  unit::CwdGuard cwd;
  std::filesystem::current_path(t.Path());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing:near:" + (t / "far"), "near"},
      {"plain:" + (t / "far") + ":near", "far"},
      {"missing::near", "here"},
      {"link/../near:near", "deep"},
      {"./near/", "near"},
  };
  for (const auto& [path, tag] : cases) {
    unit::EnvVar searchPath("PATH", path);
    const std::string rec = t / "rec.txt";
    std::filesystem::remove(rec);
    const unit::Outcome o = unit::RunChildProcess(name + " \"" + rec + "\"");
    ASSERT_TRUE(o.Started) << path << ": " << o.ErrorText;
    EXPECT_EQ(o.ExitCode, 0u) << path;
    EXPECT_EQ(unit::ReadFile(rec), tag + "\n") << path;
    const std::string named = LocateChildProgram(name, t.Path() + "/");
    EXPECT_EQ(named, RealPath(files.at(tag))) << path;
  }
}

} // namespace

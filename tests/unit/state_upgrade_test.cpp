// What a run reads of the compile state that earlier versions of kxr2 wrote:
// one state file per project file, targets under the digest of the command
// text and the directory's path. None of it may make a source the databases
// received due again.
#include "compile/StateFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "UnitPlatform.h"
#include "compile/CompileState.h"
#include "files/RunFiles.h"

namespace {

TKnownContent Translation(std::uint64_t n) {
  return {{n, ~n}, 100 + n};
}

class StateUpgrade : public ::testing::Test {
protected:
  unit::TempDir dir_;
  const std::string projectDir_ = dir_.Path() + PathSeparator();
  const std::string shared_ = projectDir_ + StateFileName;

  static std::string PathSeparator() {
    return std::string(1, static_cast<char>(std::filesystem::path::preferred_separator));
  }

  // An earlier version's state file, written as it wrote it.
  void WriteEarlier(const std::string& name, const std::string& key,
                    const std::vector<std::pair<std::string, TKnownContent>>& received) {
    TCompileState earlier(projectDir_ + name);
    for (const auto& [source, translation] : received)
      earlier.Receive(key, source, translation);
    // Files written one after the other get times apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST_F(StateUpgrade, EveryEarlierStateFileOfTheDirectoryIsTakenIn) {
  WriteEarlier("p.xml.state", "k", {{"/p/a.mql", Translation(1)}, {"/p/o.mql", Translation(2)}});
  // Written last: where both know a source of a target, its word counts.
  WriteEarlier("q.xml.state", "k", {{"/p/o.mql", Translation(3)}, {"/p/q.mql", Translation(4)}});
  unit::WriteFile(projectDir_ + "notes.state", "another program's state\n");

  const auto read = ReadCompileState(shared_, projectDir_);
  TCompileState& state = *read;
  EXPECT_FALSE(state.Damaged());
  EXPECT_EQ(state.Received("k", "/p/a.mql"), Translation(1));
  EXPECT_EQ(state.Received("k", "/p/o.mql"), Translation(3));
  EXPECT_EQ(state.Received("k", "/p/q.mql"), Translation(4));
  // Nothing is written until the run records something; then the
  // directory's file holds all of it, and the earlier files stay as they
  // were, read no more.
  EXPECT_FALSE(unit::Exists(shared_));
  state.Receive("k", "/p/b.mql", Translation(5));
  const std::string earlier = unit::ReadFile(projectDir_ + "q.xml.state");
  WriteEarlier("p.xml.state", "k", {{"/p/z.mql", Translation(6)}});
  const auto readNext = ReadCompileState(shared_, projectDir_);
  TCompileState& next = *readNext;
  EXPECT_EQ(next.SourcesOf("k"),
            (std::vector<std::string>{"/p/a.mql", "/p/b.mql", "/p/o.mql", "/p/q.mql"}));
  EXPECT_EQ(next.Received("k", "/p/o.mql"), Translation(3));
  EXPECT_EQ(unit::ReadFile(projectDir_ + "q.xml.state"), earlier);
}

TEST_F(StateUpgrade, ADamagedEarlierStateStandsForTheWholeState) {
  WriteEarlier("p.xml.state", "k", {{"/p/o.mql", Translation(1)}});
  unit::WriteFile(projectDir_ + "q.xml.state", "kxr2-state 1\nnot a line of ours\n");
  const auto read = ReadCompileState(shared_, projectDir_);
  TCompileState& state = *read;
  // A run-once source the damaged file may know is refused, naming it.
  EXPECT_TRUE(state.Damaged());
  EXPECT_EQ(state.File(), projectDir_ + "q.xml.state");
}

TEST_F(StateUpgrade, TheDirectorysOwnStateIsReadAlone) {
  WriteEarlier("p.xml.state", "k", {{"/p/o.mql", Translation(1)}});
  WriteEarlier(StateFileName, "k", {{"/p/a.mql", Translation(2)}});
  const auto read = ReadCompileState(shared_, projectDir_);
  TCompileState& state = *read;
  EXPECT_FALSE(state.Received("k", "/p/o.mql"));
  EXPECT_EQ(state.Received("k", "/p/a.mql"), Translation(2));
}

TEST_F(StateUpgrade, ATargetUnderItsEarlierKeyIsTheTargetsOwn) {
  {
    TCompileState state(shared_);
    state.Receive("earlier", "/p/o.mql", Translation(1));
    state.Receive("other", "/p/o.mql", Translation(2));
  }
  {
    TCompileState state(shared_);
    state.AdoptTarget("earlier", "now");
    EXPECT_EQ(state.Received("now", "/p/o.mql"), Translation(1));
    EXPECT_FALSE(state.Received("earlier", "/p/o.mql"));
    // A drop under the new key must not leave the earlier entry on disk to
    // stand again.
    state.Drop("now", "/p/o.mql");
  }
  TCompileState state(shared_);
  state.AdoptTarget("earlier", "now");
  EXPECT_FALSE(state.Received("now", "/p/o.mql"));
  EXPECT_EQ(state.Received("other", "/p/o.mql"), Translation(2));
  // A target known under both keys keeps its own entries.
  state.Receive("now", "/p/a.mql", Translation(3));
  state.Receive("earlier", "/p/a.mql", Translation(4));
  state.AdoptTarget("earlier", "now");
  EXPECT_EQ(state.Received("now", "/p/a.mql"), Translation(3));
}

} // namespace

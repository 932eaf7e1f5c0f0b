#include "compile/StateFile.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "files/RunFiles.h"
#include "util/FileFacts.h"
#include "util/FileQueries.h"

namespace {

// The first bytes of every state file kxr2 writes, whatever its version.
const std::string kStateMark = "kxr2-state ";

struct TEarlierState {
  std::string Path;
  std::int64_t ModifiedNs = 0;
};

// The earlier state files of the directory, the last written first: where
// two of them know one source of one target, the last run's word counts.
std::vector<TEarlierState> EarlierStates(const std::string& projectDir,
                                         const std::string& statePath, TDisk& disk) {
  std::vector<TEarlierState> found;
  std::error_code error;
  try {
    for (std::filesystem::directory_iterator it(projectDir, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() <= std::string(EarlierStateSuffix).size() ||
          !name.ends_with(EarlierStateSuffix))
        continue;
      const std::string path = projectDir + name;
      if (path == statePath)
        continue;
      const TFileFacts facts = disk.FileFactsOf(path);
      // Only files of kxr2's own; another program's "x.state" is passed over.
      if (facts.Kind != TFileKind::Regular || FileHead(path, kStateMark.size()) != kStateMark)
        continue;
      found.push_back({path, facts.ModifiedNs});
    }
  } catch (const std::exception&) {
    // A name the system's text cannot hold: what was found so far counts.
  }
  std::sort(found.begin(), found.end(), [](const TEarlierState& a, const TEarlierState& b) {
    return a.ModifiedNs != b.ModifiedNs ? a.ModifiedNs > b.ModifiedNs : a.Path < b.Path;
  });
  return found;
}

} // namespace

std::unique_ptr<TCompileState> ReadCompileState(const std::string& statePath,
                                                const std::string& projectDir, TDisk& disk) {
  auto state = std::make_unique<TCompileState>(statePath, disk);
  if (disk.FileFactsOf(state->File()).Kind != TFileKind::Missing)
    return state;
  for (const TEarlierState& earlier : EarlierStates(projectDir, state->File(), disk)) {
    TCompileState read(earlier.Path, disk);
    if (read.Damaged())
      return std::make_unique<TCompileState>(earlier.Path, disk);
    state->TakeIn(read);
  }
  return state;
}

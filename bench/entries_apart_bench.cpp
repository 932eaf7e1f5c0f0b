// CheckEntriesApart on generated source lists: the check that runs before
// the first entry must stay small beside one m4 start per source (several
// milliseconds each), also for large projects.
//
// The sources are n names in a few directories, as a project of generated
// tables would list them; none clashes, so every name is looked at.
#include "run/ProjectChecks.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Sources(std::size_t count) {
  std::vector<std::string> sources;
  sources.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    sources.push_back("/home/build/projects/shop/src/module" + std::to_string(i % 8) + "/table_" +
                      std::to_string(i) + ".mql");
  return sources;
}

void BM_CheckEntriesApart(benchmark::State& state) {
  const std::vector<std::string> sources = Sources(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    CheckEntriesApart(sources);
  state.SetComplexityN(state.range(0));
  state.counters["per_entry_ns"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CheckEntriesApart)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

} // namespace

BENCHMARK_MAIN();

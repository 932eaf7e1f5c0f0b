// m4's debug report of a reporting run on any bytes, read with and without
// "-P". The report carries the user's own text unprefixed (trace arguments,
// file names, even line breaks inside them), so every line must be judged
// on its own: the report is tainted exactly when one of its lines taints
// alone, whatever stands around it. The names it gives are each given once,
// none holds a line break, every name found in a search directory is among
// them, and where m4 looks for each starts with the name itself. The same
// bytes are also read as m4's starting state (StoppingState). A crash, a
// sanitizer report, a leak or any exception escaping is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "records/M4Report.h"

namespace {

void Check(const std::string& text, bool prefixed) {
  const TM4Report report = ReadM4Report(text, prefixed);

  bool lineTaints = false;
  for (std::size_t from = 0; from < text.size() && !lineTaints;) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos)
      end = text.size();
    // With its line break: an empty text is an empty report, an empty line
    // in a report is a hidden trace.
    lineTaints = ReadM4Report(text.substr(from, end - from) + '\n', prefixed).Tainted;
    from = end + 1;
  }
  if (report.Tainted != lineTaints)
    std::abort();

  const std::set<std::string> names(report.Names.begin(), report.Names.end());
  if (names.size() != report.Names.size())
    std::abort();
  for (const std::string& name : report.Names)
    if (name.find('\n') != std::string::npos)
      std::abort();
  for (const auto& [name, file] : report.Found)
    if (names.count(name) == 0 || file.find('\n') != std::string::npos)
      std::abort();

  const std::vector<std::string> dirs = {"inc1", "inc2/", ""};
  for (const std::string& name : report.Names) {
    const std::vector<std::string> candidates = SearchCandidates(name, dirs);
    if (candidates.empty() || candidates.front() != name ||
        (candidates.size() != 1 && candidates.size() != 1 + dirs.size()))
      std::abort();
  }

  // The same bytes as m4's starting state: a state that stops binds every
  // stopped builtin to the exit builtin, so it is no starting state itself.
  const std::string state = StoppingState(text, prefixed);
  if (!state.empty() && !StoppingState(state, prefixed).empty())
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(text, false);
  Check(text, true);
  return 0;
}

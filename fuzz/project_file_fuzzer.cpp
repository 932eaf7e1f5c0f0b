// The project-file loader on any bytes: the document either loads into the
// five sections or fails with one of the program's own failures (derived
// from Exception). Any other exception escaping, a crash, a sanitizer
// report or a leak is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "config/XmlReader.h"
#include "util/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Only the program's name on the command line: no "/m4:" options, so the
  // section starts empty and prints nothing.
  TM4Info m4Info(std::vector<std::string>{"kxr2"});
  TISQLInfo isqlInfo;
  TIncludes includes;
  TSourceFiles sourceFiles;
  TTargets targets("/p.xml");
  try {
    TXmlDocument document;
    document.LoadFromText(bytes);
    LoadProjectSections(document.DocumentElement(), m4Info, isqlInfo, includes, sourceFiles,
                        targets);
  } catch (const Exception&) {
    // A clean failure: what the sections took so far is discarded with them.
  }
  // Every entry taken is reachable through the interface the build uses.
  // No entry is set both to run once and to run always.
  for (int i = 0; i < sourceFiles.Count(); ++i)
    if (&sourceFiles.Items(i) != sourceFiles.List[static_cast<std::size_t>(i)].get() ||
        (sourceFiles.Items(i).Once && sourceFiles.Items(i).Always))
      std::abort();
  // Every target taken has a name, no other target's, and a command line,
  // and is found by that name.
  // Its m4 options, when it has any, begin with the blank each element
  // brings.
  for (const TTarget& target : targets.List)
    if (target.Name.empty() || target.CommandLine.empty() || targets.Find(target.Name) != &target ||
        (!target.M4Options.empty() && target.M4Options[0] != ' '))
      std::abort();
  // The one-line command texts keep no layout at their ends.
  const auto trimmed = [](const std::string& text) {
    const std::string layout = " \t\r\n";
    return text.empty() ||
           (layout.find(text.front()) == std::string::npos &&
            layout.find(text.back()) == std::string::npos);
  };
  if (!trimmed(m4Info.Application) || !trimmed(isqlInfo.CommandLine))
    std::abort();
  for (const TTarget& target : targets.List)
    if (!trimmed(target.CommandLine))
      std::abort();
  return 0;
}

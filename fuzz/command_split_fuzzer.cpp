// Splitting of a command text on any bytes. It never fails, and what it
// returns can be written back: each item quoted and the items joined by one
// blank split into the same items again (an item never holds a quote).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/CommandSplit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = SplitChildCommand(text);

  std::size_t bytes = 0;
  std::string joined;
  for (const std::string& item : items) {
    if (item.find('"') != std::string::npos)
      std::abort(); // quotes are never part of an item
    bytes += item.size();
    if (!joined.empty())
      joined += ' ';
    joined += '"' + item + '"';
  }
  if (bytes > text.size())
    std::abort(); // items only take bytes of the text
  if (text.find('"') == std::string::npos) {
    // Without quotes an item never holds a separator, and no item is empty.
    for (const std::string& item : items)
      if (item.empty() || item.find_first_of(" \t") != std::string::npos)
        std::abort();
  }
  if (SplitChildCommand(joined) != items)
    std::abort();
  return 0;
}

// Quoting of one command item for the POSIX splitter (SplitChildCommand):
// double quotes group, nothing escapes, so the item stands as it is.
#include "process/CommandSplit.h"

std::string QuoteCommandItem(const std::string& item) {
  return "\"" + item + "\"";
}

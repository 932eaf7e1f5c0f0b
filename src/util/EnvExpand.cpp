/*
 * Finds %NAME% references by scanning left to right for pairs of percent signs.
 * ExpandEnvVarsByLookup puts in what lookup returns, and UnsetEnvReferences walks the same pairs
 * to list names that lookup does not know. Both loops must keep the same pairing, or the list
 * would tell of references the expansion never meets.
 */
#include "util/EnvExpand.h"

bool LeftAsIsByExpansion(std::string_view text) {
  // The cast matters where char is signed: byte 0xE9 is negative there and would pass as ASCII.
  for (char c : text)
    if (c == '%' || static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

std::string ExpandEnvVarsByLookup(const std::string& text, const TEnvLookup& lookup) {
  std::string result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('%', pos);
    if (open == std::string::npos)
      break;
    std::size_t close = text.find('%', open + 1);
    if (close == std::string::npos)
      break;
    result.append(text, pos, open - pos);
    std::string name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      // "%%" names nothing: the first percent sign is copied and the scan
      // goes on from the second, which may open a reference of its own.
      result += '%';
      pos = open + 1;
      continue;
    }
    // An undefined variable's reference stays as written.
    result += lookup(name).value_or(text.substr(open, close - open + 1));
    // The scan resumes behind the closing sign, so a value is not expanded again: with A set to
    // %B%, %A% gives %B%.
    pos = close + 1;
  }
  result.append(text, pos, std::string::npos);
  return result;
}

namespace {

bool HasVariableNameShape(std::string_view name) {
  if (name.size() < 2 || (name[0] >= '0' && name[0] <= '9'))
    return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

} // namespace

std::vector<TUnsetEnvReference> UnsetEnvReferences(const std::string& text,
                                                   const TEnvLookup& lookup) {
  std::vector<TUnsetEnvReference> unset;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    if (open == std::string::npos)
      break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string::npos)
      break;
    // Only the first of two adjacent signs is passed: in %%HOME% the second opens HOME, at
    // position 1.
    if (close == open + 1) {
      pos = open + 1;
      continue;
    }
    std::string name = text.substr(open + 1, close - open - 1);
    if (!lookup(name) && HasVariableNameShape(name))
      unset.push_back({open, std::move(name)});
    pos = close + 1;
  }
  return unset;
}

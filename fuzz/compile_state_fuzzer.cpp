// The compile state "<project file>.state" on any bytes. A text that reads
// as damaged must give no entries; one that reads must give entries that
// write out into a text that reads back to the same entries. Each line's
// checksum turns away almost every changed input before its event is read,
// so each input is read a second time with a correct checksum put in front
// of each of its whole lines (and the header in front, where the input has
// none), once in the first version's form and once in the second's, whose
// header names where the last line starts: the events themselves are then
// read. A crash, a sanitizer report,
// a leak or any exception escaping is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compile/CompileState.h"

namespace {

const std::string kHeader = "kxr2-state 1\n";

std::string Checksum(const std::string& event) {
  const TContentHash hash = HashText(event);
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.High),
                static_cast<unsigned long long>(hash.Low));
  return text;
}

// The input's whole lines as events under correct checksums; a last line
// without its line break stays as it is. version2: under the second
// version's header, naming where that last line (or the last whole one)
// starts.
std::string WithChecksums(const std::string& bytes, bool version2) {
  std::size_t at = bytes.starts_with(kHeader) ? kHeader.size() : 0;
  std::string text = version2 ? "kxr2-state 2 0000000000000000\n" : kHeader;
  std::size_t last = text.size();
  for (std::size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string event = bytes.substr(at, end - at);
    last = text.size();
    text += Checksum(event) + " " + event + "\n";
  }
  if (at < bytes.size())
    last = text.size();
  text += bytes.substr(at);
  if (version2) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(last));
    text.replace(13, 16, digits);
  }
  return text;
}

// A state that loads no file: a name under a directory that does not exist.
TCompileState& State() {
  static TCompileState state("kxr2-fuzz-missing-directory/p.xml.state");
  return state;
}

// What a state without entries writes.
const std::string& EmptyText() {
  static const std::string text =
      TCompileState("kxr2-fuzz-missing-directory/p.xml.state").Serialise();
  return text;
}

void Check(const std::string& text) {
  TCompileState& state = State();
  state.Parse(text);
  const std::string written = state.Serialise();
  if (state.Damaged()) {
    if (written != EmptyText())
      std::abort();
    return;
  }
  state.Parse(written);
  if (state.Damaged() || state.Serialise() != written)
    std::abort();
}

} // namespace

// The checksums must be the ones the state writes, or the second reading
// would only ever see damage. Checked once the state's own statics are set
// up, not during static initialisation.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TCompileState& state = State();
  for (bool version2 : {false, true}) {
    state.Parse(
        WithChecksums("received k /p/a.mql 000102030405060708090a0b0c0d0e0f 5\n", version2));
    if (state.Damaged() || !state.Received("k", "/p/a.mql"))
      std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(WithChecksums(bytes, false));
  Check(WithChecksums(bytes, true));
  return 0;
}

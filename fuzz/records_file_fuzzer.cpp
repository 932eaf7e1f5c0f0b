// The records file "<project file>.deps" on any bytes. A text that is not
// exactly a records file must give no records, whatever the store held
// before; one that is must give records that write out into a text that
// reads back to the same records, sharing one context for each text. The checksum turns away almost
// every changed input before its body is read, so each input is read a second time with its body
// under a correct header and checksum: an input that looks like a whole records file keeps its
// body, any other is taken as the body. A crash, a sanitizer report, a leak or any exception
// escaping is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "records/RecordsFile.h"

namespace {

const std::string kMagic = "kxr2-deps 3\n";
// "\n", 32 hex digits of the checksum, "\n".
constexpr std::size_t kTrailer = 34;

// The body under the header, with the checksum line that covers both.
std::string Wrapped(const std::string& body) {
  const std::string text = kMagic + body;
  return text + '\n' + ContentHashHex(HashText(text)) + '\n';
}

// A store holding one record, one version and one state, so that a failed read shows
// whether it left anything behind.
TRecordsFile Filled() {
  TRecordsFile store;
  TTranslationRecord record;
  record.Context = store.SharedContext("dir=/p/");
  record.Dependencies.push_back({"a.m4", {}, {}, false});
  store.Records["m4 s.mql"] = record;
  store.Versions["m4"] = "m4 (GNU M4) 1.4.19";
  store.States["m4"] = "V1\n";
  return store;
}

bool SameRecords(const TRecordsFile& a, const TRecordsFile& b) {
  return a.Versions == b.Versions && a.States == b.States && a.Records == b.Records;
}

void Check(const std::string& text) {
  TRecordsFile store = Filled();
  if (!store.Parse(text)) {
    if (!store.Records.empty() || !store.Versions.empty() || !store.States.empty())
      std::abort();
    return;
  }
  const std::string written = store.Serialise();
  TRecordsFile again = Filled();
  if (!again.Parse(written) || !SameRecords(store, again) || again.Serialise() != written)
    std::abort();
  // Written out, each context text stands once: read back, the records of
  // one text share it.
  std::map<std::string_view, const TRecordContext*> contexts;
  for (const auto& [command, record] : again.Records) {
    auto [known, added] = contexts.try_emplace(record.Context.Text(), &record.Context);
    if (!added && !known->second->SharesTextWith(record.Context))
      std::abort();
  }
}

} // namespace

// The wrapping must be the one the store writes, or the second reading
// would only ever see checksum failures. Checked once the store's own
// statics are set up, not during static initialisation.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string written = Filled().Serialise();
  const std::string body = written.substr(kMagic.size(), written.size() - kMagic.size() - kTrailer);
  if (Wrapped(body) != written)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  const bool whole = bytes.size() >= kMagic.size() + kTrailer && bytes.starts_with(kMagic);
  Check(Wrapped(whole ? bytes.substr(kMagic.size(), bytes.size() - kMagic.size() - kTrailer)
                      : bytes));
  return 0;
}

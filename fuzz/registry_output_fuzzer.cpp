// What a database prints back for the registry's queries, on any bytes:
// rows read from it, written out again in the plain list form, read back as
// the same rows; the lines of an answer read whole or not at all (a count
// that matches, every field decoded); a text written as a field reads back
// as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "compile/RegistryOutput.h"

namespace {

std::string ListForm(const std::vector<TRegistryRow>& rows) {
  std::string out;
  for (const TRegistryRow& row : rows) {
    out += "KXR2R";
    for (const std::string& field :
         {std::to_string(row.FormatVersion), row.Project, row.Source, row.Digest,
          std::to_string(row.Size), std::string(row.RunOnce ? "1" : "0"), row.ReceivedAt,
          row.ReceivedBy, row.ReceivedOn, row.Kxr2Version})
      out += " " + RegistryFieldHex(field);
    out += " KXR2Z\n";
  }
  return out + "KXR2E " + std::to_string(rows.size()) + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  const TRegistryRows rows = ReadRegistryRows(output, "shop");
  if (rows.Problem.empty()) {
    const TRegistryRows again = ReadRegistryRows(ListForm(rows.Rows), "shop");
    if (!again.Problem.empty() || again.Rows != rows.Rows)
      std::abort();
  } else if (!rows.Rows.empty()) {
    // Rows that cannot be used are not handed on in part.
    std::abort();
  }
  ReadRegistryColumns(output);
  ReadLockHolder(output);
  // The input as one field's text.
  const auto field = ReadRegistryAnswer("KXR2C " + RegistryFieldHex(output) + "\nKXR2E 1\n",
                                        "KXR2C", 1, false);
  if (!field || field->size() != 1 || (*field)[0][0] != output)
    std::abort();
  return 0;
}

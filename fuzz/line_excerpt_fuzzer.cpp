// The excerpt of a document's offending line, on any bytes in any of the
// encodings the reader settles on. The first input byte picks the encoding
// and the next two the offset; the rest is the document. The excerpt must
// be well-formed UTF-8, hold no line break, and have at most the number of
// characters asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/XmlLineExcerpt.h"

namespace {

// Counts the characters of well-formed UTF-8; -1 for anything else.
long Utf8Characters(const std::string& text) {
  long count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > text.size())
      return -1;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return -1;
    i += length;
  }
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3)
    return 0;
  TSourceEncoding encoding;
  encoding.Form = static_cast<TSourceEncoding::TForm>(data[0] % 4);
  for (int b = 0; b < 256; ++b)
    encoding.Map[b] = b % 7 == 0 ? -1 : (b * 131) % 0x110000; // scalar values or none
  const std::size_t offset = static_cast<std::size_t>(data[1]) << 8 | data[2];
  const std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t count = 1 + data[0] % 50;

  const std::string excerpt = LineExcerpt(bytes, offset, encoding, count);
  const long characters = Utf8Characters(excerpt);
  if (characters < 0 || static_cast<std::size_t>(characters) > count)
    std::abort();
  if (excerpt.find_first_of("\r\n") != std::string::npos)
    std::abort();
  // The document's encoding as the parser settles it never fails either.
  (void)DocumentEncoding(bytes, std::string(bytes, 0, bytes.size() < 8 ? bytes.size() : 8),
                         std::nullopt);
  return 0;
}

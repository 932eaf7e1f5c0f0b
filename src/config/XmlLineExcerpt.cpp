/*
 * Cuts the start of one line out of an XML document's raw bytes, as UTF-8 text. DocumentEncoding
 * first settles how the bytes are to be decoded, and LineExcerpt takes that result together with a
 * byte offset. It walks back from the offset to the line's start, then decodes forward through
 * NextCharacter and AppendUtf8. Malformed bytes become U+FFFD instead of stopping the excerpt.
 */
#include "config/XmlLineExcerpt.h"

#include <algorithm>
#include <cstdint>

#include "util/Text.h"

namespace {

// Does not check c, so it must be a code point of at most 0x10FFFF. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr std::uint32_t Replacement = 0xFFFD;

// Reads one character at pos and moves pos past it; malformed input reads
// as U+FFFD, one code unit at a time.
std::uint32_t NextCharacter(const std::string& bytes, std::size_t& pos,
                            const TSourceEncoding& encoding) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  switch (encoding.Form) {
  case TSourceEncoding::TForm::ByteMap: {
    // A negative map entry stands for a byte with no character.
    int c = encoding.Map[byte(pos++)];
    return c < 0 ? Replacement : static_cast<std::uint32_t>(c);
  }
  case TSourceEncoding::TForm::Utf16LE:
  case TSourceEncoding::TForm::Utf16BE: {
    const bool le = encoding.Form == TSourceEncoding::TForm::Utf16LE;
    auto unit = [&](std::size_t i) -> std::uint32_t {
      return le ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
    };
    // An odd last byte is consumed too, so that pos still advances.
    if (pos + 2 > bytes.size()) {
      pos = bytes.size();
      return Replacement;
    }
    std::uint32_t u = unit(pos);
    pos += 2;
    if (u < 0xD800 || u > 0xDFFF)
      return u;
    if (u > 0xDBFF || pos + 2 > bytes.size())
      return Replacement;
    std::uint32_t low = unit(pos);
    // The second unit stays unread, since it may be a valid character of its own.
    if (low < 0xDC00 || low > 0xDFFF)
      return Replacement;
    pos += 2;
    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  case TSourceEncoding::TForm::Utf8:
    break;
  }
  const unsigned lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF.
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || pos + length > bytes.size()) {
    ++pos;
    return Replacement;
  }
  // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  std::uint32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return Replacement;
    }
    c = c << 6 | (next & 0x3F);
  }
  // Indexed by length, to refuse overlong forms: E0 80 80 decodes to 0, below 0x800.
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return Replacement;
  }
  pos += length;
  return c;
}

} // namespace

TSourceEncoding DocumentEncoding(const std::string& bytes, const std::string& declared,
                                 const std::optional<TByteMap>& declaredMap) {
  TSourceEncoding encoding;
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    // Without a byte order mark, a zero beside a non-zero byte still shows UTF-16: "<" is 00 3C
    // here and 3C 00 in little-endian. The bytes outrank the declared name.
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 != 0)) {
      encoding.Form = TSourceEncoding::TForm::Utf16BE;
      return encoding;
    }
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 != 0 && b1 == 0)) {
      encoding.Form = TSourceEncoding::TForm::Utf16LE;
      return encoding;
    }
  }
  // A supplied map goes before the declared name.
  if (declaredMap) {
    encoding.Form = TSourceEncoding::TForm::ByteMap;
    encoding.Map = *declaredMap;
  } else if (SameTextAscii(declared, "ISO-8859-1")) {
    encoding.Form = TSourceEncoding::TForm::ByteMap;
    for (int b = 0; b < 256; ++b)
      encoding.Map[b] = b;
  }
  return encoding;
}

std::string LineExcerpt(const std::string& bytes, std::size_t offset,
                        const TSourceEncoding& encoding, std::size_t count) {
  const bool wide = encoding.Form == TSourceEncoding::TForm::Utf16LE ||
                    encoding.Form == TSourceEncoding::TForm::Utf16BE;
  const std::size_t unitSize = wide ? 2 : 1;
  offset = std::min(offset, bytes.size());
  // UTF-16 units start at even offsets, so 7 becomes 6; otherwise halves of two units would be
  // read as one.
  offset -= offset % unitSize;
  auto isBreak = [&](std::size_t i) {
    if (!wide)
      return bytes[i] == '\n' || bytes[i] == '\r';
    // Both bytes count: U+010A has the low byte 0A but is no line break.
    const std::size_t zero = encoding.Form == TSourceEncoding::TForm::Utf16LE ? i + 1 : i;
    const std::size_t low = encoding.Form == TSourceEncoding::TForm::Utf16LE ? i : i + 1;
    return bytes[zero] == 0 && (bytes[low] == '\n' || bytes[low] == '\r');
  };
  std::size_t start = offset;
  // Tests only units before the offset, so an offset on a line's first break character still
  // yields that line.
  while (start >= unitSize && !isBreak(start - unitSize))
    start -= unitSize;

  std::size_t pos = start;
  if (start == 0 && bytes.size() >= unitSize) {
    // The byte order mark is no part of the first line.
    std::size_t next = 0;
    if (NextCharacter(bytes, next, encoding) == 0xFEFF)
      pos = next;
  }
  std::string text;
  // The limit counts characters, not bytes, and a surrogate pair counts once.
  for (std::size_t chars = 0; chars < count && pos + unitSize <= bytes.size() && !isBreak(pos);
       ++chars)
    AppendUtf8(text, NextCharacter(bytes, pos, encoding));
  return text;
}

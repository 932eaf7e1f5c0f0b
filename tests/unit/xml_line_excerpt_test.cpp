// The start of the offending line of a document, decoded from the bytes as
// stored, whatever the document's encoding.
#include "config/XmlLineExcerpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// UTF-16 bytes of an ASCII text, optionally after a byte order mark.
std::string Utf16(const std::string& ascii, bool littleEndian, bool bom) {
  std::string bytes;
  auto unit = [&](unsigned u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    bytes += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
  };
  if (bom)
    unit(0xFEFF);
  for (char c : ascii)
    unit(static_cast<unsigned char>(c));
  return bytes;
}

TSourceEncoding Utf8Encoding() {
  return TSourceEncoding{};
}

TEST(XmlLineExcerpt, EncodingIsSettledAsTheParserSettlesIt) {
  TByteMap koi8{};
  for (int b = 0; b < 256; ++b)
    koi8[b] = b < 0x80 ? b : 0x400 + b; // any map: it must be the one used
  struct Case {
    std::string name, bytes, declared;
    bool map;
    TSourceEncoding::TForm form;
  };
  using F = TSourceEncoding::TForm;
  const std::vector<Case> cases = {
      {"plain", "<r/>", "", false, F::Utf8},
      {"utf-16le bom", "\xFF\xFE<\0", "", false, F::Utf16LE},
      {"utf-16be bom", "\xFE\xFF\0<", "", false, F::Utf16BE},
      {"utf-16le no bom", std::string("<\0r\0", 4), "", false, F::Utf16LE},
      {"utf-16be no bom", std::string("\0<\0r", 4), "", false, F::Utf16BE},
      // The first bytes win over a declaration.
      {"utf-16 declared single-byte", std::string("<\0?\0", 4), "KOI8-R", true, F::Utf16LE},
      {"declared code page", "<?xml?>", "KOI8-R", true, F::ByteMap},
      {"latin-1 without a map", "<?xml?>", "iso-8859-1", false, F::ByteMap},
      {"unknown declared name", "<?xml?>", "x-unknown", false, F::Utf8},
  };
  for (const auto& c : cases) {
    const TSourceEncoding e =
        DocumentEncoding(c.bytes, c.declared, c.map ? std::optional<TByteMap>(koi8) : std::nullopt);
    EXPECT_EQ(e.Form, c.form) << c.name;
    if (c.map && c.form == F::ByteMap) {
      EXPECT_EQ(e.Map[0xC1], 0x4C1) << c.name; // the parser's map, not one of its own
    }
    if (c.name == "latin-1 without a map") {
      EXPECT_EQ(e.Map[0xE9], 0xE9);
    }
  }
}

TEST(XmlLineExcerpt, LineAroundTheOffsetDecodedToUtf8) {
  struct Case {
    std::string name, bytes;
    std::size_t offset, count;
    std::string expected;
  };
  const std::string threeLines = "first\nsecond line\r\nthird";
  const std::vector<Case> cases = {
      {"first line", threeLines, 2, 40, "first"},
      {"middle of the second", threeLines, 10, 40, "second line"},
      {"at a line feed", threeLines, 5, 40, "first"},
      {"after CR LF", threeLines, 20, 40, "third"},
      {"past the end", threeLines, 1000, 40, "third"},
      {"count cuts", threeLines, 7, 3, "sec"},
      {"count in characters, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9", 0, 2, "\xC3\xA9\xC3\xA9"},
      {"byte order mark is no part of the line", "\xEF\xBB\xBFroot", 4, 40, "root"},
      {"malformed bytes read as U+FFFD",
       "a\xFF"
       "b\xC3",
       0, 40,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"overlong form is malformed", "\xC0\xAFx", 0, 40, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"surrogate in UTF-8 is malformed", "\xED\xA0\x80", 0, 1, "\xEF\xBF\xBD"},
      {"empty document", "", 0, 40, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LineExcerpt(c.bytes, c.offset, Utf8Encoding(), c.count), c.expected) << c.name;
}

TEST(XmlLineExcerpt, Utf16AndSingleByteDocuments) {
  for (bool le : {true, false}) {
    const std::string bytes = Utf16("<a>\n<b x='1'></c>\n</a>", le, true);
    TSourceEncoding e;
    e.Form = le ? TSourceEncoding::TForm::Utf16LE : TSourceEncoding::TForm::Utf16BE;
    // Every offset inside the second line, odd ones included, gives it.
    for (std::size_t offset = 2 + 2 * 4; offset < 2 + 2 * 17; ++offset)
      EXPECT_EQ(LineExcerpt(bytes, offset, e, 40), "<b x='1'></c>") << le << " " << offset;
    EXPECT_EQ(LineExcerpt(bytes, 0, e, 40), "<a>") << le;
    // A lone high surrogate, and a cut-off code unit at the end.
    std::string broken = Utf16("x", le, false);
    broken += le ? std::string("\x00\xD8", 2) : std::string("\xD8\x00", 2);
    broken += "y";
    EXPECT_EQ(LineExcerpt(broken, 0, e, 40), "x\xEF\xBF\xBD") << le;
  }

  TSourceEncoding cp;
  cp.Form = TSourceEncoding::TForm::ByteMap;
  for (int b = 0; b < 256; ++b)
    cp.Map[b] = b;
  cp.Map[0x80] = 0x20AC; // the euro sign of windows-1252
  cp.Map[0x81] = -1;     // a byte with no character
  EXPECT_EQ(LineExcerpt("caf\xE9 \x80\x81\nnext", 0, cp, 40),
            "caf\xC3\xA9 \xE2\x82\xAC\xEF\xBF\xBD");
}

} // namespace

// The project file as the POSIX reader (expat) reads it: its messages for
// malformed documents, the encodings it accepts, entities, and the tree it
// builds.
#include "common/KXRExceptions.h"
#include "config/KXRConfig.h"
#include "config/XmlReader.h"
#include "config/XmlTree.h"

#include "ConfigSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using unit::CatchFailure;
using unit::ConfigTest;
using unit::Names;
using unit::Strings;
using unit::WriteFile;

// LoadFailure returns the class name of the exception and its message. The parser's reason is left
// open here and cut off at the first line feed, while the class, the line entry and the excerpt
// must match exactly.
TEST_F(ConfigTest, ParseFailureNamesLineAndItsStart) {
  // This line is longer than the excerpt: the two opening tags take 19 characters, so a cut at 40
  // falls after the 21st digit. The wrong end tag lies behind the cut, which shows that the
  // excerpt begins at the start of the line and not at the error.
  const std::string line3 =
      "<sourceFiles><file>0123456789012345678901234567890123456789XYZ</fil></sourceFiles>";
  struct Case {
    std::string content;
    std::string line; // "Line: <n>"
    std::string text; // the first 40 characters of that line
  };
  const std::vector<Case> cases = {
      {"<?xml version=\"1.0\"?>\n<project>\n" + line3 + "\n</project>\n", "Line: 3",
       line3.substr(0, 40)},
      // CR LF line ends: the line's text holds no line break.
      {"<project>\r\n  <a></b>\r\n</project>\r\n", "Line: 2", "  <a></b>"},
      {"", "Line: 1", ""},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.content;
    const std::string& m = failure.second;
    const auto first = m.find('\n');
    // Without a line feed there would be no reason to split off, so the test stops here instead of
    // comparing a meaningless remainder.
    ASSERT_NE(first, std::string::npos) << m;
    const std::string reason = m.substr(0, first);
    EXPECT_FALSE(reason.empty()) << m;
    EXPECT_EQ(reason.find('\r'), std::string::npos) << m;
    // The message is put together again from its three parts, so anything extra, even a closing
    // line feed, fails. For the empty document it ends right after "Line: 1" and a line feed.
    EXPECT_EQ(m, reason + "\n" + c.line + "\n" + c.text) << c.content;
  }
}

// Unlike the test above, this one fixes the reason too. The texts are expat's own, so a change of
// its wording has to be followed here.
TEST_F(ConfigTest, MalformedProjectFilesFailWithReasonLineAndItsStart) {
  struct Case {
    std::string name;
    std::string content;
    std::string reason;
    int line;
    std::string text; // the start of the offending line, as UTF-8
  };
  const std::string xmlDecl1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
  const std::vector<Case> cases = {
      {"bare ampersand", "<project>\n  <file>a & b</file>\n</project>",
       "not well-formed (invalid token)", 2, "  <file>a & b</file>"},
      {"undefined entity", "<project>\n<file>&nbsp;</file>\n</project>", "undefined entity", 2,
       "<file>&nbsp;</file>"},
      {"two root elements", "<project/>\n<project/>\n", "junk after document element", 2,
       "<project/>"},
      {"duplicate attribute", "<project>\n<file compile=\"0\" compile=\"1\">a</file>\n</project>",
       "duplicate attribute", 2, "<file compile=\"0\" compile=\"1\">a</file>"},
      {"'<' in an attribute value", "<project>\n<file compile=\"<\">a</file>\n</project>",
       "not well-formed (invalid token)", 2, "<file compile=\"<\">a</file>"},
      {"control character", "<project>\n<file>a\x01</file>\n</project>",
       "not well-formed (invalid token)", 2, "<file>a\x01</file>"},
      {"invalid UTF-8", "<project>\n<file>caf\xC3(</file>\n</project>",
       "not well-formed (invalid token)", 2, "<file>caf\xEF\xBF\xBD(</file>"},
      {"text after the root", "<project/>\ntext\n", "junk after document element", 2, "text"},
      {"late XML declaration", "\n<?xml version=\"1.0\"?>\n<project/>",
       "XML or text declaration not at start of entity", 2, "<?xml version=\"1.0\"?>"},
      {"unclosed root", "<project>\n<file/>\n", "no element found", 3, ""},
      {"empty file", "", "no element found", 1, ""},
      {"mismatched end tag, CR line ends", "<project>\r<a></b>\r</project>", "mismatched tag", 2,
       "<a></b>"},
      {"byte without a character in windows-1252",
       xmlDecl1252 + "<project>\n<file>a\x81</file>\n</project>", "not well-formed (invalid token)",
       3, "<file>a\xEF\xBF\xBD</file>"},
      {"multi-byte code page", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<project/>",
       "unknown encoding", 1, "<?xml version=\"1.0\" encoding=\"Shift_JIS\""},
      {"unknown code page", "<?xml version=\"1.0\" encoding=\"x-none\"?>\n<project/>",
       "unknown encoding", 1, "<?xml version=\"1.0\" encoding=\"x-none\"?>"},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.name;
    EXPECT_EQ(failure.second, c.reason + "\nLine: " + std::to_string(c.line) + "\n" + c.text)
        << c.name;
  }
}

// UTF-16 bytes of a text, optionally after a byte order mark.
std::string Utf16(const std::u16string& text, bool littleEndian, bool bom) {
  std::string bytes;
  // Writes one code unit as two bytes. A character beyond U+FFFF is already two units in the
  // literal: U+1F600 is D83D DE00 and comes out as 3D D8 00 DE in little-endian order.
  auto put = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    bytes += littleEndian ? lo : hi;
    bytes += littleEndian ? hi : lo;
  };
  // The mark passes through the same function as the text, so its bytes follow the chosen order:
  // FF FE for little-endian, FE FF for big-endian.
  if (bom)
    put(0xFEFF);
  for (char16_t u : text)
    put(u);
  return bytes;
}

// Each document fails for the same reason, a mismatched end tag, so the cases differ only in
// encoding, line and excerpt.
TEST_F(ConfigTest, ParseFailureShowsTheLineStartAsUtf8InEveryEncoding) {
  // Holds fifty characters of two bytes each, more than an excerpt can show, so a limit counted in
  // bytes would give a visibly shorter text.
  const std::string e40 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i)
      s += "\xC3\xA9"; // é
    return s;
  }();
  // The tag "<a>" takes three of the forty characters, which leaves room for 37 of these, or 74
  // bytes.
  const std::string e37 = e40.substr(0, 37 * 2);
  struct Case {
    std::string name;
    std::string content;
    int line;
    std::string text;
  };
  // The windows-1252 case has the same characters as the first one, but stored as one byte each,
  // and must give the same excerpt. In the last case neither a mark nor a declaration names the
  // encoding, so it has to be told from the first bytes, 00 3C.
  const std::vector<Case> cases = {
      // Forty characters, not bytes; a character is never cut.
      {"UTF-8", "<p>\n<a>" + e40 + "</b>\n</p>", 2, "<a>" + e37},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF<p></q>", 1, "<p></q>"},
      {"windows-1252",
       "<?xml version='1.0' encoding='windows-1252'?>\n<p>\n<a>" + std::string(50, '\xE9') +
           "</b>\n</p>",
       3, "<a>" + e37},
      {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><p>\n<a>\xE9\xFF</b></p>", 2,
       "<a>\xC3\xA9\xC3\xBF</b></p>"},
      {"UTF-16LE with byte order mark",
       Utf16(u"<p>\r\n<a>\u00E9\u20AC\U0001F600</b>\r\n</p>", true, true), 2,
       "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</b>"},
      {"UTF-16BE without byte order mark", Utf16(u"<p><a>\u20AC</b></p>", false, false), 1,
       "<p><a>\xE2\x82\xAC</b></p>"},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.name;
    EXPECT_EQ(failure.second, "mismatched tag\nLine: " + std::to_string(c.line) + "\n" + c.text)
        << c.name;
  }
}

TEST_F(ConfigTest, EncodingsReachTheProgramAsUtf8) {
  // The name goes in as raw bytes, so the caller must already have written it in the declared
  // encoding. The text around it is ASCII, which is why the UTF-16 cases are built by Utf16
  // instead.
  auto declared = [](const std::string& encoding, const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<project><sourceFiles><file>" +
           name + "</file></sourceFiles></project>";
  };
  const std::u16string project16 = u"<project><sourceFiles><file>caf\u00E9 \u20AC.abc</file>"
                                   u"</sourceFiles></project>";
  struct Case {
    std::string name;
    std::string content;
    std::string fileName; // UTF-8
  };
  // The name that project16 spells in UTF-16, here in UTF-8. Documents in different encodings are
  // compared with this one string.
  const std::string cafeEuro = "caf\xC3\xA9 \xE2\x82\xAC.abc";
  // The same byte C4 stands for different letters in windows-1251 and KOI8-R, so these two cases
  // fail if the declared code page is mixed up or ignored.
  const std::vector<Case> cases = {
      {"UTF-8 undeclared",
       "<project><sourceFiles><file>" + cafeEuro + "</file></sourceFiles></project>", cafeEuro},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF" + declared("UTF-8", cafeEuro), cafeEuro},
      {"UTF-16LE with byte order mark", Utf16(project16, true, true), cafeEuro},
      {"UTF-16BE with byte order mark", Utf16(project16, false, true), cafeEuro},
      {"UTF-16 declared, no byte order mark",
       Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + project16, true, false), cafeEuro},
      {"US-ASCII", declared("US-ASCII", "a.abc"), "a.abc"},
      {"ISO-8859-1", declared("ISO-8859-1", "caf\xE9.abc"), "caf\xC3\xA9.abc"},
      {"windows-1252", declared("windows-1252", "caf\xE9 \x80.abc"), cafeEuro},
      {"Windows-1252 in other letter case", declared("WINDOWS-1252", "\x80"), "\xE2\x82\xAC"},
      {"windows-1250", declared("windows-1250", "\x9A"), "\xC5\xA1"},   // š
      {"windows-1251", declared("windows-1251", "\xC4"), "\xD0\x94"},   // Д
      {"KOI8-R", declared("KOI8-R", "\xC4"), "\xD0\xB4"},               // д
      {"CP866", declared("CP866", "\x80"), "\xD0\x90"},                 // А
      {"ISO-8859-15", declared("ISO-8859-15", "\xA4"), "\xE2\x82\xAC"}, // €
  };
  for (const auto& c : cases) {
    // An exception is caught for each case, so that the report names the encoding that failed and
    // the remaining cases still run.
    try {
      auto config = Load(c.content);
      EXPECT_EQ(Names(*config), Strings{c.fileName}) << c.name;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.name << " raised " << e.ClassName() << ": " << e.Message();
    }
  }
}

TEST_F(ConfigTest, InternalEntitiesAreExpanded) {
  // The entities cover four uses: plain text, an entity made of other entities, an attribute
  // value, and markup. "&twice;" becomes "inner-inner", and "&entry;" adds a whole file element,
  // which must be listed like one written out.
  auto c = Load(R"(<?xml version="1.0"?>
<!DOCTYPE project [
  <!ENTITY own "inner">
  <!ENTITY twice "&own;-&own;">
  <!ENTITY off "false">
  <!ENTITY entry "<file script='0'>c.abc</file>">
]>
<project><sourceFiles>
  <file compile="&off;">&own;.abc</file>
  <file>&twice;.abc</file>
  &entry;
</sourceFiles></project>)");
  // The checks below index the items, so a list of the wrong length must end the test here.
  ASSERT_EQ(Names(*c), (Strings{"inner.abc", "inner-inner.abc", "c.abc"}));
  // The value "false" arrives through "&off;", and the "0" of the third file comes from inside the
  // entity's own markup. Both must read as false.
  EXPECT_FALSE(c->SourceFiles->Items(0).Compile);
  EXPECT_FALSE(c->SourceFiles->Items(2).Script);
}

TEST_F(ConfigTest, ExternalEntitiesAndDtdsAreNeverLoaded) {
  // The word SECRET marks outside content: the checks at the end of this test search the failure
  // messages for it.
  WriteFile(t / "secret.txt", "SECRET");
  // Were this file read, every "file" would default to compile="false"
  // and "&own;" would read as the secret.
  WriteFile(t / "ext.dtd", "<!ATTLIST file compile CDATA \"false\">\n<!ENTITY own \"SECRET\">\n");
  // The file has no compile attribute, so the flag shows where its value came from: true is the
  // program's default, false would be the one from the DTD.
  const std::string body = "<project><sourceFiles><file>a.abc</file></sourceFiles></project>";

  // A DTD outside the document is passed over.
  for (const std::string doctype :
       {"<!DOCTYPE project SYSTEM \"ext.dtd\">",
        "<!DOCTYPE project [<!ENTITY % pe SYSTEM \"ext.dtd\"> %pe;]>"}) {
    auto c = Load(doctype + "\n" + body);
    ASSERT_EQ(Names(*c), Strings{"a.abc"}) << doctype;
    EXPECT_TRUE(c->SourceFiles->Items(0).Compile) << doctype;
  }

  // An entity whose text lies outside the document fails the load.
  struct Case {
    std::string content;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"<!DOCTYPE project [<!ENTITY ext SYSTEM \"secret.txt\">]>\n"
       "<project><sourceFiles><file>&ext;</file></sourceFiles></project>",
       "error in processing external entity reference"},
      {"<!DOCTYPE project [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>\n"
       "<project><sourceFiles><file>&ext;</file></sourceFiles></project>",
       "error in processing external entity reference"},
      {"<!DOCTYPE project [<!ENTITY ext SYSTEM \"secret.txt\">]>\n"
       "<project><sourceFiles><file compile=\"&ext;\">a</file></sourceFiles></project>",
       "reference to external entity in attribute"},
      {"<!DOCTYPE project SYSTEM \"ext.dtd\">\n"
       "<project><sourceFiles><file>&own;</file></sourceFiles></project>",
       "undefined entity"},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure(c.content);
    EXPECT_EQ(failure.first, "EDOMParseError") << c.content;
    // Only the beginning is compared, since the excerpt differs from case to case. The searches
    // that follow cover the whole message, excerpt included; "root:" is how a password file
    // usually begins.
    EXPECT_TRUE(failure.second.starts_with(c.reason + "\nLine: 2\n")) << failure.second;
    EXPECT_EQ(failure.second.find("SECRET"), std::string::npos) << failure.second;
    EXPECT_EQ(failure.second.find("root:"), std::string::npos) << failure.second;
  }
}

// Each entity repeats the one before it ten times, so "&l10;" would expand to ten thousand million
// copies of "lol", some 30 GB, from a document of under a thousand bytes. The parser has to stop
// long before that.
TEST_F(ConfigTest, EntityAmplificationIsRefused) {
  std::string entities = "<!ENTITY l0 \"lol\">\n";
  // Builds l1 as ten times "&l0;", l2 as ten times "&l1;", and so on up to l10.
  for (int i = 1; i <= 10; ++i)
    entities += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
      std::string refs;
      for (int k = 0; k < 10; ++k)
        refs += "&l" + std::to_string(i - 1) + ";";
      return refs;
    }() + "\">\n";
  const std::string doctype = "<!DOCTYPE project [\n" + entities + "]>\n";
  // The reference is tried both as element text and as an attribute value, because the limit must
  // hold in either place.
  for (const std::string body : {"<project><sourceFiles><file>&l10;</file></sourceFiles></project>",
                                 "<project><sourceFiles><file compile=\"&l10;\">a</file>"
                                 "</sourceFiles></project>"}) {
    const auto failure = LoadFailure(doctype + body);
    EXPECT_EQ(failure.first, "EDOMParseError") << body;
    EXPECT_TRUE(failure.second.starts_with(
        "limit on input amplification factor (from DTD and entities) breached\n"))
        << failure.second.substr(0, 200);
  }
}

// Code that calls itself once per level, whether building the tree, searching it or freeing it,
// would be likely to exhaust the stack at this depth. A crash here points to such a recursion.
TEST_F(ConfigTest, DeeplyNestedDocumentLoadsAndIsFreed) {
  constexpr int depth = 500000;
  std::string nested;
  // Each level takes seven bytes, three for the start tag and four for the end tag; the 20 leave
  // room for the text in the middle.
  nested.reserve(depth * 7 + 20);
  for (int i = 0; i < depth; ++i)
    nested += "<x>";
  nested += "deep";
  for (int i = 0; i < depth; ++i)
    nested += "</x>";

  {
    // The document lives only in this block, so the deep tree is freed at its end, before the
    // second load below.
    TXmlDocument doc;
    doc.LoadFromText(nested);
    TXmlNode node = doc.DocumentElement();
    // Counting starts at 1 for the root. The loop goes down through first children and stops at
    // the text node, whose name is empty, so node is left at the innermost element.
    int levels = 1;
    for (std::vector<TXmlNode> kids = node.Children(); !kids.empty() && kids[0].Name() == "x";
         kids = node.Children()) {
      node = kids[0];
      ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(node.Text(), "deep");
  }

  // The same nesting now sits in an element beside the source files. The configuration must get
  // past it and still find the one file.
  auto c = Load("<project><other>" + nested +
                "</other><sourceFiles><file>a.abc</file></sourceFiles></project>");
  EXPECT_EQ(Names(*c), Strings{"a.abc"});
}

// Two adjacent CDATA sections are two nodes, so the element has no single
// text. (wine's MSXML joins them, so this case runs where expat reads.)
TEST_F(ConfigTest, AdjacentCDataSectionsAreNoSingleText) {
  const auto failure = LoadFailure(
      "<project><sourceFiles><file><![CDATA[a]]><![CDATA[b]]></file></sourceFiles></project>");
  // The document is well-formed, so the failure is not a parse error: it arises when the text of
  // the file element is asked for.
  EXPECT_EQ(failure.first, "EXMLDocError");
  EXPECT_EQ(failure.second, "Element does not contain a single text node");
}

TEST(XmlReader, NodesOfEveryKindInDocumentOrder) {
  TXmlDocument doc;
  // The root gets six children: comment, processing instruction, x, text, y and CDATA section. The
  // blanks around "text" belong to that text node, while the other runs of white space vanish.
  doc.LoadFromText("<r a=\"1\" e=\"\">\n  <!--c-->\n  <?file a.abc?>\n  <x>t</x>\n  text\n"
                   "  <y/><![CDATA[ cd ]]></r>");
  const TXmlNode root = doc.DocumentElement();
  EXPECT_EQ(root.Name(), "r");
  EXPECT_EQ(root.Attribute("a"), "1");
  EXPECT_EQ(root.Attribute("e"), "");
  // Attribute names are case-sensitive. A missing attribute reads as an empty string, just like
  // the present but empty "e", so a caller cannot tell the two apart by value.
  EXPECT_EQ(root.Attribute("A"), "");
  EXPECT_EQ(root.Attribute("missing"), "");
  const std::vector<TXmlNode> kids = root.Children();
  // The checks below index up to kids[5], so a different count must end the test here.
  ASSERT_EQ(kids.size(), 6u); // white space alone makes no node
  // Comments, text and CDATA sections have an empty name. A processing instruction has its target
  // as name and the data after it as text, so it can look like an element of that name.
  EXPECT_EQ(kids[0].Name(), "");
  EXPECT_EQ(kids[1].Name(), "file");
  EXPECT_EQ(kids[1].Text(), "a.abc");
  EXPECT_EQ(kids[1].Attribute("a"), "");
  EXPECT_EQ(kids[2].Name(), "x");
  EXPECT_EQ(kids[2].Text(), "t");
  EXPECT_EQ(kids[3].Name(), "");
  EXPECT_EQ(kids[4].Name(), "y");
  // An element without children gives an empty text rather than a failure; it is the root, with
  // its several children, that fails below.
  EXPECT_EQ(kids[4].Text(), "");
  EXPECT_TRUE(kids[4].Children().empty());
  EXPECT_EQ(kids[5].Name(), "");
  const auto failure = CatchFailure<Exception>([&] { root.Text(); });
  EXPECT_EQ(failure.first, "EXMLDocError");
  EXPECT_EQ(failure.second, "Element does not contain a single text node");
}

// The parsed tree in one line: E(name attr=value)[children], T(text),
// C(cdata), M(comment), P(target|data).
std::string Describe(const TXmlNodeData& node) {
  // Each kind but Element returns from within the switch. Only an element goes on to the code
  // below, which adds its attributes and children.
  switch (node.Kind) {
  case TXmlNodeKind::Text:
    return "T(" + node.Value + ")";
  case TXmlNodeKind::CData:
    return "C(" + node.Value + ")";
  case TXmlNodeKind::Comment:
    return "M(" + node.Value + ")";
  case TXmlNodeKind::ProcessingInstruction:
    return "P(" + node.Name + "|" + node.Value + ")";
  case TXmlNodeKind::Element:
    break;
  }
  std::string text = "E(" + node.Name;
  for (const auto& [name, value] : node.Attributes)
    text += " " + name + "=" + value;
  text += ")[";
  // Calls itself once for each level of nesting, so it suits the small trees of these tests and
  // not one as deep as in the nesting test above.
  for (const auto& child : node.Children)
    text += Describe(*child);
  return text + "]";
}

TEST(XmlReader, TreeHoldsEveryNodeKindWithJoinedText) {
  struct Case {
    std::string xml;
    std::string tree;
  };
  // In the second case the line feed written as "&#10;" survives in the attribute, while the
  // literal tab turns into a space. In the case on white space, "<b> </b>" ends up with no child
  // at all, so the rule also holds inside an element that contains nothing else.
  const std::vector<Case> cases = {
      // Character data split by references and line ends is one text node;
      // line ends are normalised to LF; attribute values are normalised.
      {"<r>\r\n  a &amp;\r\n  b&#65;&lt;</r>", "E(r)[T(\n  a &\n  bA<)]"},
      {"<r a='x&#10;y' b=\"1\tz\"/>", "E(r a=x\ny b=1 z)[]"},
      // Text, CDATA sections, comments and processing instructions stay
      // separate nodes in document order; empty ones count too.
      {"<r>t<![CDATA[ <c> ]]><![CDATA[]]>u<!--m--><!----><?pi  d e ?><?e?>v</r>",
       "E(r)[T(t)C( <c> )C()T(u)M(m)M()P(pi|d e )P(e|)T(v)]"},
      // White space alone between nodes makes no node.
      {"<r>\n <a/>\n\t<b> </b>\r\n</r>", "E(r)[E(a)[]E(b)[]]"},
      // What lies outside the root element is not part of the tree.
      {"<?xml version='1.0'?><!--before--><?pi x?>\n<r/><!--after--><?pi y?>\n", "E(r)[]"},
      // Names as written, namespace prefixes included.
      {"<k:r xmlns:k='urn:k' k:a='1'><k:s/></k:r>", "E(k:r xmlns:k=urn:k k:a=1)[E(k:s)[]]"},
  };
  for (const auto& c : cases) {
    const auto root = ParseXmlDocument(c.xml);
    // The tree is dereferenced next, so a null result has to end the test first.
    ASSERT_TRUE(root) << c.xml;
    EXPECT_EQ(Describe(*root), c.tree) << c.xml;
  }
}

// Loading from a string must raise the same exception class as loading a project file. Of the
// message, only the presence of a line entry is checked.
TEST(XmlReader, ParseFailureFromText) {
  TXmlDocument doc;
  const auto failure = CatchFailure<Exception>([&] { doc.LoadFromText("<a>\n<b>\n</a>"); });
  EXPECT_EQ(failure.first, "EDOMParseError");
  EXPECT_NE(failure.second.find("\nLine: "), std::string::npos) << failure.second;
}

} // namespace

// The XML reader on Windows: MSXML 6 fills the reader's own tree.
#include "config/XmlReader.h"
#include "config/XmlTree.h"

#include "UnitSupportWin32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "config/XmlLayer.h"

namespace {

using unit::CatchFailure;

// GoogleTest builds a new fixture object for each TEST_F, so the layer is started before a test's
// body runs and ended after it. A test that parses needs this fixture, as the last test in the
// file shows.
class XmlReaderWin32 : public ::testing::Test {
protected:
  TXmlLayer layer;
};

// Kind, name and value of a node, and its children, as one text.
std::string Describe(const TXmlNodeData& node) {
  // Indexed by the numeric value of Kind, so the order here must match the enumerators; a sixth
  // kind would read past the end unless a letter is added.
  static const char* const kinds[] = {"E", "T", "C", "#", "P"};
  std::string text = std::string(kinds[static_cast<int>(node.Kind)]) + ":" + node.Name;
  if (!node.Value.empty())
    text += "=" + node.Value;
  // Attributes are printed in stored order, so the expected strings check their order too.
  for (const auto& [name, value] : node.Attributes)
    text += " @" + name + "=" + value;
  if (!node.Children.empty()) {
    text += "{";
    // Each child ends with ";", the last one included, which is why a nested element closes with
    // ";}".
    for (const auto& child : node.Children)
      text += Describe(*child) + ";";
    text += "}";
  }
  return text;
}

TEST_F(XmlReaderWin32, TreeOfEveryNodeKind) {
  const std::string xml = "<?xml version=\"1.0\"?>\n"
                          "<!-- before the root -->\n"
                          "<project>\n"
                          "  <sourceFiles>\n"
                          "    <file compile=\"false\" script=\"0\">a.mql</file>\n"
                          "    <file>  spaced  </file>\n"
                          "    <file><![CDATA[b<&>.mql]]></file>\n"
                          "    <!-- note -->\n"
                          "    <?file c.mql?>\n"
                          "    <x:file xmlns:x=\"urn:x\">d</x:file>\n"
                          "    <file>e &amp; &#228; &lt;</file>\n"
                          "    <file>   </file>\n"
                          "  </sourceFiles>\n"
                          "</project>\n";
  const auto root = ParseXmlDocument(xml);
  // The comment before the root and the line breaks between elements leave no node. Blanks around
  // real text stay, as in "  spaced  ", while a file holding only blanks has no child at all. The
  // references in "e &amp; &#228; &lt;" are resolved into one text node, with &#228; as the byte
  // E4.
  EXPECT_EQ(Describe(*root), "E:project{E:sourceFiles{"
                             "E:file @compile=false @script=0{T:=a.mql;};"
                             "E:file{T:=  spaced  ;};"
                             "E:file{C:=b<&>.mql;};"
                             "#:= note ;"
                             "P:file=c.mql;"
                             "E:x:file @xmlns:x=urn:x{T:=d;};"
                             "E:file{T:=e & \xE4 <;};"
                             "E:file;"
                             "};}");
}

// The document's own encoding is honoured; texts arrive in the ANSI code
// page (1252 here).
TEST_F(XmlReaderWin32, Encodings) {
  // Each pair is the document's bytes and the expected text. Without a declaration the bytes count
  // as UTF-8: E2 82 AC is U+20AC, which code page 1252 holds as 80. The UTF-16 case passes its
  // length, 2 bytes of mark plus 8 characters of 2 bytes, because a plain literal would end at its
  // first zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<r>\xC3\xA4\xE2\x82\xAC</r>", "\xE4\x80"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\xA4</r>", "\xE4"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\xE4\x80</r>", "\xE4\x80"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE4</r>", "\xE4"},
      {"\xEF\xBB\xBF<r>\xC3\xA4</r>", "\xE4"},
      {std::string("\xFF\xFE<\0r\0>\0\xE4\0<\0/\0r\0>\0", 18), "\xE4"},
  };
  for (const auto& [xml, text] : cases) {
    // A refused document is reported here and the loop goes on to the next encoding.
    try {
      const auto root = ParseXmlDocument(xml);
      // Guards the access to Children[0]; a failure here leaves the whole test, not just this
      // case.
      ASSERT_EQ(root->Children.size(), 1u) << xml;
      EXPECT_EQ(root->Children[0]->Value, text) << xml;
    } catch (const Exception& e) {
      ADD_FAILURE() << xml << ": " << e.ClassName() << ": " << e.Message();
    }
  }
}

// No character is ever replaced by a best fit (an alpha by "a", a fullwidth
// backslash by "\\"): a name or text the ANSI code page (1252 here) cannot
// hold is refused, its missing characters shown; comments are never read
// and pass.
TEST_F(XmlReaderWin32, TextsOutsideTheCodePage) {
  const std::string refused = "Text cannot be held in the system's code page (1252): ";
  struct Case {
    std::string Xml;
    std::string Shown; // the text as the message shows it
  };
  // Characters that fit are shown as they are, so the CDATA case mixes the byte E9 with [U+03B1].
  // A character outside the 16-bit range is shown as one code point, [U+1F600], not as two
  // surrogates. The isql literal is split after \x92 because the "ba" of "bail" would be read as
  // more hex digits.
  const std::vector<Case> cases = {
      {"<r><file>\xCE\xB1.mql</file></r>", "[U+03B1].mql"},
      {"<r><file>sub\xEF\xBC\xBCx.mql</file></r>", "sub[U+FF3C]x.mql"},
      {"<r><file><![CDATA[\xC3\xA9\xCE\xB1]]></file></r>", "\xE9[U+03B1]"},
      {"<r><file compile=\"\xCE\xB1\">a.mql</file></r>", "[U+03B1]"},
      {"<r><fil\xCE\xB1>a.mql</fil\xCE\xB1></r>", "fil[U+03B1]"},
      // A minus sign, which best fit would turn into an option's dash.
      {"<r><commandLine>isql \xE2\x88\x92"
       "bail #FILE_NAME#</commandLine></r>",
       "isql [U+2212]bail #FILE_NAME#"},
      {"<r><?file \xF0\x9F\x98\x80.mql?></r>", "[U+1F600].mql"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Xml);
    const auto failure = CatchFailure<Exception>([&] { ParseXmlDocument(c.Xml); });
    EXPECT_EQ(failure.first, "EKXRException");
    EXPECT_EQ(failure.second, refused + c.Shown);
  }
  const auto root = ParseXmlDocument("<r><file>caf\xC3\xA9.mql</file><!-- \xCE\xB1 --></r>");
  // The é fits and becomes E9; the alpha in the comment becomes "?" instead of raising the error.
  EXPECT_EQ(Describe(*root), "E:r{E:file{T:=caf\xE9.mql;};#:= ? ;}");
}

TEST_F(XmlReaderWin32, MalformedDocuments) {
  // "<r>\xC3</r>" is malformed by its bytes: C3 opens a two-byte UTF-8 sequence, and "<" cannot
  // continue it.
  const std::vector<std::string> cases = {
      "",         "<r>&</r>",    "<r>&undefined;</r>", "<r/><r/>", "<r a=\"1\" a=\"2\"/>",
      "<r/>text", "<r>\xC3</r>", "<r><x></r>",         "<r>",
  };
  for (const auto& xml : cases) {
    const auto failure = CatchFailure<Exception>([&] { ParseXmlDocument(xml); });
    EXPECT_EQ(failure.first, "EDOMParseError") << xml;
    // "<reason>\r\nLine: <n>\r\n<source text>"
    EXPECT_NE(failure.second.find("\r\nLine: "), std::string::npos) << failure.second;
  }
}

// The loader's rules work on the tree MSXML fills.
TEST_F(XmlReaderWin32, ProjectFileLoads) {
  unit::TempDir t;
  // Declared after t, so it is destroyed first; Windows does not delete a directory that is still
  // a process's current one.
  unit::CwdGuard guard;
  // The command lines below name their files without a path, so they are found only from this
  // directory.
  ASSERT_TRUE(SetCurrentDirectoryA(t.Path().c_str()));
  unit::WriteFile(t / "p.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                               "<project>\n"
                               "  <m4Info><application>C:\\Tools\\m4.exe</application>"
                               "<options>-P</options></m4Info>\n"
                               "  <isqlInfo><commandLine>isql \"#FILE_NAME#\"</commandLine>"
                               "</isqlInfo>\n"
                               "  <includes><include>lib</include><include>\xC4nderung"
                               "</include></includes>\n"
                               "  <sourceFiles><file compile=\"false\">t.mql</file>"
                               "<file script=\"0\">p.mql</file></sourceFiles>\n"
                               "</project>\n");
  TOwnCommandLine line;
  line.Args = {"kxr2.exe", "p.xml"};
  TKXRConfig config(line);
  EXPECT_EQ(config.M4Info->Application, "C:\\Tools\\m4.exe");
  // The options come back with a leading blank that the file does not have.
  EXPECT_EQ(config.M4Info->Options, " -P");
  EXPECT_EQ(config.ISQLInfo->CommandLine, "isql \"#FILE_NAME#\"");
  EXPECT_EQ(config.Includes->List, (std::vector<std::string>{"lib", "\xC4nderung"}));
  ASSERT_EQ(config.SourceFiles->Count(), 2);
  // Each file sets one flag only, so these four checks cover both spellings of false, "false" and
  // "0", and the default of true for the flag left out.
  EXPECT_FALSE(config.SourceFiles->Items(0).Compile);
  EXPECT_TRUE(config.SourceFiles->Items(0).Script);
  EXPECT_TRUE(config.SourceFiles->Items(1).Compile);
  EXPECT_FALSE(config.SourceFiles->Items(1).Script);

  // Well-formed XML, but the comment is kept in the tree as a second child beside the text, so the
  // loader refuses it with its own error class, not the parser's.
  unit::WriteFile(t / "bad.xml", "<project><sourceFiles><file>a.mql<!-- c --></file>"
                                 "</sourceFiles></project>");
  line.Args = {"kxr2.exe", "bad.xml"};
  const auto failure = CatchFailure<Exception>([&] { TKXRConfig bad(line); });
  EXPECT_EQ(failure.first, "EXMLDocError");
  EXPECT_EQ(failure.second, "Element does not contain a single text node");
}

// Without the XML layer started, reading fails like a malformed document.
TEST(XmlReaderWin32NoLayer, ReadingFailsAsAParseError) {
  // The document is well formed, so the error can only come from the absent layer.
  const auto failure = CatchFailure<Exception>([] { ParseXmlDocument("<r/>"); });
  EXPECT_EQ(failure.first, "EDOMParseError");
}

} // namespace

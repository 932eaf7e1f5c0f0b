#include "config/XmlReader.h"

#include <pugixml.hpp>

#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/Format.h"

namespace {

// Comments and processing instructions become nodes (the loader must see
// them to apply its text rule); the document type declaration is skipped
// and never resolved; white-space-only text makes no node; nothing is
// trimmed.
constexpr unsigned ParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_cdata;

// The first count characters of a UTF-8 line, never cutting a character.
std::string FirstCharacters(const std::string& line, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < line.size() && chars < count; ++chars) {
    ++pos;
    while (pos < line.size() && (static_cast<unsigned char>(line[pos]) & 0xC0) == 0x80)
      ++pos;
  }
  return line.substr(0, pos);
}

[[noreturn]] void RaiseParseError(const std::string& reason, std::int64_t line,
                                  const std::string& sourceText) {
  throw EDOMParseError(Format("%s%s%s: %d%s%s", {reason, std::string("\r\n"), std::string("Line"),
                                                 line, std::string("\r\n"), sourceText}));
}

} // namespace

std::string TXmlNode::Name() const {
  return pugi::xml_node(node_).name();
}

std::vector<TXmlNode> TXmlNode::Children() const {
  std::vector<TXmlNode> children;
  for (pugi::xml_node child : pugi::xml_node(node_).children())
    children.push_back(TXmlNode(child.internal_object()));
  return children;
}

std::string TXmlNode::Attribute(const std::string& name) const {
  return pugi::xml_node(node_).attribute(name.c_str()).value();
}

std::string TXmlNode::Text() const {
  pugi::xml_node node(node_);
  if (node.type() == pugi::node_pi)
    return node.value();
  pugi::xml_node first = node.first_child();
  if (!first)
    return {};
  bool singleText = !first.next_sibling() &&
                    (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata);
  if (!singleText)
    throw EXMLDocError("Element does not contain a single text node");
  return first.value();
}

TXmlDocument::TXmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}

TXmlDocument::~TXmlDocument() = default;

void TXmlDocument::LoadFromFile(const std::string& fileName) {
  std::string text;
  try {
    TFileStream file = TFileStream::OpenRead(fileName);
    text.resize(static_cast<std::size_t>(file.Size()));
    file.ReadExactly(text.data(), text.size());
  } catch (const Exception& e) {
    RaiseParseError(e.Message(), 0, {});
  }
  LoadFromText(text);
}

void TXmlDocument::LoadFromText(const std::string& text) {
  pugi::xml_parse_result result = doc_->load_buffer(text.data(), text.size(), ParseOptions);
  if (result)
    return;
  std::size_t offset = result.offset < 0 ? 0 : static_cast<std::size_t>(result.offset);
  if (offset > text.size())
    offset = text.size();
  std::size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  lineStart = (lineStart == std::string::npos || offset == 0) ? 0 : lineStart + 1;
  std::int64_t lineNumber = 1;
  for (std::size_t i = 0; i < offset; ++i)
    lineNumber += text[i] == '\n';
  std::size_t lineEnd = text.find_first_of("\r\n", lineStart);
  std::string line = text.substr(lineStart, lineEnd == std::string::npos ? std::string::npos
                                                                         : lineEnd - lineStart);
  RaiseParseError(result.description(), lineNumber, FirstCharacters(line, 40));
}

TXmlNode TXmlDocument::DocumentElement() const {
  return TXmlNode(doc_->document_element().internal_object());
}

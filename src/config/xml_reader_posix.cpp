// The POSIX XML parser behind the reader.
#include <pugixml.hpp>

#include "config/XmlReader.h"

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

std::unique_ptr<TXmlNodeData> Copy(pugi::xml_node node) {
  auto data = std::make_unique<TXmlNodeData>();
  switch (node.type()) {
  case pugi::node_pcdata:
    data->Kind = TXmlNodeKind::Text;
    break;
  case pugi::node_cdata:
    data->Kind = TXmlNodeKind::CData;
    break;
  case pugi::node_comment:
    data->Kind = TXmlNodeKind::Comment;
    break;
  case pugi::node_pi:
    data->Kind = TXmlNodeKind::ProcessingInstruction;
    break;
  default:
    data->Kind = TXmlNodeKind::Element;
  }
  data->Name = node.name();
  data->Value = node.value();
  for (pugi::xml_attribute a : node.attributes())
    data->Attributes.emplace_back(a.name(), a.value());
  for (pugi::xml_node child : node.children())
    data->Children.push_back(Copy(child));
  return data;
}

} // namespace

std::unique_ptr<TXmlNodeData> ParseXmlDocument(const std::string& text) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), ParseOptions);
  if (result)
    return Copy(doc.document_element());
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
  RaiseXmlParseError(result.description(), lineNumber, FirstCharacters(line, 40));
}

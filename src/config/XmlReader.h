// The XML reading the project-file loader needs, and nothing more: load a
// file, the root element, node names as written, child nodes of every kind
// in document order, attributes by name and the text of an element. No DTD,
// entity or external resource is ever resolved or fetched.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/Errors.h"

KXR_DECLARE_EXCEPTION(EDOMParseError, Exception);
KXR_DECLARE_EXCEPTION(EXMLDocError, Exception);

namespace pugi {
class xml_document;
struct xml_node_struct;
} // namespace pugi

class TXmlNode {
public:
  // The name as written: an element's tag, a processing instruction's
  // target, empty for text, CDATA and comments.
  std::string Name() const;
  // Child nodes of every kind, in document order; white-space-only text was
  // dropped when the document was read.
  std::vector<TXmlNode> Children() const;
  // The value of an attribute; an absent attribute reads as empty.
  std::string Attribute(const std::string& name) const;
  // An element's text: empty without children, the data of a single text or
  // CDATA child, otherwise EXMLDocError. A processing instruction's text is
  // its data.
  std::string Text() const;

private:
  friend class TXmlDocument;
  explicit TXmlNode(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_;
};

class TXmlDocument {
public:
  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // Loads and parses a file; a failure raises EDOMParseError with the
  // reason, the line number and the start of the offending line.
  void LoadFromFile(const std::string& fileName);
  // The same for a text in memory (the loader's tests use it).
  void LoadFromText(const std::string& text);

  TXmlNode DocumentElement() const;

private:
  std::unique_ptr<pugi::xml_document> doc_;
};

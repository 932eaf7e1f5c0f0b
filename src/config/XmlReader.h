// The XML reading the project-file loader needs, and nothing more: load a
// file, the root element, node names as written, child nodes of every kind
// in document order, attributes by name and the text of an element.
//
// A conforming parser of the platform reads the document into a small tree
// of our own (TXmlNodeData); everything the loader asks of a node is
// answered from that tree here, the same way on every platform. No external
// entity or DTD is ever fetched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/Errors.h"

KXR_DECLARE_EXCEPTION(EDOMParseError, Exception);
KXR_DECLARE_EXCEPTION(EXMLDocError, Exception);

// A node of the reader's tree (XmlTree.h).
struct TXmlNodeData;

class TXmlNode {
public:
  // The name as written: an element's tag, a processing instruction's
  // target, empty for text, CDATA and comments.
  std::string Name() const;
  // Child nodes of every kind, in document order.
  std::vector<TXmlNode> Children() const;
  // The value of an attribute; an absent attribute reads as empty.
  std::string Attribute(const std::string& name) const;
  // An element's text: empty without children, the data of a single text or
  // CDATA child, otherwise EXMLDocError. A processing instruction's text is
  // its data.
  std::string Text() const;

private:
  friend class TXmlDocument;
  explicit TXmlNode(const TXmlNodeData* node) : node_(node) {}
  const TXmlNodeData* node_;
};

class TXmlDocument {
public:
  // Loads and parses a file; a failure raises EDOMParseError with the
  // reason, the line number and the start of the offending line.
  void LoadFromFile(const std::string& fileName);
  // The same for a document in memory (the loader's tests use it).
  void LoadFromText(const std::string& text);

  TXmlNode DocumentElement() const;

  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

private:
  std::unique_ptr<TXmlNodeData> root_;
};

// The XML reading the project-file loader needs, and nothing more: load a
// file, the root element, node names as written, child nodes of every kind
// in document order, attributes by name and the text of an element.
//
// A conforming parser of the platform reads the document into a small tree
// of our own (TXmlNodeData); everything the loader asks of a node is
// answered from that tree here, the same way on every platform. No external
// entity or DTD is ever fetched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/Errors.h"

KXR_DECLARE_EXCEPTION(EDOMParseError, Exception);
KXR_DECLARE_EXCEPTION(EXMLDocError, Exception);

enum class TXmlNodeKind { Element, Text, CData, Comment, ProcessingInstruction };

// One node of a parsed document. Texts are in the program's 8-bit text
// (UTF-8 on POSIX, the ANSI code page on Windows).
struct TXmlNodeData {
  TXmlNodeData() = default;
  // Frees the subtree without recursion, so that a deeply nested document
  // cannot exhaust the stack.
  ~TXmlNodeData();
  TXmlNodeData(const TXmlNodeData&) = delete;
  TXmlNodeData& operator=(const TXmlNodeData&) = delete;

  TXmlNodeKind Kind = TXmlNodeKind::Element;
  // An element's tag or a processing instruction's target, as written;
  // empty for text, CDATA and comments.
  std::string Name;
  // The character data of text, CDATA and comments; a processing
  // instruction's data.
  std::string Value;
  // An element's attributes, in document order.
  std::vector<std::pair<std::string, std::string>> Attributes;
  // Child nodes of every kind, in document order. White-space-only text
  // makes no node.
  std::vector<std::unique_ptr<TXmlNodeData>> Children;
};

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

private:
  std::unique_ptr<TXmlNodeData> root_;
};

// The platform's parser: reads a whole document held in memory (its bytes
// as stored in the file, in whatever encoding it declares) and returns the
// tree of its root element. A document that is not well-formed raises
// EDOMParseError through RaiseXmlParseError.
std::unique_ptr<TXmlNodeData> ParseXmlDocument(const std::string& bytes);

// Raises EDOMParseError with the message "<reason>\r\nLine: <line>\r\n<text>",
// where text is the start (at most 40 characters) of the offending line.
[[noreturn]] void RaiseXmlParseError(const std::string& reason, std::int64_t line,
                                     const std::string& sourceText);

// The XML reader's own tree, and what the platform's parser
// (xml_reader_<platform>.cpp) builds it with. Private to the reader: the
// loader sees only XmlReader.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The platform's parser: reads a whole document held in memory (its bytes
// as stored in the file, in whatever encoding it declares) and returns the
// tree of its root element. A document that is not well-formed raises
// EDOMParseError through RaiseXmlParseError.
std::unique_ptr<TXmlNodeData> ParseXmlDocument(const std::string& bytes);

// Raises EDOMParseError with the message "<reason>\nLine: <line>\n<text>",
// its lines separated by the platform's LineBreak, where text is the start
// (at most 40 characters) of the offending line.
[[noreturn]] void RaiseXmlParseError(const std::string& reason, std::int64_t line,
                                     const std::string& sourceText);

/*
 * Loads a document into a tree built by the platform's parser and answers queries through light
 * node handles. A load reads the whole file, parses its bytes and keeps the root. Handles borrow
 * raw pointers into that tree, so they last only until the document dies or is loaded again.
 */
#include "config/XmlReader.h"

#include "config/XmlTree.h"

#include "util/Console.h"
#include "util/FileStream.h"
#include "util/Format.h"

void RaiseXmlParseError(const std::string& reason, std::int64_t line,
                        const std::string& sourceText) {
  throw EDOMParseError(Format(
      "%s%s%s: %d%s%s", {reason, LineBreak(), std::string("Line"), line, LineBreak(), sourceText}));
}

TXmlNodeData::~TXmlNodeData() {
  // Children are detached onto a work list before they die, so every node is
  // destroyed with no children of its own and no destructor recurses.
  std::vector<std::unique_ptr<TXmlNodeData>> pending = std::move(Children);
  while (!pending.empty()) {
    std::unique_ptr<TXmlNodeData> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->Children)
      pending.push_back(std::move(child));
    // Only null pointers are left here, so node dies childless when this pass ends.
    node->Children.clear();
  }
}

std::string TXmlNode::Name() const {
  return node_->Name;
}

std::vector<TXmlNode> TXmlNode::Children() const {
  std::vector<TXmlNode> children;
  children.reserve(node_->Children.size());
  for (const auto& child : node_->Children)
    children.push_back(TXmlNode(child.get()));
  return children;
}

std::string TXmlNode::Attribute(const std::string& name) const {
  for (const auto& [key, value] : node_->Attributes)
    if (key == name)
      return value;
  return {};
}

// A text, CDATA or comment node has no children and so yields an empty string, not its data; text
// beside a comment throws.
std::string TXmlNode::Text() const {
  if (node_->Kind == TXmlNodeKind::ProcessingInstruction)
    return node_->Value;
  const auto& children = node_->Children;
  if (children.empty())
    return {};
  bool singleText = children.size() == 1 && (children[0]->Kind == TXmlNodeKind::Text ||
                                             children[0]->Kind == TXmlNodeKind::CData);
  if (!singleText)
    throw EXMLDocError("Element does not contain a single text node");
  return children[0]->Value;
}

void TXmlDocument::LoadFromFile(const std::string& fileName) {
  std::string bytes;
  try {
    TFileStream file = TFileStream::OpenRead(fileName);
    bytes.resize(static_cast<std::size_t>(file.Size()));
    file.ReadExactly(bytes.data(), bytes.size());
  } catch (const Exception& e) {
    RaiseXmlParseError(e.Message(), 0, {});
  }
  LoadFromText(bytes);
}

void TXmlDocument::LoadFromText(const std::string& text) {
  // If parsing throws, the assignment never happens and the earlier tree stays.
  root_ = ParseXmlDocument(text);
}

TXmlDocument::TXmlDocument() = default;
// Defined here because deleting root_ needs the complete TXmlNodeData, which the header only
// declares.
TXmlDocument::~TXmlDocument() = default;

TXmlNode TXmlDocument::DocumentElement() const {
  return TXmlNode(root_.get());
}

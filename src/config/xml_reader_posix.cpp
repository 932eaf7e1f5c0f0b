// The POSIX XML parser behind the reader: expat, a conforming non-validating
// XML 1.0 parser, reports the document through callbacks, and the reader's
// tree is built from them with a stack of open elements (no recursion, so
// deep nesting is only a matter of memory).
//
// What expat is told:
// - Parameter entities and the external DTD subset are never parsed, and an
//   external general entity in content is refused: nothing outside the
//   document is ever opened. An entity reference that cannot be resolved
//   for that reason fails as an undefined entity instead of silently
//   dropping text.
// - Internal entities of the internal DTD subset are expanded (expat's
//   default), under expat's default limits on entity amplification.
// - Encodings: expat's own (UTF-8, UTF-16, ISO-8859-1, US-ASCII) and every
//   single-byte code page iconv knows (windows-1252, KOI8-R, CP866, ...),
//   through an unknown-encoding handler. Text reaches the program as UTF-8.
#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "config/XmlLineExcerpt.h"
#include "config/XmlTree.h"

namespace {

// ---------------------------------------------------------------- encodings

// An encoding name as XML allows it: a letter, then letters, digits, '.',
// '_' and '-'. Anything else is never handed to iconv.
bool IsEncodingName(const char* name) {
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!isLetter(name[0]))
    return false;
  for (const char* p = name + 1; *p; ++p)
    if (!isLetter(*p) && !(*p >= '0' && *p <= '9') && *p != '.' && *p != '_' && *p != '-')
      return false;
  return true;
}

class TIconv {
public:
  TIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~TIconv() {
    if (Valid())
      iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

private:
  iconv_t cd_;
};

// The map of a single-byte encoding, by converting each byte alone with
// iconv. Nothing for an encoding iconv does not know, and for one in which a
// byte alone is not always a whole character (multi-byte and stateful
// encodings).
std::optional<TByteMap> SingleByteMap(const char* name) {
  if (!IsEncodingName(name))
    return std::nullopt;
  TIconv cd("UTF-32LE", name);
  if (!cd.Valid())
    return std::nullopt;
  TByteMap map;
  for (int b = 0; b < 256; ++b) {
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* inPtr = &in;
    std::size_t inLeft = 1;
    unsigned char out[32];
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    if (iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      if (errno != EILSEQ)
        return std::nullopt; // the byte starts a longer sequence
      map[b] = -1;
      continue;
    }
    // Some converters hold a character back until they know what follows.
    if (iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
      return std::nullopt;
    const std::size_t produced = sizeof out - outLeft;
    if (produced == 0)
      return std::nullopt; // a shift byte: the encoding has states
    // A byte that stands for more than one character has no place in the map.
    map[b] = produced != 4 ? -1
                           : static_cast<int>(out[0] | out[1] << 8 | out[2] << 16 |
                                              static_cast<std::uint32_t>(out[3]) << 24);
  }
  return map;
}

// ------------------------------------------------------------- tree builder

bool IsXmlWhiteSpace(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Collects the tree from expat's callbacks. A callback never lets an
// exception into expat: a failure is recorded and the parser stopped.
class TTreeBuilder {
public:
  explicit TTreeBuilder(XML_Parser parser) : parser_(parser) {}

  std::unique_ptr<TXmlNodeData> Root;
  // What the XML declaration names, and the map iconv gave for it.
  std::string DeclaredEncoding;
  std::optional<TByteMap> DeclaredMap;

  // A failure a callback found: expat's error code and where it stood.
  XML_Error Failure = XML_ERROR_NONE;
  XML_Size FailureLine = 0;
  XML_Index FailureByte = 0;

  void StartElement(const XML_Char* name, const XML_Char** attributes) {
    FlushText();
    auto node = std::make_unique<TXmlNodeData>();
    node->Kind = TXmlNodeKind::Element;
    node->Name = name;
    for (const XML_Char** a = attributes; a[0]; a += 2)
      node->Attributes.emplace_back(a[0], a[1]);
    TXmlNodeData* raw = node.get();
    if (open_.empty())
      Root = std::move(node);
    else
      open_.back()->Children.push_back(std::move(node));
    open_.push_back(raw);
  }

  void EndElement() {
    FlushText();
    open_.pop_back();
  }

  // Adjacent character data (split by expat at line ends, references and
  // buffer ends) is joined into one text node; inside a CDATA section it
  // belongs to the section.
  void CharacterData(const XML_Char* data, int length) {
    if (cdata_)
      cdata_->Value.append(data, static_cast<std::size_t>(length));
    else if (!open_.empty())
      text_.append(data, static_cast<std::size_t>(length));
  }

  void StartCData() {
    FlushText();
    cdata_ = Append(TXmlNodeKind::CData, {}, {});
  }

  void EndCData() { cdata_ = nullptr; }

  // Comments and processing instructions outside the root element are not
  // part of the tree.
  void Comment(const XML_Char* data) {
    if (open_.empty())
      return;
    FlushText();
    Append(TXmlNodeKind::Comment, {}, data);
  }

  void ProcessingInstruction(const XML_Char* target, const XML_Char* data) {
    if (open_.empty())
      return;
    FlushText();
    Append(TXmlNodeKind::ProcessingInstruction, target, data);
  }

  void Fail(XML_Error error) {
    if (Failure != XML_ERROR_NONE)
      return;
    Failure = error;
    FailureLine = XML_GetCurrentLineNumber(parser_);
    FailureByte = XML_GetCurrentByteIndex(parser_);
    XML_StopParser(parser_, XML_FALSE);
  }

  // Runs one callback's work; expat may still call back after a stop.
  template <class F> void Guarded(F&& work) {
    if (Failure != XML_ERROR_NONE)
      return;
    try {
      work();
    } catch (...) {
      Fail(XML_ERROR_NO_MEMORY);
    }
  }

private:
  TXmlNodeData* Append(TXmlNodeKind kind, std::string name, std::string value) {
    auto node = std::make_unique<TXmlNodeData>();
    node->Kind = kind;
    node->Name = std::move(name);
    node->Value = std::move(value);
    TXmlNodeData* raw = node.get();
    open_.back()->Children.push_back(std::move(node));
    return raw;
  }

  // White space alone (blanks, tabs, line ends) makes no node.
  void FlushText() {
    if (text_.empty())
      return;
    if (!IsXmlWhiteSpace(text_))
      Append(TXmlNodeKind::Text, {}, std::move(text_));
    text_.clear();
  }

  XML_Parser parser_;
  std::vector<TXmlNodeData*> open_; // the open elements, innermost last
  std::string text_;                // character data since the last other event
  TXmlNodeData* cdata_ = nullptr;   // the CDATA section being read
};

TTreeBuilder& Builder(void* userData) {
  return *static_cast<TTreeBuilder*>(userData);
}

extern "C" {

void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] { b.StartElement(name, attributes); });
}

void XMLCALL OnEndElement(void* userData, const XML_Char*) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] { b.EndElement(); });
}

void XMLCALL OnCharacterData(void* userData, const XML_Char* data, int length) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] { b.CharacterData(data, length); });
}

void XMLCALL OnStartCData(void* userData) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] { b.StartCData(); });
}

void XMLCALL OnEndCData(void* userData) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] { b.EndCData(); });
}

void XMLCALL OnComment(void* userData, const XML_Char* data) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] { b.Comment(data); });
}

void XMLCALL OnProcessingInstruction(void* userData, const XML_Char* target, const XML_Char* data) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] { b.ProcessingInstruction(target, data); });
}

void XMLCALL OnXmlDecl(void* userData, const XML_Char*, const XML_Char* encoding, int) {
  TTreeBuilder& b = Builder(userData);
  b.Guarded([&] {
    if (encoding)
      b.DeclaredEncoding = encoding;
  });
}

// A general entity expat knows by name only: declared in the external DTD
// subset or after a parameter entity reference, neither of which is read.
// Its text is not known, so the document is refused rather than read with
// a hole in it. (Skipped parameter entities only leave declarations unread.)
void XMLCALL OnSkippedEntity(void* userData, const XML_Char*, int isParameterEntity) {
  if (!isParameterEntity)
    Builder(userData).Fail(XML_ERROR_UNDEFINED_ENTITY);
}

// An external general entity in content: refused, never opened.
int XMLCALL OnExternalEntityRef(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) {
  return XML_STATUS_ERROR;
}

int XMLCALL OnUnknownEncoding(void* userData, const XML_Char* name, XML_Encoding* info) {
  TTreeBuilder& b = Builder(userData);
  std::optional<TByteMap> map;
  try {
    map = SingleByteMap(name);
  } catch (...) {
    return XML_STATUS_ERROR;
  }
  if (!map)
    return XML_STATUS_ERROR;
  std::copy(map->begin(), map->end(), info->map);
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  b.DeclaredMap = map;
  return XML_STATUS_OK;
}

} // extern "C"

class TParser {
public:
  TParser() : parser_(XML_ParserCreate(nullptr)) {}
  ~TParser() {
    if (parser_)
      XML_ParserFree(parser_);
  }
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;
  XML_Parser Get() const { return parser_; }

private:
  XML_Parser parser_;
};

} // namespace

std::unique_ptr<TXmlNodeData> ParseXmlDocument(const std::string& bytes) {
  TParser parser;
  if (!parser.Get())
    RaiseXmlParseError(XML_ErrorString(XML_ERROR_NO_MEMORY), 0, {});
  XML_Parser p = parser.Get();
  TTreeBuilder builder(p);
  XML_SetUserData(p, &builder);
  XML_SetElementHandler(p, OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(p, OnCharacterData);
  XML_SetCdataSectionHandler(p, OnStartCData, OnEndCData);
  XML_SetCommentHandler(p, OnComment);
  XML_SetProcessingInstructionHandler(p, OnProcessingInstruction);
  XML_SetXmlDeclHandler(p, OnXmlDecl);
  XML_SetSkippedEntityHandler(p, OnSkippedEntity);
  XML_SetExternalEntityRefHandler(p, OnExternalEntityRef);
  XML_SetUnknownEncodingHandler(p, OnUnknownEncoding, &builder);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  // XML_Parse takes an int length: larger documents go in large pieces.
  constexpr std::size_t MaxPiece = 1u << 30;
  std::size_t done = 0;
  XML_Status status;
  do {
    const std::size_t piece = std::min(bytes.size() - done, MaxPiece);
    const bool last = done + piece == bytes.size();
    status =
        XML_Parse(p, bytes.data() + done, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
    done += piece;
  } while (status == XML_STATUS_OK && done < bytes.size());

  if (status == XML_STATUS_OK && builder.Failure == XML_ERROR_NONE && builder.Root)
    return std::move(builder.Root);

  XML_Error error = builder.Failure;
  XML_Size line = builder.FailureLine;
  XML_Index byte = builder.FailureByte;
  if (error == XML_ERROR_NONE) {
    error = XML_GetErrorCode(p);
    if (error == XML_ERROR_NONE)
      error = XML_ERROR_NO_ELEMENTS;
    line = XML_GetCurrentLineNumber(p);
    byte = XML_GetCurrentByteIndex(p);
  }
  const TSourceEncoding encoding =
      DocumentEncoding(bytes, builder.DeclaredEncoding, builder.DeclaredMap);
  const std::size_t offset = byte < 0 ? 0 : static_cast<std::size_t>(byte);
  RaiseXmlParseError(XML_ErrorString(error), static_cast<std::int64_t>(line),
                     LineExcerpt(bytes, offset, encoding, 40));
}

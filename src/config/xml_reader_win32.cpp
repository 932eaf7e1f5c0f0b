// The Windows XML parser behind the reader: MSXML 6 (DOMDocument60) through
// COM. The document is handed over as its bytes, so MSXML reads its own
// encoding declaration (or byte-order mark); texts come back as UTF-16 and
// are converted to the ANSI code page, the program's 8-bit text, exactly or
// not at all.
#include <windows.h>

#include <msxml2.h>
#include <oleauto.h>

#include <cstdint>
#include <cstring>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "config/XmlTree.h"
#include "util/Errors.h"
#include "util/Format.h"
#include "util/text_encoding_win32.h"

namespace {

// mingw-w64 ships no msxml6.h: the class and interface of DOMDocument60.
const CLSID ClsidDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const IID IidXmlDomDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// A COM interface pointer released when it goes out of scope.
template <class T> class TComPtr {
public:
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr() {
    if (ptr_)
      ptr_->Release();
  }
  T* operator->() const { return ptr_; }
  T* Get() const { return ptr_; }
  T** Out() { return &ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

private:
  T* ptr_ = nullptr;
};

// A BSTR freed when it goes out of scope.
class TBstr {
public:
  TBstr() = default;
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  ~TBstr() { SysFreeString(bstr_); }
  BSTR Get() const { return bstr_; }
  BSTR* Out() { return &bstr_; }
  std::wstring Text() const { return bstr_ ? std::wstring(bstr_, SysStringLen(bstr_)) : L""; }

private:
  BSTR bstr_ = nullptr;
};

// A VARIANT cleared when it goes out of scope.
class TVariant {
public:
  TVariant() { VariantInit(&value_); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  ~TVariant() { VariantClear(&value_); }
  VARIANT* Out() { return &value_; }
  VARIANT& Get() { return value_; }
  std::wstring Text() const {
    return value_.vt == VT_BSTR && value_.bstrVal
               ? std::wstring(value_.bstrVal, SysStringLen(value_.bstrVal))
               : L"";
  }

private:
  VARIANT value_;
};

// A name or text of the document (comments aside): one the code page cannot
// hold exactly would reach the loader changed (a file name naming another
// file, a command doing something else), so the project is refused before
// anything is touched.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  if (!NarrowExactly(text.data(), static_cast<int>(text.size()), narrow))
    throw EKXRException(
        Format(TextOutsideCodePage, {std::int64_t{GetACP()}, ShowInCodePage(text)}));
  return narrow;
}

[[noreturn]] void RaiseComFailure(const char* what, HRESULT result) {
  RaiseXmlParseError(std::string(what) + ": " + SystemErrorText(static_cast<int>(result)), 0, {});
}

bool IsXmlWhiteSpace(const std::wstring& text) {
  for (wchar_t c : text)
    if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n')
      return false;
  return true;
}

TXmlNodeKind KindOf(DOMNodeType type) {
  switch (type) {
  case NODE_ELEMENT:
    return TXmlNodeKind::Element;
  case NODE_TEXT:
    return TXmlNodeKind::Text;
  case NODE_CDATA_SECTION:
    return TXmlNodeKind::CData;
  case NODE_PROCESSING_INSTRUCTION:
    return TXmlNodeKind::ProcessingInstruction;
  default:
    // Comments, and what else a document may hold inside an element (an
    // entity reference): never a name the loader matches, never text.
    return TXmlNodeKind::Comment;
  }
}

std::unique_ptr<TXmlNodeData> Copy(IXMLDOMNode* node);

// The node's children of every kind, in document order; white-space-only
// text makes no node.
void CopyChildren(IXMLDOMNode* node, TXmlNodeData& data) {
  TComPtr<IXMLDOMNodeList> children;
  if (FAILED(node->get_childNodes(children.Out())) || !children)
    return;
  long count = 0;
  children->get_length(&count);
  for (long i = 0; i < count; ++i) {
    TComPtr<IXMLDOMNode> child;
    if (FAILED(children->get_item(i, child.Out())) || !child)
      continue;
    DOMNodeType type = NODE_INVALID;
    child->get_nodeType(&type);
    if (type == NODE_TEXT) {
      TVariant value;
      child->get_nodeValue(value.Out());
      if (IsXmlWhiteSpace(value.Text()))
        continue;
    }
    data.Children.push_back(Copy(child.Get()));
  }
}

void CopyAttributes(IXMLDOMNode* node, TXmlNodeData& data) {
  TComPtr<IXMLDOMNamedNodeMap> attributes;
  if (FAILED(node->get_attributes(attributes.Out())) || !attributes)
    return;
  long count = 0;
  attributes->get_length(&count);
  for (long i = 0; i < count; ++i) {
    TComPtr<IXMLDOMNode> attribute;
    if (FAILED(attributes->get_item(i, attribute.Out())) || !attribute)
      continue;
    TBstr name;
    attribute->get_nodeName(name.Out());
    TVariant value;
    attribute->get_nodeValue(value.Out());
    data.Attributes.emplace_back(Narrow(name.Text()), Narrow(value.Text()));
  }
}

std::unique_ptr<TXmlNodeData> Copy(IXMLDOMNode* node) {
  auto data = std::make_unique<TXmlNodeData>();
  DOMNodeType type = NODE_INVALID;
  node->get_nodeType(&type);
  data->Kind = KindOf(type);
  if (type == NODE_ELEMENT || type == NODE_PROCESSING_INSTRUCTION) {
    TBstr name;
    node->get_nodeName(name.Out());
    data->Name = Narrow(name.Text());
  }
  if (type != NODE_ELEMENT) {
    TVariant value;
    node->get_nodeValue(value.Out());
    // A comment is never read, so what it holds cannot be refused.
    data->Value = type == NODE_COMMENT ? NarrowLossy(value.Text()) : Narrow(value.Text());
  }
  if (type == NODE_ELEMENT) {
    CopyAttributes(node, *data);
    CopyChildren(node, *data);
  }
  return data;
}

// The document's bytes as a VARIANT holding an array of bytes, which MSXML
// loads like a file.
void ByteArray(const std::string& bytes, VARIANT& variant) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array)
    RaiseComFailure("Cannot hold the document", E_OUTOFMEMORY);
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
    if (!bytes.empty())
      std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  variant.vt = VT_ARRAY | VT_UI1;
  variant.parray = array;
}

[[noreturn]] void RaiseParseError(IXMLDOMDocument2* document) {
  TComPtr<IXMLDOMParseError> error;
  if (FAILED(document->get_parseError(error.Out())) || !error)
    RaiseXmlParseError("The document could not be read", 0, {});
  TBstr reason, source;
  long line = 0;
  error->get_reason(reason.Out());
  error->get_line(&line);
  error->get_srcText(source.Out());
  // The reason ends in a line break of its own; the message adds its own.
  std::wstring why = reason.Text();
  while (!why.empty() && (why.back() == L'\r' || why.back() == L'\n' || why.back() == L' '))
    why.pop_back();
  RaiseXmlParseError(NarrowLossy(why), line, NarrowLossy(source.Text().substr(0, 40)));
}

} // namespace

std::unique_ptr<TXmlNodeData> ParseXmlDocument(const std::string& bytes) {
  TComPtr<IXMLDOMDocument2> document;
  HRESULT created = CoCreateInstance(ClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER,
                                     IidXmlDomDocument2, reinterpret_cast<void**>(document.Out()));
  if (FAILED(created) || !document)
    RaiseComFailure("MSXML 6 is not available", created);

  // Read at once and as it stands: no validation, no external entity or DTD
  // fetched, white space between elements dropped. MSXML 6 keeps its own
  // default of refusing documents with a document type declaration.
  document->put_async(VARIANT_FALSE);
  document->put_validateOnParse(VARIANT_FALSE);
  document->put_resolveExternals(VARIANT_FALSE);
  document->put_preserveWhiteSpace(VARIANT_FALSE);

  TVariant source;
  ByteArray(bytes, source.Get());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  HRESULT result = document->load(source.Get(), &loaded);
  if (FAILED(result) || loaded != VARIANT_TRUE)
    RaiseParseError(document.Get());

  TComPtr<IXMLDOMElement> root;
  if (FAILED(document->get_documentElement(root.Out())) || !root)
    RaiseXmlParseError("The document has no root element", 0, {});
  return Copy(root.Get());
}

#include "PKLStandard/Linux/xml/CLibXMLParser.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Linux/io/CAtomicFile.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// No network, no external DTD (XML_PARSE_DTDLOAD stays off), no XInclude, no
// XML_PARSE_HUGE (so libxml2's depth and entity amplification limits hold);
// internal entities are substituted so that their text arrives resolved. The
// diagnostics are not wanted: failure is reported by a null document.
constexpr int kReadOptions =
    XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Set while this parser reads on the current thread: every external entity, DTD
// or parameter entity libxml2 asks for is refused then. Other libxml2 users of the
// process keep the loader they had.
thread_local bool t_Reading = false;
xmlExternalEntityLoader g_PreviousLoader = nullptr;

xmlParserInputPtr RefusingLoader(const char* inURL, const char* inID, xmlParserCtxtPtr inCtxt) {
  if (t_Reading || g_PreviousLoader == nullptr) return nullptr;
  return g_PreviousLoader(inURL, inID, inCtxt);
}

void InitializeLibXML() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    g_PreviousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(RefusingLoader);
  });
}

class ReadingScope {
 public:
  ReadingScope() { t_Reading = true; }
  ~ReadingScope() { t_Reading = false; }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;
};

struct DocFree {
  void operator()(xmlDocPtr inDoc) const { xmlFreeDoc(inDoc); }
};
struct CtxtFree {
  void operator()(xmlParserCtxtPtr inCtxt) const { xmlFreeParserCtxt(inCtxt); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

const char* Text(const xmlChar* inText) {
  return inText != nullptr ? reinterpret_cast<const char*>(inText) : "";
}

const xmlChar* XmlText(const char* inText) {
  return reinterpret_cast<const xmlChar*>(inText);
}

std::string QualifiedName(const xmlChar* inName, const xmlNs* inNs) {
  std::string name;
  if (inNs != nullptr && inNs->prefix != nullptr) {
    name = Text(inNs->prefix);
    name += ':';
  }
  name += Text(inName);
  return name;
}

// The length of the character reference for U+000D ("&#13;", "&#xD;", "&#x0d;"
// and the like) starting at inText[inAt], or 0 when there is none.
size_t CarriageReturnReferenceAt(const std::string& inText, size_t inAt) {
  if (inText.compare(inAt, 2, "&#") != 0) return 0;
  size_t i = inAt + 2;
  bool hex = i < inText.size() && (inText[i] == 'x' || inText[i] == 'X');
  if (hex) ++i;
  unsigned long value = 0;
  size_t digits = 0;
  for (; i < inText.size() && value <= 0x10FFFF; ++i, ++digits) {
    char c = inText[i];
    int digit = (c >= '0' && c <= '9')          ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
  }
  if (digits == 0 || i >= inText.size() || inText[i] != ';' || value != '\r') return 0;
  return i + 1 - inAt;
}

// Every carriage return, raw or as a character reference in any spelling, becomes
// "&#xD;"; nothing else changes. Text and attribute values never hold a bare '&'
// in libxml2's output, so every "&#" there starts a reference libxml2 wrote.
std::string RewriteCarriageReturns(const std::string& inText) {
  static constexpr char kReference[] = "&#xD;";
  std::string out;
  out.reserve(inText.size());
  for (size_t i = 0; i < inText.size(); ++i) {
    if (inText[i] == '\r') {
      out += kReference;
    } else if (size_t length = CarriageReturnReferenceAt(inText, i)) {
      out += kReference;
      i += length - 1;
    } else {
      out += inText[i];
    }
  }
  return out;
}

// True when inText is well-formed UTF-8 holding only characters XML 1.0 allows
// in a document: tab, line feed, carriage return, U+0020 to U+D7FF, U+E000 to
// U+FFFD and U+10000 to U+10FFFF.
// Calls inVisit with each character of well-formed UTF-8 text that XML 1.0 allows;
// false as soon as the text is not such UTF-8 or inVisit answers false.
template <class Visit>
bool ForEachXMLChar(const std::string& inText, Visit inVisit) {
  const auto* p = reinterpret_cast<const unsigned char*>(inText.data());
  const auto* end = p + inText.size();
  while (p < end) {
    unsigned int c = *p;
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0 || end - p <= extra) return false;
    if (extra > 0) c &= 0x3F >> extra;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    static constexpr unsigned int kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[extra]) return false;
    bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                   (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed || !inVisit(c)) return false;
    p += extra + 1;
  }
  return true;
}

bool IsXMLText(const std::string& inText) {
  return ForEachXMLChar(inText, [](unsigned int) { return true; });
}

// The name rules of XML 1.0 (fifth edition), which libxml2's reader applies; its
// xmlValidateName applies the older, narrower ones, so a name the reader took
// would not be written back.
bool IsNameStartChar(unsigned int c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(unsigned int c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsXMLName(const std::string& inName) {
  bool first = true;
  return !inName.empty() && ForEachXMLChar(inName, [&first](unsigned int c) {
    bool ok = first ? IsNameStartChar(c) : IsNameChar(c);
    first = false;
    return ok;
  });
}

// Whether XML can carry the parts of the tree that are written: element and
// attribute names, attribute values and text. Anything else would give text that
// no XML reader takes back.
bool IsWritable(CXMLNode* inNode) {
  if (inNode->GetKind() == XMLKIND_TEXT) return IsXMLText(inNode->GetStringValueString());
  auto* element = dynamic_cast<CXMLElement*>(inNode);
  if (inNode->GetKind() != XMLKIND_ELEMENT || element == nullptr) return true;
  if (!IsXMLName(element->GetNameString())) return false;
  for (const CXMLNode* attribute : element->GetAttributes()) {
    if (!IsXMLName(attribute->GetNameString()) || !IsXMLText(attribute->GetStringValueString()))
      return false;
  }
  for (unsigned int i = 0; i < element->GetChildCount(); ++i) {
    if (!IsWritable(element->GetChildAtIndex(i))) return false;
  }
  return true;
}

int AppendToString(void* inContext, const char* inBuffer, int inLength) {
  static_cast<std::string*>(inContext)->append(inBuffer, static_cast<size_t>(inLength));
  return inLength;
}

// The finished XML text of a document, or false when it has none (no document, no
// root element, or content XML cannot carry).
bool Serialize(CLibXMLParser& inParser, CXMLDocument* inDocument, std::string& outText) {
  outText.clear();
  if (inDocument == nullptr || inDocument->GetRootElement() == nullptr) return false;
  if (!IsWritable(inDocument->GetRootElement())) return false;
  DocPtr doc(static_cast<xmlDocPtr>(inParser.CreateXmlNodeWithCXMLNode(inDocument)));
  if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) return false;
  std::string raw;
  xmlSaveCtxtPtr save = xmlSaveToIO(AppendToString, nullptr, &raw, "UTF-8", XML_SAVE_FORMAT);
  if (save == nullptr) return false;
  long written = xmlSaveDoc(save, doc.get());
  int closed = xmlSaveClose(save);
  if (written < 0 || closed < 0) return false;
  outText = RewriteCarriageReturns(raw);
  return true;
}

CXMLDocument* ConvertDocument(CLibXMLParser& inParser, xmlDocPtr inDoc) {
  std::unique_ptr<CXMLNode> node(inParser.CreateCXMLNodeWithXmlNode(inDoc));
  auto* document = dynamic_cast<CXMLDocument*>(node.get());
  if (document != nullptr) node.release();
  return document;
}

// Replaces the file at inPath by inData in one rename, so that it holds either its
// old content or all of the new. A new file gets 0644 less the umask, a replaced one
// keeps its permission bits.
bool ReplaceFile(const std::string& inPath, const std::string& inData) {
  CAtomicFile file(inPath, 0644, true);
  return file.IsOpen() && WriteAll(file.Descriptor(), inData) && file.Commit();
}

}  // namespace

CLibXMLParser::CLibXMLParser() {
  InitializeLibXML();
}

CLibXMLParser::~CLibXMLParser() = default;

CXMLDocument* CLibXMLParser::CreateXMLDocumentWithPath(const char* path) {
  // Opened without blocking and required to be a regular file, so that a FIFO or
  // a device at the path cannot hang or feed the reader.
  CUniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  CtxtPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) return nullptr;
  DocPtr doc;
  {
    ReadingScope reading;
    doc.reset(xmlCtxtReadFd(ctxt.get(), fd.Get(), nullptr, nullptr, kReadOptions));
  }
  return doc ? ConvertDocument(*this, doc.get()) : nullptr;
}

CXMLDocument* CLibXMLParser::CreateXMLDocumentWithXMLContents(const char* contents) {
  // The text is UTF-8 already: an encoding named in its declaration is ignored.
  return ReadMemory(contents, "UTF-8", XML_PARSE_IGNORE_ENC);
}

void CLibXMLParser::WriteXMLDocumentToFile(CXMLDocument* document, const char* path) {
  std::string text;
  if (Serialize(*this, document, text)) ReplaceFile(path, text);
}

void CLibXMLParser::WriteXMLDocumentToString(CXMLDocument* document, std::string& out) {
  std::string text;
  Serialize(*this, document, text);
  out = std::move(text);
}

CXMLNode* CLibXMLParser::CreateCXMLNodeWithXmlNode(void* node) {
  if (node == nullptr) return nullptr;
  // Documents, nodes and attributes all begin with _private and type.
  auto* xml = static_cast<xmlNodePtr>(node);
  switch (xml->type) {
    case XML_DOCUMENT_NODE: {
      auto* doc = static_cast<xmlDocPtr>(node);
      std::unique_ptr<CXMLNode> root(CreateCXMLNodeWithXmlNode(xmlDocGetRootElement(doc)));
      auto* element = dynamic_cast<CXMLElement*>(root.get());
      CXMLDocument* document = CXMLNode::CreateDocumentWithRootElement(element);
      if (element != nullptr) root.release();
      return document;
    }
    case XML_ELEMENT_NODE: {
      std::unique_ptr<CXMLElement> element(
          CXMLNode::CreateElementWithName(QualifiedName(xml->name, xml->ns).c_str()));
      for (xmlNodePtr child = xml->children; child != nullptr; child = child->next) {
        if (CXMLNode* converted = CreateCXMLNodeWithXmlNode(child)) element->AddChild(converted);
      }
      for (xmlAttrPtr attribute = xml->properties; attribute != nullptr;
           attribute = attribute->next) {
        element->AddAttribute(CreateCXMLNodeWithXmlNode(attribute));
      }
      return element.release();
    }
    case XML_ATTRIBUTE_NODE: {
      auto* attribute = static_cast<xmlAttrPtr>(node);
      xmlChar* content = xmlNodeGetContent(xml);
      std::string value = Text(content);
      xmlFree(content);
      return CXMLNode::CreateAttributeWithNameWithStringValue(
          QualifiedName(attribute->name, attribute->ns).c_str(), value.c_str());
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return CXMLNode::CreateTextWithStringValue(Text(xml->content));
    default:
      return nullptr;
  }
}

void* CLibXMLParser::CreateXmlNodeWithCXMLNode(CXMLNode* node) {
  if (node == nullptr) return nullptr;
  switch (node->GetKind()) {
    case XMLKIND_DOCUMENT: {
      auto* document = dynamic_cast<CXMLDocument*>(node);
      if (document == nullptr) return nullptr;
      xmlDocPtr doc = xmlNewDoc(XmlText("1.0"));
      if (doc == nullptr) return nullptr;
      // With an encoding set, libxml2 writes non-ASCII characters of attribute
      // values as UTF-8 instead of character references.
      doc->encoding = xmlStrdup(XmlText("UTF-8"));
      auto* root = static_cast<xmlNodePtr>(CreateXmlNodeWithCXMLNode(document->GetRootElement()));
      if (root != nullptr) xmlDocSetRootElement(doc, root);
      return doc;
    }
    case XMLKIND_ELEMENT: {
      xmlNodePtr element = xmlNewNode(nullptr, XmlText(node->GetName()));
      if (element == nullptr) return nullptr;
      for (unsigned int i = 0; i < node->GetChildCount(); ++i) {
        CXMLNode* child = node->GetChildAtIndex(i);
        if (child == nullptr ||
            (child->GetKind() != XMLKIND_ELEMENT && child->GetKind() != XMLKIND_TEXT))
          continue;
        auto* converted = static_cast<xmlNodePtr>(CreateXmlNodeWithCXMLNode(child));
        // xmlAddChild may merge a text node into the previous one and free it.
        if (converted != nullptr && xmlAddChild(element, converted) == nullptr)
          xmlFreeNode(converted);
      }
      if (auto* source = dynamic_cast<CXMLElement*>(node)) {
        for (CXMLNode* attribute : source->GetAttributes()) {
          auto* converted = static_cast<xmlAttrPtr>(CreateXmlNodeWithCXMLNode(attribute));
          if (converted != nullptr &&
              xmlAddChild(element, reinterpret_cast<xmlNodePtr>(converted)) == nullptr)
            xmlFreeProp(converted);
        }
      }
      return element;
    }
    case XMLKIND_ATTRIBUTE: {
      const char* name = node->GetName();
      const char* value = node->GetStringValue();
      return xmlNewProp(nullptr, XmlText(name), XmlText(value));
    }
    case XMLKIND_TEXT:
      return xmlNewText(XmlText(node->GetStringValue()));
    default:
      return nullptr;
  }
}

CXMLDocument* CLibXMLParser::CreateXMLDocumentWithBytes(std::string_view inBytes) {
  return ReadMemory(inBytes, nullptr, 0);
}

CXMLDocument* CLibXMLParser::ReadMemory(std::string_view inBytes, const char* inEncoding,
                                        int inMoreOptions) {
  if (inBytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  CtxtPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) return nullptr;
  DocPtr doc;
  {
    ReadingScope reading;
    doc.reset(xmlCtxtReadMemory(ctxt.get(), inBytes.data(), static_cast<int>(inBytes.size()),
                                nullptr, inEncoding, kReadOptions | inMoreOptions));
  }
  return doc ? ConvertDocument(*this, doc.get()) : nullptr;
}

}  // namespace veltomark_pkl

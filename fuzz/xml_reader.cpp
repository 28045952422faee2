// Reads arbitrary bytes as XML text. Whatever reads must write back, and the written
// text must read again into the same tree: names, attributes and text in order
// (whitespace-only text, which pretty printing adds and the reader may keep, aside).
// No external entity, DTD or parameter entity may reach the process's own loader:
// the reader refuses them all.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLNode.h"
#include "PKLStandard/Common/CXMLParser.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

namespace {

bool IsBlank(const std::string& inText) {
  return inText.find_first_not_of(" \t\r\n") == std::string::npos;
}

// One element flattened into comparable items: its name, its attributes, then its
// children with adjacent text merged and blank text dropped.
void Describe(CXMLNode* inNode, std::vector<std::string>& out) {
  if (inNode->GetKind() != XMLKIND_ELEMENT) return;
  auto* element = static_cast<CXMLElement*>(inNode);
  out.push_back("<" + element->GetNameString());
  for (const CXMLNode* attribute : element->GetAttributes())
    out.push_back("@" + attribute->GetNameString() + "=" + attribute->GetStringValueString());
  std::string text;
  auto flush = [&] {
    if (!IsBlank(text)) out.push_back("\"" + text);
    text.clear();
  };
  for (unsigned int i = 0; i < element->GetChildCount(); ++i) {
    CXMLNode* child = element->GetChildAtIndex(i);
    if (child->GetKind() == XMLKIND_TEXT) {
      text += child->GetStringValueString();
    } else {
      flush();
      Describe(child, out);
    }
  }
  flush();
  out.push_back(">");
}

// Stands beneath the reader's own loader, as the process's loader: reached only
// when the reader lets an external load through. Loads nothing itself.
xmlParserInputPtr WatchingLoader(const char* inURL, const char*, xmlParserCtxtPtr) {
  pklfuzz::Violation(std::string("an external entity was asked for: ") + (inURL ? inURL : "?"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pklfuzz::SilenceLibXML();
  xmlInitParser();
  xmlSetExternalEntityLoader(WatchingLoader);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string contents(reinterpret_cast<const char*>(inData), inSize);
  std::unique_ptr<CXMLDocument> first(CXMLNode::CreateDocumentWithXMLContents(contents.c_str()));
  if (first) {
    std::string written;
    first->WriteXMLContents(written);
    std::unique_ptr<CXMLDocument> second(CXMLNode::CreateDocumentWithXMLContents(written.c_str()));
    if (!second) pklfuzz::Violation("written XML does not read back:\n" + written);
    if (written.find('\r') != std::string::npos)
      pklfuzz::Violation("written XML holds a raw carriage return");
    std::vector<std::string> before, after;
    if (first->GetRootElement()) Describe(first->GetRootElement(), before);
    if (second->GetRootElement()) Describe(second->GetRootElement(), after);
    if (before != after) pklfuzz::Violation("tree changed through write and read:\n" + written);
  }
  CXMLParser::Finalize();
  return 0;
}

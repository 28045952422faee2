/*
 * Loads the document, finds the dictionary directly below the root, then walks its children once
 * while remembering the latest key. A missing document, root or dictionary gives nothing, whereas
 * a dictionary without string entries gives an empty map.
 */
#include "PKLPlatform/PKLPropertyList.h"

#include <cstring>
#include <memory>

#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLNode.h"

namespace veltomark_pkl {

namespace {

CXMLElement* AsElement(CXMLNode* inNode) {
  return inNode && inNode->GetKind() == XMLKIND_ELEMENT ? static_cast<CXMLElement*>(inNode)
                                                        : nullptr;
}

// Looks at direct children only and returns the first match, so a second dictionary beside it is
// ignored.
CXMLElement* FirstChildElementNamed(CXMLElement* inParent, const char* inName) {
  for (unsigned int i = 0; i < inParent->GetChildCount(); ++i) {
    CXMLElement* child = AsElement(inParent->GetChildAtIndex(i));
    if (child && std::strcmp(child->GetName(), inName) == 0) return child;
  }
  return nullptr;
}

}  // namespace

std::optional<std::map<std::string, std::string>> PKLReadPropertyListStrings(
    const std::string& inPath) {
  // The element pointers below are used only while this document is alive; the results are copied
  // out as strings.
  std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithPath(inPath.c_str()));
  if (!document) return std::nullopt;
  CXMLElement* root = document->GetRootElement();
  if (!root || std::strcmp(root->GetName(), "plist") != 0) return std::nullopt;
  CXMLElement* dict = FirstChildElementNamed(root, "dict");
  if (!dict) return std::nullopt;

  // A key or value is the whole text of its element: a comment or a CDATA section
  // splits it into several text children.
  auto textOf = [](const CXMLElement* inElement) {
    std::string text;
    inElement->GetInnerText(text);
    return text;
  };
  std::map<std::string, std::string> entries;
  std::optional<std::string> key;
  for (unsigned int i = 0; i < dict->GetChildCount(); ++i) {
    CXMLElement* child = AsElement(dict->GetChildAtIndex(i));
    if (!child) continue;  // white space and comments between the entries
    if (std::strcmp(child->GetName(), "key") == 0) {
      key = textOf(child);
    } else {
      // A key serves only the next element, whatever its kind: after key A, a "true" element and
      // then a "string", A is dropped and the string has no key to go under. Of two keys in a row
      // the later counts, and a repeated key keeps its last string.
      if (key && std::strcmp(child->GetName(), "string") == 0) entries[*key] = textOf(child);
      key.reset();
    }
  }
  return entries;
}

}  // namespace veltomark_pkl

/*
 * Gives nodes empty defaults for operations that a class does not override, and builds the
 * concrete kinds. The factories that build nodes directly set kind and contents while a unique_ptr
 * holds the object and release it at the end, so a string copy that throws leaks nothing. Reading
 * a document is passed to the default parser instead. Parent links come later, from the element or
 * document that takes the node.
 */
#include "PKLStandard/Common/CXMLNode.h"

#include <memory>

#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLParser.h"
#include "PKLStandard/Common/CXMLText.h"

namespace veltomark_pkl {

const std::string CXMLNode::s_NullString;

CXMLNode::CXMLNode() : m_Kind(XMLKIND_INVALID), m_Parent(nullptr), m_Index(0) {}

CXMLNode::~CXMLNode() = default;

void CXMLNode::SetName(const char*) {}

const char* CXMLNode::GetName() const {
  // The shared string lives as long as the program's static data, so this pointer does not depend
  // on the node's lifetime.
  return s_NullString.c_str();
}

const std::string& CXMLNode::GetNameString() const {
  return s_NullString;
}

void CXMLNode::SetStringValue(const char*) {}

const char* CXMLNode::GetStringValue() const {
  return s_NullString.c_str();
}

const std::string& CXMLNode::GetStringValueString() const {
  return s_NullString;
}

int CXMLNode::GetIndex() const {
  return m_Index;
}

unsigned int CXMLNode::GetChildCount() {
  return 0;
}

CXMLNode* CXMLNode::GetChildAtIndex(unsigned int) {
  return nullptr;
}

// Child lookups in CXMLElement and GetRootDocument test this value before the C++ class, so a node
// left without its kind is passed over.
void CXMLNode::InitWithKind(XMLKIND inKind) {
  m_Kind = inKind;
}

void CXMLNode::SetParent(CXMLNode* inParent) {
  m_Parent = inParent;
}

CXMLDocument* CXMLNode::GetRootDocument() const {
  // Starting at this node lets a document find itself. A text inside the root element takes three
  // steps: text, element, document. A detached tree ends at a null parent.
  for (const CXMLNode* node = this; node != nullptr; node = node->m_Parent) {
    if (node->m_Kind == XMLKIND_DOCUMENT)
      return dynamic_cast<CXMLDocument*>(const_cast<CXMLNode*>(node));
  }
  return nullptr;
}

CXMLDocument* CXMLNode::CreateDocumentWithPath(const char* inPath) {
  return CXMLParser::GetDefaultParser()->CreateXMLDocumentWithPath(inPath);
}

CXMLDocument* CXMLNode::CreateDocumentWithXMLContents(const char* inContents) {
  return CXMLParser::GetDefaultParser()->CreateXMLDocumentWithXMLContents(inContents);
}

CXMLDocument* CXMLNode::CreateDocumentWithRootElement(CXMLElement* inRoot) {
  // Allocated before inRoot is touched: if this throws, inRoot still belongs to the caller, which
  // CXMLDocument::Clone relies on.
  auto document = std::make_unique<CXMLDocument>();
  document->InitWithRootElement(inRoot);
  return document.release();
}

CXMLElement* CXMLNode::CreateElementWithName(const char* inName) {
  auto element = std::make_unique<CXMLElement>();
  element->InitWithName(inName);
  return element.release();
}

CXMLElement* CXMLNode::CreateElementWithNameWithURI(const char* inName, const char* inURI) {
  auto element = std::make_unique<CXMLElement>();
  element->InitWithNameWithURI(inName, inURI);
  return element.release();
}

CXMLElement* CXMLNode::CreateElementWithNameWithStringValue(const char* inName,
                                                            const char* inValue) {
  auto element = std::make_unique<CXMLElement>();
  element->InitWithNameWithStringValue(inName, inValue);
  return element.release();
}

CXMLNode* CXMLNode::CreateAttributeWithNameWithStringValue(const char* inName,
                                                           const char* inValue) {
  auto attribute = std::make_unique<CXMLAttribute>();
  // CXMLElement::AddAttribute asserts this kind, so it must be set before the node is handed over.
  attribute->InitWithKind(XMLKIND_ATTRIBUTE);
  attribute->SetName(inName);
  attribute->SetStringValue(inValue);
  return attribute.release();
}

CXMLNode* CXMLNode::CreateTextWithStringValue(const char* inValue) {
  auto text = std::make_unique<CXMLText>();
  text->InitWithKind(XMLKIND_TEXT);
  text->SetStringValue(inValue);
  return text.release();
}

}  // namespace veltomark_pkl

/*
 * Holds the root of a tree and keeps two links in step: the owning pointer down to the root and
 * the non-owning parent link back up, which GetRootDocument follows. Writing is handed to the
 * default parser, fetched for each call.
 */
#include "PKLStandard/Common/CXMLDocument.h"

#include <memory>

#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLParser.h"

namespace veltomark_pkl {

CXMLDocument::CXMLDocument() : m_Root(nullptr) {}

CXMLDocument::~CXMLDocument() {
  delete m_Root;
}

void CXMLDocument::InitWithRootElement(CXMLElement* inRoot) {
  InitWithKind(XMLKIND_DOCUMENT);
  m_Root = inRoot;
  if (m_Root != nullptr) m_Root->SetParent(this);
}

void CXMLDocument::SetRootElement(CXMLNode* inNode) {
  if (inNode == m_Root) return;
  delete m_Root;
  m_Root = dynamic_cast<CXMLElement*>(inNode);
  if (m_Root != nullptr) m_Root->SetParent(this);
}

CXMLDocument* CXMLDocument::Clone() const {
  // The guard keeps the cloned root until the new document has taken it; if creating the document
  // throws, the clone is deleted here.
  std::unique_ptr<CXMLElement> root(m_Root != nullptr ? m_Root->Clone() : nullptr);
  CXMLDocument* copy = CreateDocumentWithRootElement(root.get());
  root.release();
  return copy;
}

void CXMLDocument::WriteToFile(const char* inPath) {
  CXMLParser::GetDefaultParser()->WriteXMLDocumentToFile(this, inPath);
}

void CXMLDocument::WriteXMLContents(std::string& out) {
  CXMLParser::GetDefaultParser()->WriteXMLDocumentToString(this, out);
}

}  // namespace veltomark_pkl

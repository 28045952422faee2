// The top of a tree: a document owns at most one root element and is its parent.
// The root is not a child (GetChildCount is 0); reach it with GetRootElement.
// Deleting the document deletes the whole tree.
#pragma once

#include <string>

#include "PKLStandard/Common/CXMLNode.h"

namespace veltomark_pkl {

class CXMLElement;

class CXMLDocument : public CXMLNode {
 public:
  // Kind XMLKIND_INVALID, no root, until InitWithRootElement.
  CXMLDocument();
  ~CXMLDocument() override;

  // Once, on a new document: takes inRoot (may be null) and becomes its parent.
  void InitWithRootElement(CXMLElement* inRoot);
  // The root, still owned by the document; null when there is none.
  CXMLElement* GetRootElement() { return m_Root; }
  // The current root (or null when there is none) changes nothing. Otherwise the
  // old root is deleted; a CXMLElement becomes the root and is taken; any other
  // node leaves the document without root and stays the caller's.
  void SetRootElement(CXMLNode* inNode);

  // A document holding a deep copy of the root, owned by the caller.
  CXMLDocument* Clone() const override;

  // Write the document as UTF-8 XML through the default parser; nothing is
  // reported. The file is replaced as a whole or left as it was; out is replaced.
  void WriteToFile(const char* inPath);
  void WriteXMLContents(std::string& out);

 private:
  CXMLElement* m_Root;
};

}  // namespace veltomark_pkl

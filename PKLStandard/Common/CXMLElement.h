// The element node: a name, an ordered attribute list, an ordered child list and a
// namespace URI. The element owns every node in its two lists and deletes them when
// it is deleted or when an operation removes or replaces them. Names compare byte
// for byte; letter case matters and namespaces are not interpreted. Broken
// preconditions (a null name, a non-attribute given as attribute) stop the program
// through assert.
#pragma once

#include <string>
#include <vector>

#include "PKLStandard/Common/CXMLNode.h"

namespace veltomark_pkl {

class CXMLElement : public CXMLNode {
 public:
  // Kind XMLKIND_INVALID until one of the initialisers runs.
  CXMLElement();
  // Deletes all children (each with its subtree), then all attributes.
  ~CXMLElement() override;

  void InitWithName(const char* inName);
  void InitWithNameWithURI(const char* inName, const char* inURI);
  // The value becomes the element's one text child (SetText).
  void InitWithNameWithStringValue(const char* inName, const char* inValue);

  void SetName(const char* inName) override;
  const char* GetName() const override;
  const std::string& GetNameString() const override;

  // The element's value is that of its first text child (SetText, GetText).
  void SetStringValue(const char* inValue) override;
  const char* GetStringValue() const override;
  const std::string& GetStringValueString() const override;

  // Attributes. The list holds CXMLAttribute objects owned by this element.
  const std::vector<CXMLNode*>& GetAttributes() const { return m_Attributes; }
  // The first attribute named inName, still owned by this element; null if none.
  CXMLNode* GetAttributeForName(const char* inName);
  // Takes inAtt (a CXMLAttribute of kind XMLKIND_ATTRIBUTE, held by no one): an
  // attribute already held under its name is deleted, and inAtt goes to the end.
  void AddAttribute(CXMLNode* inAtt);
  // Deletes the first attribute named name; nothing when there is none.
  void RemoveAttributeForName(const char* name);
  void RemoveAllAttributes();

  // Children, in order, owned by this element.
  unsigned int GetChildCount() override;
  // Null when inIndex is not below the child count.
  CXMLNode* GetChildAtIndex(unsigned int inIndex) override;
  // Appends inChild (any kind, held by no one) and takes it.
  void AddChild(CXMLNode* inChild);
  void RemoveAllChildren();
  // Only direct children of kind XMLKIND_ELEMENT are considered; the nodes found
  // stay owned by this element.
  CXMLElement* GetFirstElementForName(const char* inName);
  // Empties outList, then appends every matching child in child order.
  void GetElementsForName(const char* inName, std::vector<CXMLNode*>& outList);
  // The first child of kind XMLKIND_TEXT, wherever it stands; null if none.
  CXMLNode* GetFirstChildText() const;

  // Text: only the first text child counts. Without one, the getters give
  // s_NullString (an empty, non-null character string).
  const std::string& GetTextString() const;
  const char* GetText() const;
  // Changes the first text child, or appends a new one when there is none.
  void SetText(const char* text);
  // Deletes every child, then appends one text child; attributes stay.
  void SetInnerText(const char* text);
  // Appends the text of the whole subtree, depth first, nothing in between.
  void AppendInnerText(std::string& outText) const;
  void GetInnerText(std::string& outText) const;

  // A deep copy (name, URI, children, then attributes) without parent.
  CXMLElement* Clone() const override;

 private:
  std::string m_Name;
  std::vector<CXMLNode*> m_Attributes;
  std::vector<CXMLNode*> m_Children;
  std::string m_URI;
};

}  // namespace veltomark_pkl

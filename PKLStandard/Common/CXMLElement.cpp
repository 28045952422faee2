/*
 * Implements an element as two owning lists, attributes and children, with all additions going
 * through Adopt and bulk removal through DeleteAll. The element stores no text itself: its string
 * value is read from and written to its first text child, so SetStringValue may add a child.
 * Lookups are linear scans that return nodes still owned by the lists, and such pointers end with
 * the removal of the node.
 */
#include "PKLStandard/Common/CXMLElement.h"

#include <cassert>
#include <memory>

#include "PKLStandard/Common/CXMLAttribute.h"

namespace veltomark_pkl {

namespace {

// Appends inNode to inList and makes inParent its parent. The list takes the node
// even when appending fails: it is deleted before the failure passes on.
void Adopt(std::vector<CXMLNode*>& inList, CXMLNode* inNode, CXMLNode* inParent) {
  // The guard is released only after push_back has succeeded, because push_back can throw while
  // growing the list and the node would then leak.
  std::unique_ptr<CXMLNode> owner(inNode);
  inList.push_back(inNode);
  owner.release();
  inNode->SetParent(inParent);
}

// Without the clear, the list would keep pointers to deleted nodes and a later removal would
// delete them again.
void DeleteAll(std::vector<CXMLNode*>& inList) {
  for (CXMLNode* node : inList) delete node;
  inList.clear();
}

}  // namespace

CXMLElement::CXMLElement() = default;

CXMLElement::~CXMLElement() {
  RemoveAllChildren();
  RemoveAllAttributes();
}

void CXMLElement::InitWithName(const char* inName) {
  InitWithKind(XMLKIND_ELEMENT);
  SetName(inName);
}

void CXMLElement::InitWithNameWithURI(const char* inName, const char* inURI) {
  InitWithKind(XMLKIND_ELEMENT);
  SetName(inName);
  m_URI = inURI;
}

void CXMLElement::InitWithNameWithStringValue(const char* inName, const char* inValue) {
  InitWithKind(XMLKIND_ELEMENT);
  SetName(inName);
  SetStringValue(inValue);
}

void CXMLElement::SetName(const char* inName) {
  m_Name = inName;
}

const char* CXMLElement::GetName() const {
  return m_Name.c_str();
}

const std::string& CXMLElement::GetNameString() const {
  return m_Name;
}

void CXMLElement::SetStringValue(const char* inValue) {
  SetText(inValue);
}

const char* CXMLElement::GetStringValue() const {
  return GetText();
}

const std::string& CXMLElement::GetStringValueString() const {
  return GetTextString();
}

CXMLNode* CXMLElement::GetAttributeForName(const char* inName) {
  assert(inName);
  for (CXMLNode* attribute : m_Attributes) {
    if (attribute->GetNameString() == inName) return attribute;
  }
  return nullptr;
}

// A replacement changes the order: adding a new attribute a to the list a, b gives b, a.
void CXMLElement::AddAttribute(CXMLNode* inAtt) {
  assert(dynamic_cast<CXMLAttribute*>(inAtt));
  // clang-format off
  assert(inAtt->GetKind()==XMLKIND_ATTRIBUTE);
  // clang-format on
  RemoveAttributeForName(inAtt->GetName());
  Adopt(m_Attributes, inAtt, this);
}

void CXMLElement::RemoveAttributeForName(const char* name) {
  assert(name);
  for (auto it = m_Attributes.begin(); it != m_Attributes.end(); ++it) {
    if ((*it)->GetNameString() == name) {
      // The pointer is saved first because erase invalidates the iterator, and the node must still
      // be reachable to be deleted.
      CXMLNode* attribute = *it;
      m_Attributes.erase(it);
      delete attribute;
      return;
    }
  }
}

void CXMLElement::RemoveAllAttributes() {
  DeleteAll(m_Attributes);
}

unsigned int CXMLElement::GetChildCount() {
  return static_cast<unsigned int>(m_Children.size());
}

CXMLNode* CXMLElement::GetChildAtIndex(unsigned int inIndex) {
  return inIndex < m_Children.size() ? m_Children[inIndex] : nullptr;
}

void CXMLElement::AddChild(CXMLNode* inChild) {
  assert(inChild);
  Adopt(m_Children, inChild, this);
}

void CXMLElement::RemoveAllChildren() {
  DeleteAll(m_Children);
}

CXMLElement* CXMLElement::GetFirstElementForName(const char* inName) {
  assert(inName);
  for (CXMLNode* child : m_Children) {
    // The kind test also keeps text nodes out of a search for an empty name, since they answer an
    // empty name themselves.
    if (child->GetKind() == XMLKIND_ELEMENT && child->GetNameString() == inName)
      return dynamic_cast<CXMLElement*>(child);
  }
  return nullptr;
}

void CXMLElement::GetElementsForName(const char* inName, std::vector<CXMLNode*>& outList) {
  assert(inName);
  outList.clear();
  for (CXMLNode* child : m_Children) {
    if (child->GetKind() == XMLKIND_ELEMENT && child->GetNameString() == inName)
      outList.push_back(child);
  }
}

CXMLNode* CXMLElement::GetFirstChildText() const {
  for (CXMLNode* child : m_Children) {
    if (child->GetKind() == XMLKIND_TEXT) return child;
  }
  return nullptr;
}

// The reference is to the text child's own string or to the shared empty one, so it must not be
// used after that child is deleted.
const std::string& CXMLElement::GetTextString() const {
  const CXMLNode* text = GetFirstChildText();
  return text != nullptr ? text->GetStringValueString() : s_NullString;
}

const char* CXMLElement::GetText() const {
  const CXMLNode* text = GetFirstChildText();
  return text != nullptr ? text->GetStringValue() : s_NullString.c_str();
}

void CXMLElement::SetText(const char* text) {
  assert(text);
  // Later text children stay: with the children text x, element b, text y, setting n gives n, b,
  // y, and the inner text becomes ny (when b is empty).
  if (CXMLNode* first = GetFirstChildText())
    first->SetStringValue(text);
  else
    AddChild(CreateTextWithStringValue(text));
}

void CXMLElement::SetInnerText(const char* text) {
  assert(text);
  RemoveAllChildren();
  AddChild(CreateTextWithStringValue(text));
}

void CXMLElement::AppendInnerText(std::string& outText) const {
  for (const CXMLNode* child : m_Children) {
    // Text x, then an element holding y, then text z append xyz; children of other kinds add
    // nothing.
    if (child->GetKind() == XMLKIND_ELEMENT) {
      if (auto* element = dynamic_cast<const CXMLElement*>(child))
        element->AppendInnerText(outText);
    } else if (child->GetKind() == XMLKIND_TEXT) {
      outText += child->GetStringValue();
    }
  }
}

void CXMLElement::GetInnerText(std::string& outText) const {
  // Cleared here and not in AppendInnerText, whose recursion must keep the text gathered so far.
  outText.clear();
  AppendInnerText(outText);
}

CXMLElement* CXMLElement::Clone() const {
  // If a later clone throws, the guard deletes the partial copy with the nodes already added.
  // AddChild and AddAttribute set the parents inside the copy, so only its top has none.
  std::unique_ptr<CXMLElement> copy(CreateElementWithNameWithURI(m_Name.c_str(), m_URI.c_str()));
  for (const CXMLNode* child : m_Children) copy->AddChild(child->Clone());
  for (const CXMLNode* attribute : m_Attributes) copy->AddAttribute(attribute->Clone());
  return copy.release();
}

}  // namespace veltomark_pkl

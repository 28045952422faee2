// Base of the XML object model: the node kinds, the fields every node shares, the
// virtual operations with their defaults, and the factories that make every node.
//
// Ownership: a node made by a factory (or by Clone) belongs to the caller until it
// is handed to an owner; an element owns its children and attributes, a document
// its root element. The parent link never owns. Nodes are deleted through a
// CXMLNode pointer. A tree is used by one thread at a time; s_NullString may be read
// by any thread.
#pragma once

#include <cstdint>
#include <string>

namespace veltomark_pkl {

class CXMLDocument;
class CXMLElement;

// Fixed numbers: 4 to 6 are given to no node, text is 7.
enum XMLKIND : std::int32_t {
  XMLKIND_INVALID = 0,
  XMLKIND_DOCUMENT = 1,
  XMLKIND_ELEMENT = 2,
  XMLKIND_ATTRIBUTE = 3,
  XMLKIND_TEXT = 7,
};

class CXMLNode {
 public:
  // Kind XMLKIND_INVALID, no parent, index 0.
  CXMLNode();
  CXMLNode(const CXMLNode&) = delete;
  CXMLNode& operator=(const CXMLNode&) = delete;

  // Virtual operations in slot order. The base answers an empty name and value
  // (never a null character string), no children, and ignores the setters.
  virtual ~CXMLNode();
  virtual void SetName(const char* inName);
  virtual const char* GetName() const;
  virtual const std::string& GetNameString() const;
  virtual void SetStringValue(const char* inValue);
  virtual const char* GetStringValue() const;
  virtual const std::string& GetStringValueString() const;
  virtual int GetIndex() const;
  virtual unsigned int GetChildCount();
  virtual CXMLNode* GetChildAtIndex(unsigned int inIndex);
  // A deep copy of the same class, without parent, owned by the caller.
  virtual CXMLNode* Clone() const = 0;

  XMLKIND GetKind() const { return m_Kind; }
  // Called once per node by the initialisers and factories of the concrete classes.
  void InitWithKind(XMLKIND inKind);
  // Sets the non-owning parent link; called by the element or document taking the node.
  void SetParent(CXMLNode* inParent);
  CXMLNode* GetParent() const { return m_Parent; }
  // The document whose tree holds this node (this node itself when it is one), or
  // null when no document holds the tree. Reads kinds and parent links only.
  CXMLDocument* GetRootDocument() const;

  // Factories: each returns a new node that belongs to the caller. The character
  // strings must not be null. The two reading factories go through
  // CXMLParser::GetDefaultParser() and return null when the input is not XML.
  static CXMLDocument* CreateDocumentWithPath(const char* inPath);
  static CXMLDocument* CreateDocumentWithXMLContents(const char* inContents);
  // The document takes inRoot (which may be null).
  static CXMLDocument* CreateDocumentWithRootElement(CXMLElement* inRoot);
  static CXMLElement* CreateElementWithName(const char* inName);
  static CXMLElement* CreateElementWithNameWithURI(const char* inName, const char* inURI);
  // The element gets one text child holding inValue.
  static CXMLElement* CreateElementWithNameWithStringValue(const char* inName, const char* inValue);
  static CXMLNode* CreateAttributeWithNameWithStringValue(const char* inName, const char* inValue);
  static CXMLNode* CreateTextWithStringValue(const char* inValue);

  // The one empty string the model answers when a node has no value for what is
  // asked. Built before main, never changed.
  static const std::string s_NullString;

 private:
  XMLKIND m_Kind;
  CXMLNode* m_Parent;
  std::int32_t m_Index;
};

}  // namespace veltomark_pkl

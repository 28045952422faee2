#include "PKLPlatform/Bundle/PKLPropertyList.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLNode.h"
#include "PKLStandard/Linux/xml/CLibXMLParser.h"

namespace veltomark_pkl {

namespace {

CXMLElement* AsElement(CXMLNode* inNode) {
  // The kind is tested before the cast, since a child may also be text or a comment; null passes
  // through as null.
  return inNode && inNode->GetKind() == XMLKIND_ELEMENT ? static_cast<CXMLElement*>(inNode)
                                                        : nullptr;
}

CXMLElement* FirstChildElementNamed(CXMLElement* inParent, const char* inName) {
  for (unsigned int i = 0; i < inParent->GetChildCount(); ++i) {
    CXMLElement* child = AsElement(inParent->GetChildAtIndex(i));
    if (child && std::strcmp(child->GetName(), inName) == 0) return child;
  }
  return nullptr;
}

std::string InnerText(const CXMLElement* inElement) {
  std::string text;
  inElement->GetInnerText(text);
  return text;
}

PKLPropertyList::Value ValueOf(CXMLElement* inElement) {
  const std::string& name = inElement->GetNameString();
  if (name == "string") return {PKLPropertyList::Kind::string, InnerText(inElement), {}};
  // The element's name is kept as the value's text; boolForKey compares it and text() uses it as
  // the element name again.
  if (name == "true" || name == "false") return {PKLPropertyList::Kind::boolean, name, {}};
  if (name == "array") {
    PKLPropertyList::Value list{PKLPropertyList::Kind::array, "", {}};
    for (unsigned int i = 0; i < inElement->GetChildCount(); ++i) {
      CXMLElement* item = AsElement(inElement->GetChildAtIndex(i));
      if (!item) continue;
      // One item that is not a string makes the whole array another kind, so a caller never sees a
      // shortened list.
      if (item->GetNameString() != "string") return {PKLPropertyList::Kind::other, "", {}};
      list.items.push_back(InnerText(item));
    }
    return list;
  }
  return {PKLPropertyList::Kind::other, "", {}};
}

}  // namespace

CResult<PKLPropertyList> PKLPropertyList::parse(std::string_view inText) {
  CLibXMLParser parser;
  std::unique_ptr<CXMLDocument> document(parser.CreateXMLDocumentWithBytes(inText));
  CXMLElement* root = document ? document->GetRootElement() : nullptr;
  CXMLElement* dict = root && std::strcmp(root->GetName(), "plist") == 0
                          ? FirstChildElementNamed(root, "dict")
                          : nullptr;
  if (!dict)
    return CFailure(CFailureKind::system, EBADMSG, "",
                    document ? "not a property list" : "not well-formed XML");
  // Keys and values alternate among the dictionary's elements; text and comments
  // between them are layout. A key without a value before the next key is dropped.
  PKLPropertyList list;
  std::optional<std::string> key;
  for (unsigned int i = 0; i < dict->GetChildCount(); ++i) {
    CXMLElement* child = AsElement(dict->GetChildAtIndex(i));
    if (!child) continue;
    if (child->GetNameString() == "key") {
      key = InnerText(child);
    } else if (key) {
      list.set(*key, ValueOf(child));
      key.reset();
    }
  }
  return list;
}

CResult<PKLPropertyList> PKLPropertyList::readFile(const std::string& inPath) {
  CResult<std::string> text = PKLReadBundleText(inPath, PKLBundleLayout::kTextFileLimit);
  if (!text) return text.failure();
  CResult<PKLPropertyList> list = parse(*text);
  if (!list) {
    CFailure failure = list.failure();
    failure.context = inPath;
    return failure;
  }
  return list;
}

std::optional<std::string> PKLPropertyList::stringForKey(const std::string& inKey) const {
  for (const auto& [key, value] : m_Entries)
    if (key == inKey) return value.kind == Kind::string ? std::optional(value.text) : std::nullopt;
  return std::nullopt;
}

std::optional<bool> PKLPropertyList::boolForKey(const std::string& inKey) const {
  for (const auto& [key, value] : m_Entries)
    if (key == inKey)
      return value.kind == Kind::boolean ? std::optional(value.text == "true") : std::nullopt;
  return std::nullopt;
}

std::optional<std::vector<std::string>> PKLPropertyList::arrayForKey(
    const std::string& inKey) const {
  // An empty array gives an empty list, which differs from the nothing given for an absent key.
  for (const auto& [key, value] : m_Entries)
    if (key == inKey) return value.kind == Kind::array ? std::optional(value.items) : std::nullopt;
  return std::nullopt;
}

void PKLPropertyList::set(const std::string& inKey, Value inValue) {
  // Replacing in place keeps the order of the entries, and with it the order of the written XML.
  for (auto& [key, value] : m_Entries) {
    if (key == inKey) {
      value = std::move(inValue);
      return;
    }
  }
  m_Entries.emplace_back(inKey, std::move(inValue));
}

void PKLPropertyList::setString(const std::string& inKey, const std::string& inValue) {
  set(inKey, {Kind::string, inValue, {}});
}

void PKLPropertyList::setBool(const std::string& inKey, bool inValue) {
  set(inKey, {Kind::boolean, inValue ? "true" : "false", {}});
}

void PKLPropertyList::setArray(const std::string& inKey, const std::vector<std::string>& inItems) {
  set(inKey, {Kind::array, "", inItems});
}

std::string PKLPropertyList::text() const {
  std::unique_ptr<CXMLElement> root(CXMLNode::CreateElementWithName("plist"));
  root->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("version", "1.0"));
  // A plain pointer, used to add children after root has taken the element in; root must stay
  // alive until the tree is complete.
  CXMLElement* dict = CXMLNode::CreateElementWithName("dict");
  root->AddChild(dict);
  for (const auto& [key, value] : m_Entries) {
    // Skips key and value together, since a key alone would break the pairing. A value such as a
    // nested dictionary is therefore lost when a list is parsed and written again.
    if (value.kind == Kind::other) continue;
    dict->AddChild(CXMLNode::CreateElementWithNameWithStringValue("key", key.c_str()));
    if (value.kind == Kind::string) {
      dict->AddChild(CXMLNode::CreateElementWithNameWithStringValue("string", value.text.c_str()));
    } else if (value.kind == Kind::boolean) {
      dict->AddChild(CXMLNode::CreateElementWithName(value.text.c_str()));
    } else {
      CXMLElement* array = CXMLNode::CreateElementWithName("array");
      dict->AddChild(array);
      for (const std::string& item : value.items)
        array->AddChild(CXMLNode::CreateElementWithNameWithStringValue("string", item.c_str()));
    }
  }
  // root gives up its pointer here, so that the tree is not deleted a second time when root goes
  // out of scope.
  std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithRootElement(root.release()));
  CLibXMLParser parser;
  std::string text;
  parser.WriteXMLDocumentToString(document.get(), text);
  return text;
}

std::optional<CFailure> PKLPropertyList::writeNewFile(const std::string& inPath) const {
  std::string xml = text();
  if (xml.empty())
    return CFailure(CFailureKind::system, 0, inPath, "a key or value XML cannot carry");
  return PKLWriteNewBundleFile(inPath, xml, 0644);
}

}  // namespace veltomark_pkl

/*
 * Converts between an ordered list of key and value pairs and an XML property list on disk. Both
 * directions go through a CXMLDocument that is destroyed before CXMLParser::Finalize runs, on the
 * failing path of the reader too. Keep that order in any new return path.
 */
#include "tools/pklpack/PKLPackPropertyList.h"

#include <sys/stat.h>

#include <memory>

#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLNode.h"
#include "PKLStandard/Common/CXMLParser.h"

namespace veltomark_pkl {

bool WritePKLPackPropertyList(const std::string& inPath, const PKLPackPropertyEntries& inEntries,
                              std::string& outError) {
  std::unique_ptr<CXMLElement> root(CXMLNode::CreateElementWithName("plist"));
  root->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("version", "1.0"));
  CXMLElement* dictionary = CXMLNode::CreateElementWithName("dict");
  root->AddChild(dictionary);
  for (const auto& [key, value] : inEntries) {
    dictionary->AddChild(CXMLNode::CreateElementWithNameWithStringValue("key", key.c_str()));
    dictionary->AddChild(CXMLNode::CreateElementWithNameWithStringValue("string", value.c_str()));
  }
  // release() hands the whole tree to the document; the dictionary already belongs to the root, so
  // neither is deleted here.
  std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithRootElement(root.release()));
  document->WriteToFile(inPath.c_str());
  document.reset();
  CXMLParser::Finalize();
  struct stat st;
  // Success is judged by what is on disk: a missing or empty file counts as a failed write.
  if (stat(inPath.c_str(), &st) != 0 || st.st_size == 0) {
    outError = "cannot write " + inPath;
    return false;
  }
  return true;
}

bool ReadPKLPackPropertyList(const std::string& inPath, PKLPackPropertyEntries& outEntries,
                             std::string& outError) {
  outEntries.clear();
  std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithPath(inPath.c_str()));
  CXMLElement* root = document ? document->GetRootElement() : nullptr;
  // Null covers three cases alike: no document, a root not named plist, and a plist without a
  // dict.
  CXMLElement* dictionary =
      root && root->GetNameString() == "plist" ? root->GetFirstElementForName("dict") : nullptr;
  if (!dictionary) {
    document.reset();
    CXMLParser::Finalize();
    outError = inPath + ": not a property list";
    return false;
  }
  // Keys and values alternate among the dictionary's element children; text between
  // them is layout.
  const std::string* pendingKey = nullptr;
  for (unsigned int i = 0; i < dictionary->GetChildCount(); ++i) {
    CXMLNode* child = dictionary->GetChildAtIndex(i);
    if (child->GetKind() != XMLKIND_ELEMENT) continue;
    auto* element = static_cast<CXMLElement*>(child);
    if (element->GetNameString() == "key") {
      // Points into the element's own text, so it is valid only while the document lives; the pair
      // below copies it. A second key in a row replaces the first.
      pendingKey = &element->GetTextString();
    } else {
      if (pendingKey && element->GetNameString() == "string")
        outEntries.emplace_back(*pendingKey, element->GetTextString());
      // Any value uses up its key: in key A, integer 1, string x, the integer drops A, so x is not
      // stored under it.
      pendingKey = nullptr;
    }
  }
  document.reset();
  CXMLParser::Finalize();
  return true;
}

}  // namespace veltomark_pkl

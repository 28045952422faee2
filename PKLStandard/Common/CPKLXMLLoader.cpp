/*
 * Turns a startup file into a binding: the default parser reads the document, its root element is
 * bound, the tree is deleted, and only then is the parser dropped.
 */
#include "PKLStandard/Common/CPKLXMLLoader.h"

#include <memory>

#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLParser.h"

namespace veltomark_pkl {

CStartupType* CPKLXMLLoader::LoadStartupXML(const std::string& path) {
  std::unique_ptr<CStartupType> result;
  try {
    std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithPath(path.c_str()));
    // A missing root makes the constructor throw, which ends in the null result below.
    if (document) result = std::make_unique<CStartupType>(document->GetRootElement());
  } catch (...) {
    return nullptr;
  }
  CXMLParser::Finalize();
  return result.release();
}

}  // namespace veltomark_pkl

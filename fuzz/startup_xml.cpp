// Loads arbitrary bytes as a startup description file. The loader must never throw
// or crash, and what it binds must be what the reader gives for the same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLNode.h"
#include "PKLStandard/Common/CXMLParser.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

namespace {

// The value of the root's last attribute named inName, as the loader binds it.
std::string RootAttribute(CXMLDocument& inDocument, const std::string& inName) {
  std::string value;
  if (const CXMLElement* root = inDocument.GetRootElement())
    for (const CXMLNode* attribute : root->GetAttributes())
      if (attribute->GetNameString() == inName) value = attribute->GetStringValueString();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pklfuzz::SilenceLibXML();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  static const std::string path = pklfuzz::ScratchRoot() + "/Startup.xml";
  pklfuzz::WriteBytes(path, inData, inSize);
  std::unique_ptr<CStartupType> startup(CPKLXMLLoader::LoadStartupXML(path));

  std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithPath(path.c_str()));
  const bool bindable = document && document->GetRootElement();
  if (bindable != static_cast<bool>(startup))
    pklfuzz::Violation(startup ? "loader bound a file the reader refuses"
                               : "loader refused a file the reader takes");
  if (startup && (startup->m_Exec != RootAttribute(*document, "Exec") ||
                  startup->m_Param != RootAttribute(*document, "Param")))
    pklfuzz::Violation("loader bound other values than the reader gives");
  document.reset();
  CXMLParser::Finalize();
  return 0;
}

/*
 * Writes a bundle's startup description and checks that the program it names can be started. Both
 * functions judge a file by what CPKLXMLLoader reads from it, not by the text itself. The writer
 * compares the loaded values with those it was given, while the checker classifies the loaded
 * Exec. Neither calls the other, so a description just written has been compared but its Exec has
 * not been checked.
 */
#include "tools/pklpack/PKLPackStartupDescription.h"

#include <memory>

#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupExec.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLNode.h"
#include "PKLStandard/Common/CXMLParser.h"
#include "PKLStandard/Common/PKLXMLDefine.h"
#include "tools/pklpack/PKLPackFailure.h"

namespace veltomark_pkl {

std::optional<CFailure> WritePKLPackStartupDescription(const std::string& inPath,
                                                       const std::optional<std::string>& inExec,
                                                       const std::optional<std::string>& inParam) {
  std::unique_ptr<CXMLElement> root(CXMLNode::CreateElementWithName("Startup"));
  if (inExec)
    root->AddAttribute(
        CXMLNode::CreateAttributeWithNameWithStringValue(ATTR_EXEC, inExec->c_str()));
  if (inParam)
    root->AddAttribute(
        CXMLNode::CreateAttributeWithNameWithStringValue(ATTR_PARAM, inParam->c_str()));
  // root gives up the element here and is null afterwards, so attributes must be added before this
  // line.
  std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithRootElement(root.release()));
  document->WriteToFile(inPath.c_str());
  document.reset();
  CXMLParser::Finalize();

  // The tree in memory is already gone, so the comparison sees only what reached the file.
  std::unique_ptr<CStartupType> readBack(CPKLXMLLoader::LoadStartupXML(inPath));
  // The XML writer says nothing of why; the file read back is what counts.
  if (!readBack) return CFailure(CFailureKind::system, 0, "", "cannot write " + inPath);
  // A value that was not given and one given as "" both compare as empty, so this test does not
  // tell them apart.
  if (readBack->m_Exec != inExec.value_or("") || readBack->m_Param != inParam.value_or(""))
    return PKLPackBadInput(inPath + " does not read back as written");
  return std::nullopt;
}

std::optional<CFailure> CheckPKLPackStartupDescription(const std::string& inPath) {
  std::unique_ptr<CStartupType> startup(CPKLXMLLoader::LoadStartupXML(inPath));
  if (!startup) return std::nullopt;
  const std::string exec = "Exec \"" + startup->m_Exec + "\"";
  // Only two kinds are refused and every other kind passes, so a kind added to CExecReading passes
  // until it gets a case here. "bin/app" is refused as relative, "$Data$app" as beside the
  // payload; "$Data$/app" and "/usr/bin/app" pass.
  switch (CReadExec(startup->m_Exec).kind) {
    case CExecReading::Kind::relative:
      return PKLPackBadInput(exec + " is not an absolute path: begin it with $Data$/ or /");
    case CExecReading::Kind::besidePayload:
      // "$Data$" is the payload folder itself: the launcher would start a file beside it.
      return PKLPackBadInput(exec + " names " +
                             CExecProgramPath(startup->m_Exec, kStartupDataFolderName) +
                             " beside the payload folder, not a file in it: begin it with $Data$/");
    default:
      return std::nullopt;
  }
}

}  // namespace veltomark_pkl

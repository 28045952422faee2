/*
 * Gathers the two sources for choosing the program, the startup description and the payload
 * folder, and leaves the choice to CChooseStartupProgram.
 */
#include "PKLCore/Linux/Classes/PKLResolveStep.h"

#include <memory>

#include "PKLPlatform/Bundle/PKLPayloadFolder.h"
#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupExec.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

PKLProgram PKLResolveProgram(const std::string& inFolder) {
  const std::string startupPath = PKLPathByAppendingComponent(inFolder, "Info/Startup.xml");
  // Stays null when there is no Startup.xml, and the chooser is then called with a null pointer.
  std::unique_ptr<CStartupType> startup;
  if (PKLFileExists(startupPath)) startup.reset(CPKLXMLLoader::LoadStartupXML(startupPath));
  return CChooseStartupProgram(startup.get(), PKLPayloadFolder(PKLPathByAppendingComponent(
                                                  inFolder, kStartupDataFolderName)));
}

}  // namespace veltomark_pkl

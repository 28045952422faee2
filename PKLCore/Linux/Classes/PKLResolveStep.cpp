#include "PKLCore/Linux/Classes/PKLResolveStep.h"

#include <dirent.h>

#include <memory>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupExec.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

// The first entry of inDataFolder that may be executed.
std::optional<std::string> FirstProgram(const std::string& inDataFolder) {
  DIR* dir = opendir(inDataFolder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = PKLPathByAppendingComponent(inDataFolder, name);
    if (!PKLIsExecutable(path)) continue;
    std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(path);
    if (!bundle) return path;
    if (std::optional<std::string> executable = bundle->executablePath()) return executable;
  }
  return std::nullopt;
}

}  // namespace

PKLProgram PKLResolveProgram(const std::string& inFolder) {
  PKLProgram program;
  const std::string dataFolder = PKLPathByAppendingComponent(inFolder, kStartupDataFolderName);
  const std::string startupPath = PKLPathByAppendingComponent(inFolder, "Info/Startup.xml");
  if (PKLFileExists(startupPath)) {
    std::unique_ptr<CStartupType> startup(CPKLXMLLoader::LoadStartupXML(startupPath));
    if (startup && CReadExec(startup->m_Exec).kind != CExecReading::Kind::empty) {
      const std::string exec = CExecProgramPath(startup->m_Exec, dataFolder);
      if (PKLPathExtension(exec) == "app") {
        std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(exec);
        if (bundle) program.path = bundle->executablePath();
      } else {
        program.path = exec;
      }
      program.params = std::vector<std::string>{startup->m_Param};
    }
  }
  if (!program.path) program.path = FirstProgram(dataFolder);
  return program;
}

}  // namespace veltomark_pkl

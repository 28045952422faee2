#include "PKLStandard/Common/CStartupProgram.h"

#include "PKLStandard/Common/CStartupExec.h"
#include "PKLStandard/Common/CStartupType.h"

namespace veltomark_pkl {

bool CExecNamesBundle(const std::string& inPath) {
  const std::string::size_type end = inPath.find_last_not_of('/');
  if (end == std::string::npos) return false;
  const std::string::size_type slash = inPath.rfind('/', end);
  const std::string last = inPath.substr(slash == std::string::npos ? 0 : slash + 1,
                                         slash == std::string::npos ? end + 1 : end - slash);
  const std::string::size_type dot = last.rfind('.');
  return dot != std::string::npos && last.compare(dot + 1, std::string::npos, "app") == 0;
}

void CVisitScannedPrograms(const CStartupFolder& inFolder,
                           const std::function<bool(const std::string& inProgram)>& inVisit) {
  for (const std::string& name : inFolder.EntryNames()) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = inFolder.PathOf(name);
    if (!inFolder.IsExecutable(path)) continue;
    const CStartupBundle bundle = inFolder.BundleAt(path);
    if (!bundle.found) {
      if (!inVisit(path)) return;
    } else if (bundle.executable) {
      if (!inVisit(*bundle.executable)) return;
    }
  }
}

CStartupProgram CChooseStartupProgram(const CStartupType* inDescription,
                                      const CStartupFolder& inFolder) {
  CStartupProgram program;
  if (inDescription && CReadExec(inDescription->m_Exec).kind != CExecReading::Kind::empty) {
    const std::string exec = CExecProgramPath(inDescription->m_Exec, inFolder.Path());
    program.path = CExecNamesBundle(exec) ? inFolder.BundleAt(exec).executable : exec;
    program.params = std::vector<std::string>{inDescription->m_Param};
  }
  if (!program.path)
    CVisitScannedPrograms(inFolder, [&](const std::string& inProgram) {
      program.path = inProgram;
      return false;
    });
  return program;
}

}  // namespace veltomark_pkl

#include "PKLStandard/Common/CStartupExec.h"

namespace veltomark_pkl {

CExecReading CReadExec(const std::string& inExec) {
  CExecReading reading;
  const std::string placeholder = kStartupDataPlaceholder;
  if (inExec.empty()) return reading;
  if (inExec.starts_with(placeholder)) {
    const std::string rest = inExec.substr(placeholder.size());
    if (rest.empty() || rest.starts_with('/')) {
      reading.kind = CExecReading::Kind::inPayload;
      reading.inPayloadPath = rest.empty() ? rest : rest.substr(1);
    } else {
      reading.kind = CExecReading::Kind::besidePayload;
    }
    return reading;
  }
  reading.kind =
      inExec.starts_with('/') ? CExecReading::Kind::absolute : CExecReading::Kind::relative;
  return reading;
}

std::string CExecProgramPath(const std::string& inExec, const std::string& inDataFolder) {
  std::string path = inExec;
  const std::string placeholder = kStartupDataPlaceholder;
  for (std::string::size_type at = path.find(placeholder); at != std::string::npos;
       at = path.find(placeholder, at + inDataFolder.size()))
    path.replace(at, placeholder.size(), inDataFolder);
  return path;
}

}  // namespace veltomark_pkl

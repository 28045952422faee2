#include "tools/pklpack/PKLPackScratchFolder.h"

#include <stdlib.h>

#include <cstdlib>
#include <vector>

#include "tools/pklpack/PKLPackSystemError.h"
#include "tools/pklpack/PKLPackTreeMirror.h"

namespace veltomark_pkl {

PKLPackScratchFolder::~PKLPackScratchFolder() {
  if (!m_Path.empty()) PKLPackRemoveTree(m_Path);
}

bool PKLPackScratchFolder::Make(const std::string& inParent, const std::string& inPrefix,
                                std::string& outError) {
  std::string pattern = inParent + "/" + inPrefix + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    outError = PKLPackErrnoMessage("cannot create a folder in " + inParent);
    return false;
  }
  m_Path = buffer.data();
  return true;
}

std::string PKLPackScratchFolder::TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory && directory[0] == '/' ? directory : "/tmp";
}

}  // namespace veltomark_pkl

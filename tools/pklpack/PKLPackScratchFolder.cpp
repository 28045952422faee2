#include "tools/pklpack/PKLPackScratchFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "PKLPlatform/Places/PKLWorkingFolder.h"
#include "PKLStandard/Linux/CPKLUtil.h"

namespace veltomark_pkl {

PKLPackScratchFolder::PKLPackScratchFolder() = default;

PKLPackScratchFolder::~PKLPackScratchFolder() {
  // Removed while still locked, so no sweep takes it for a leftover half-way.
  if (m_Folder) CPKLUtil::DeleteFolder(m_Folder->path());
}

bool PKLPackScratchFolder::Make(const std::string& inParent, const std::string& inPrefix,
                                std::string& outError) {
  // The sweep lock is the user's own: in a folder others may write to (a shared
  // temporary directory) nobody else can take or block it, and nobody else's
  // folders are swept.
  const std::string lockName = inPrefix + "." + std::to_string(geteuid()) + ".lock";
  CFailure failure;
  PKLFolderPlace parent(inParent, open(inParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.descriptor() < 0) {
    outError = "cannot create a folder in " + inParent + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<PKLWorkingFolder> folder =
      PKLWorkingFolder::reserve(parent, {inPrefix, lockName}, failure);
  if (!folder) {
    outError = "cannot create a folder in " + inParent + ": " + failure.Line();
    return false;
  }
  // Kept from here on: a folder that cannot be locked still goes with this object.
  m_Folder = std::move(folder);
  if (!m_Folder->hold(failure)) {
    outError = "cannot lock " + failure.Line();
    return false;
  }
  return true;
}

std::string PKLPackScratchFolder::TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory && directory[0] == '/' ? directory : "/tmp";
}

const std::string& PKLPackScratchFolder::path() const {
  static const std::string none;
  return m_Folder ? m_Folder->path() : none;
}

}  // namespace veltomark_pkl

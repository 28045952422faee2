#include "tools/pklpack/PKLPackScratchFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "PKLPlatform/Places/PKLWorkingFolder.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "tools/pklpack/PKLPackFailure.h"

namespace veltomark_pkl {

PKLPackScratchFolder::PKLPackScratchFolder() = default;

PKLPackScratchFolder::~PKLPackScratchFolder() {
  // Removed while still locked, so no sweep takes it for a leftover half-way.
  if (m_Folder) CPKLUtil::DeleteFolder(m_Folder->path());
}

std::optional<CFailure> PKLPackScratchFolder::Make(const std::string& inParent,
                                                   const std::string& inPrefix) {
  // The sweep lock is the user's own: in a folder others may write to (a shared
  // temporary directory) nobody else can take or block it, and nobody else's
  // folders are swept.
  const std::string lockName = inPrefix + "." + std::to_string(geteuid()) + ".lock";
  const std::string making = "cannot create a folder in " + inParent;
  PKLFolderPlace parent(inParent, open(inParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.descriptor() < 0) return CFailure(CFailureKind::system, errno, making);
  CFailure failure;
  std::unique_ptr<PKLWorkingFolder> folder =
      PKLWorkingFolder::reserve(parent, {inPrefix, lockName}, failure);
  if (!folder) return PKLPackFailureWhile(making, failure);
  // Kept from here on: a folder that cannot be locked still goes with this object.
  m_Folder = std::move(folder);
  if (!m_Folder->hold(failure)) {
    // The context is the folder.
    failure.context = "cannot lock " + failure.context;
    return failure;
  }
  return std::nullopt;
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

#include "tools/pklpack/PKLPackMoveIntoPlace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "PKLStandard/Linux/io/CPath.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

bool PKLPackMoveIntoPlace(const std::string& inBuilt, const std::string& inBundle, bool inReplace,
                          const PKLPackScratchFolder& inStage, std::string& outError) {
  if (!inReplace) {
    if (renameat2(AT_FDCWD, inBuilt.c_str(), AT_FDCWD, inBundle.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) {
      outError = inBundle + " exists; use --force to replace it";
      return false;
    }
    if (errno != EINVAL || PKLEntryExists(inBundle) ||
        rename(inBuilt.c_str(), inBundle.c_str()) != 0) {
      outError = PKLPackErrnoMessage("cannot move the bundle to " + inBundle);
      return false;
    }
    return true;
  }
  if (renameat2(AT_FDCWD, inBuilt.c_str(), AT_FDCWD, inBundle.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  if (errno == ENOENT) return PKLPackMoveIntoPlace(inBuilt, inBundle, false, inStage, outError);
  const std::string old = inStage / "old";
  if (rename(inBundle.c_str(), old.c_str()) != 0) {
    outError = PKLPackErrnoMessage("cannot move the old " + inBundle + " away");
    return false;
  }
  if (rename(inBuilt.c_str(), inBundle.c_str()) != 0) {
    outError = PKLPackErrnoMessage("cannot move the bundle to " + inBundle);
    rename(old.c_str(), inBundle.c_str());
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
